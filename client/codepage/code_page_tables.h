// The translation tables between the client's and the server's code page.
#pragma once

#include "client/codepage/code_page_state.h"

#include <array>
#include <cstdint>

namespace kel {

inline constexpr size_t kCodePageTableSize = 256;
using CodePageTable = std::array<uint8_t, kCodePageTableSize>;

// Code-page numbers a program gives; any other number (the usual one is 2) builds as
// code page 852.
namespace CodePageNo {
constexpr int32_t None = 0;
constexpr int32_t Mazovia = 1;
constexpr int32_t Windows1250 = 3;
constexpr int32_t Iso8859_2 = 4;
constexpr int32_t Fixed = 5;  // client page: the fixed pair, activated without a build
}  // namespace CodePageNo

// Fills st's two buffers (allocating them on first use): identity tables unless both
// pages are set and differ, else each letter moves from its client to its server
// place and the bytes it displaces are paired, so that the two tables are
// permutations and each other's inverse.
void BuildCodePageTables(CodePageState& st, int32_t serverPage, int32_t clientPage);

// The fixed pair of client page 5: code page 852 on the client, Windows-1250 on the server.
const CodePageTable& FixedToServerTable();
const CodePageTable& FixedToClientTable();

}  // namespace kel
