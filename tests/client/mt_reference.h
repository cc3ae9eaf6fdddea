// Reference MT19937 for the tests: the standard library engine, loaded with the state that
// the 69069 seeding gives.
#pragma once
#include "wire/scramble.h"
#include "wire/scramble_constants.h"

#include <cstdint>
#include <random>
#include <sstream>

namespace kel::test {

inline std::mt19937 ReferenceMt(uint32_t seed)
{
    std::stringstream state;
    uint32_t w = seed;
    for (int i = 0; i < 624; ++i) {
        state << w << ' ';
        w = 69069u * w;
    }
    state << 624;
    std::mt19937 mt;
    state >> mt;
    return mt;
}

// The 256-byte connection table for a seed, from the reference engine.
inline SessionTable ReferenceTable(uint32_t seed)
{
    auto mt = ReferenceMt(seed);
    SessionTable t{};
    for (auto& b : t)
        b = uint8_t(mt());
    return t;
}

}  // namespace kel::test
