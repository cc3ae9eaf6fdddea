// Fixed values of the wire scrambling; the client and the server must use the same ones.
#pragma once
#include <cstdint>

namespace kel::scramble {

constexpr uint32_t kZeroSeedDefault =
    5489;  // seed used when RandSeed is given 0 (and for a hello whose header words XOR to 0)
constexpr uint32_t kUnseededDefault = 4357;  // seed used when RandNext runs before any RandSeed

// ScramblePassword: j = (kPMul * i + kPAdd) mod (L + 1); P(i) = kPMul * i + kPAdd > 0 for i >= 0.
constexpr uint32_t kPMul = 7;             // P's factor of i
constexpr uint32_t kPAdd = 3;             // P's constant term
constexpr uint32_t kA = 3;                // a: factor of L in the position mix (i + a*L + b)
constexpr uint32_t kB = 17;               // b: constant of the position mix
constexpr uint32_t kC = 0x2B;             // c: added after the position mix
constexpr uint32_t kD = 0x35;             // d: offset of the filler's position mix (k + d)
constexpr uint8_t kE = 0x5A;              // e: XORed into every m-th mixed byte
constexpr uint32_t kM = 3;                // m: modulus that picks the bytes that take e
constexpr uint8_t kFillerNonZero = 0x7E;  // replaces a filler byte that comes out 0

}  // namespace kel::scramble
