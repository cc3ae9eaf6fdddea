// Wire scrambling: the MT19937 stream, the hello scramble, the per-connection frame table
// and the application-password field.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace kel {

constexpr size_t kMtWords = 624;
constexpr int32_t kMtNeverSeeded = 625;

// Generator state: the 624 state words and the index of the next word to temper.
struct RngState {
    std::array<uint32_t, kMtWords> words;
    int32_t position;
};

using SessionTable = std::array<uint8_t, 256>;
// The session's frame mask: byte j is T[j] ^ T[(j + 2) % 256], the mask of frame bytes
// j + 2, j + 258, j + 514, ...; built once per session from the table.
using KeyStream = std::array<uint8_t, 256>;

struct CHeapFree {
    void operator()(void* p) const { std::free(p); }
};

// Scrambling state of the session. The blocks live on the C heap, zero-filled, and are
// owned here: once freed the pointers are empty, so nothing can reach the old memory.
struct ScrambleState {
    std::unique_ptr<RngState, CHeapFree> rng;
    std::unique_ptr<SessionTable, CHeapFree> sessionTable;
    std::unique_ptr<KeyStream, CHeapFree> keyStream;  // from sessionTable, with it
    uint32_t sessionSeed = 0;                         // 0: the connection's frames travel plain
};

// Seeds the generator (0 picks the fixed default); 0, or -1 when the state cannot be had.
int RandSeed(ScrambleState& s, uint32_t seed);
// Next 32-bit output; seeds with the second default first when never seeded. Gives 0 when
// the state cannot be allocated.
uint32_t RandNext(ScrambleState& s);

// XOR of the eight header words at offsets 2..16 of a hello frame.
uint16_t HelloSeed(const uint8_t* frame);
// Scrambles bytes 18 .. contentLength-1 of a hello frame in place (the same call undoes
// it); false when the generator state cannot be allocated.
bool ScrambleHello(ScrambleState& s, uint8_t* frame, size_t contentLength);

// Builds the session table and its key stream from sessionSeed (nothing when it is 0);
// 0, or -1 without memory.
int InitSessionScramble(ScrambleState& s);
// frame[i] ^= T[(i-2) % 256] ^ T[i % 256] for i >= 2; its own inverse.
void ScrambleFrame(const SessionTable& table, uint8_t* frame, size_t length);
// Scrambles a frame with the session's key stream when the session scrambles
// (sessionSeed != 0), as ScrambleFrame with the session table does. False when it
// should but the table is gone: the frame must then not travel.
bool ApplySessionScramble(const ScrambleState& s, uint8_t* frame, size_t length);
// Frees the generator state, the table and its key stream; sessionSeed stays.
void FreeScramble(ScrambleState& s);

constexpr size_t kAppPasswordWidth = 30;
// field: width+1 bytes holding a NUL-terminated text of 0..width characters; afterwards
// `width` scrambled bytes and a NUL at field[width]. Returns field.
uint8_t* ScramblePassword(uint8_t* field, size_t width = kAppPasswordWidth);

}  // namespace kel
