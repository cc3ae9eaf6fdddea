// Named connections kept in the registry, each a key of string values under
// kConnectionsKey, and the log-in with one of them.
#pragma once

#include <string>

namespace kel {

inline constexpr const char* kConnectionsKey = "SOFTWARE\\Norvik\\Kelvaran\\Connections\\";
inline constexpr const char* kEditorConnection = "DoNotDelete";  // left by the connection editor

// Default ports (hexadecimal text) of a connection without KELSOCKET.
inline constexpr const char* kDefaultTcpPort = "19C8";    // 6600
inline constexpr const char* kDefaultOtherPort = "4546";  // 17734

enum class StoredPassword {
    Keep,
    Clear,  // cleared in the registry as soon as it has been read, before the log-in
};

// Logs in with the named connection: -1 when it lacks a node address, user or
// password, 3 (bad address) when its KELSOCKET is not hexadecimal text, else the
// log-in result of ConnectAndLogin. Clearing the stored password before the log-in
// leaves it behind on no way out, an error that ends the program inside the log-in
// included.
int ConnectByName(const std::string& name, StoredPassword stored = StoredPassword::Keep);

}  // namespace kel
