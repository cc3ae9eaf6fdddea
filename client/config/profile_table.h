// The profile table: settings loaded from a profile file, found by connection
// name and key. Every text is a copy in its own block of the runtime's allocator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kel {

inline constexpr size_t profileCapacity = 256;

struct ProfileEntry {
    char* connection;  // absent for settings without a connection
    char* key;         // absent: the entry is free
    char* value;
};

struct ProfileTable {
    ProfileEntry* entries = nullptr;  // profileCapacity entries, one block
    uint16_t profileReady = 0;
};

// The process-wide table.
ProfileTable& Profile();

// Allocates the entries, all free, and sets profileReady. On failure raises
// KEL 1252 and leaves the table unready.
void ProfileTableSetUp(ProfileTable& table);

// Entry number of (connection, key): the key must match, and the connection must
// match the entry's, an absent one counting as empty. Names compare without case.
std::optional<size_t> ProfileFind(const ProfileTable& table, std::string_view connection, std::string_view key);

// Stores or replaces a value: 1, or 0 when the key is new and the table is full.
int ProfileStore(ProfileTable& table, std::string_view connection, std::string_view key, std::string_view value);

std::optional<std::string_view> ProfileGetValue(const ProfileTable& table, std::string_view connection,
                                                std::string_view key);

// Frees every text and the entries and clears profileReady.
void ProfileFreeAll(ProfileTable& table);

}  // namespace kel
