/*
 * Scrambles wire bytes in place by XOR, so each scramble is its own inverse. A Mersenne-twister
 * generator (RandSeed, RandNext) masks hello frames from byte 18 on, seeded from their header
 * words. InitSessionScramble reseeds the same generator with the session seed to fill a 256-byte
 * table. It then derives a key stream once, which ApplySessionScramble XORs into every frame from
 * byte 2. ScramblePassword stands apart: it mixes a password into a fixed-width field.
 */
#include "wire/scramble.h"

#include "wire/byte_order.h"
#include "wire/scramble_constants.h"

#include <cstring>
#include <vector>

namespace kel {

namespace {

constexpr size_t kMtShift = 397;
constexpr uint32_t kMatrixA = 0x9908B0DFu;
constexpr uint32_t kUpperMask = 0x80000000u;
constexpr uint32_t kLowerMask = 0x7FFFFFFFu;

// Regenerates all 624 words in place; indices wrap modulo kMtWords, so the last words read ones
// already updated in this pass. Resetting position makes RandNext start again at word 0.
void Twist(RngState& r)
{
    auto& mt = r.words;
    for (size_t k = 0; k < kMtWords; ++k) {
        uint32_t y = (mt[k] & kUpperMask) | (mt[(k + 1) % kMtWords] & kLowerMask);
        mt[k] = mt[(k + kMtShift) % kMtWords] ^ (y >> 1) ^ ((y & 1u) ? kMatrixA : 0u);
    }
    r.position = 0;
}

uint32_t Temper(uint32_t y)
{
    y ^= y >> 11;
    y ^= (y << 7) & 0x9D2C5680u;
    y ^= (y << 15) & 0xEFC60000u;
    y ^= y >> 18;
    return y;
}

// Allocates a zero-filled block only when none is held; a held block keeps its contents. False
// only when calloc fails.
template <class T>
bool AllocZeroed(std::unique_ptr<T, CHeapFree>& p)
{
    if (!p)
        p.reset(static_cast<T*>(std::calloc(1, sizeof(T))));
    return p != nullptr;
}

KeyStream KeyStreamOf(const SessionTable& t)
{
    KeyStream k;
    for (size_t j = 0; j < k.size(); ++j)
        k[j] = uint8_t(t[j] ^ t[(j + 2) % t.size()]);
    return k;
}

using Word = uint64_t;
constexpr size_t kKeyWords = sizeof(KeyStream) / sizeof(Word);

void XorWord(uint8_t* at, Word key)
{
    Word w;
    std::memcpy(&w, at, sizeof w);
    w ^= key;
    std::memcpy(at, &w, sizeof w);
}

// frame[2 + j] ^= k[j % 256]: every whole repeat of the key a word at a time, then the
// rest of the frame by words and its last bytes one by one.
void ApplyKeyStream(const KeyStream& k, uint8_t* frame, size_t length)
{
    if (length <= 2)
        return;
    Word key[kKeyWords];  // a copy that the frame cannot overlap, so the loops vectorise
    std::memcpy(key, k.data(), sizeof key);
    uint8_t* p = frame + 2;
    size_t n = length - 2;
    // Length 600 leaves n = 598: two whole passes of 256 bytes leave 86, then 10 words cover 80
    // bytes and the last 6 bytes use k[80..85]. After the first loop n < 256, so the byte index j
    // stays inside k.
    for (; n >= sizeof key; n -= sizeof key, p += sizeof key)
        for (size_t w = 0; w < kKeyWords; ++w)
            XorWord(p + w * sizeof(Word), key[w]);
    size_t w = 0;
    for (; (w + 1) * sizeof(Word) <= n; ++w)
        XorWord(p + w * sizeof(Word), key[w]);
    for (size_t j = w * sizeof(Word); j < n; ++j)
        p[j] ^= k[j];
}

}  // namespace

int RandSeed(ScrambleState& s, uint32_t seed)
{
    if (!AllocZeroed(s.rng))
        return -1;
    if (seed == 0)
        seed = scramble::kZeroSeedDefault;
    auto& mt = s.rng->words;
    mt[0] = seed;
    for (size_t i = 1; i < kMtWords; ++i)
        mt[i] = 69069u * mt[i - 1];
    // Setting position to kMtWords makes the first RandNext twist before it reads any word.
    s.rng->position = int32_t(kMtWords);
    return 0;
}

uint32_t RandNext(ScrambleState& s)
{
    // A never-seeded state takes the second default seed; 0 is returned only when that allocation
    // fails.
    if (!s.rng && RandSeed(s, scramble::kUnseededDefault) != 0)
        return 0;
    RngState& r = *s.rng;
    if (r.position >= int32_t(kMtWords))
        Twist(r);
    return Temper(r.words[size_t(r.position++)]);
}

uint16_t HelloSeed(const uint8_t* frame)
{
    uint16_t seed = 0;
    for (size_t off = 2; off <= 16; off += 2)
        seed ^= GetU16(frame + off);
    return seed;
}

bool ScrambleHello(ScrambleState& s, uint8_t* frame, size_t contentLength)
{
    // The seed comes only from bytes 2..17, which the loop leaves untouched. The receiver
    // therefore derives the same seed, and the same call restores the bytes. Each byte takes the
    // low 8 bits of one output.
    if (RandSeed(s, HelloSeed(frame)) != 0)
        return false;
    for (size_t i = 18; i < contentLength; ++i)
        frame[i] ^= uint8_t(RandNext(s));
    return true;
}

int InitSessionScramble(ScrambleState& s)
{
    if (s.sessionSeed == 0)
        return 0;
    // Reseeding overwrites whatever state a hello left behind. The table holds the low bytes of
    // 256 successive outputs.
    if (!AllocZeroed(s.sessionTable) || !AllocZeroed(s.keyStream) || RandSeed(s, s.sessionSeed) != 0)
        return -1;
    for (auto& b : *s.sessionTable)
        b = uint8_t(RandNext(s));
    *s.keyStream = KeyStreamOf(*s.sessionTable);
    return 0;
}

void ScrambleFrame(const SessionTable& t, uint8_t* frame, size_t length)
{
    ApplyKeyStream(KeyStreamOf(t), frame, length);
}

bool ApplySessionScramble(const ScrambleState& s, uint8_t* frame, size_t length)
{
    // Empty frames and plain sessions pass unchanged. A scrambling session whose key stream was
    // released by FreeScramble gets false.
    if (s.sessionSeed == 0 || length == 0)
        return true;
    if (!s.keyStream)
        return false;
    ApplyKeyStream(*s.keyStream, frame, length);
    return true;
}

void FreeScramble(ScrambleState& s)
{
    s.keyStream.reset();
    s.sessionTable.reset();
    s.rng.reset();
}

uint8_t* ScramblePassword(uint8_t* field, size_t width)
{
    using namespace scramble;
    const size_t len = ::strnlen(reinterpret_cast<const char*>(field), width);
    if (len == 0) {
        std::memset(field, ' ', width);
        field[width] = 0;
        return field;
    }
    // The mixed bytes go to a separate buffer because the later loops overwrite field while the
    // mixing still reads it. j runs from 0 to len, and j == len reads the terminating NUL.
    std::vector<uint8_t> t(len);
    for (size_t i = 0; i < len; ++i) {
        size_t j = (kPMul * i + kPAdd) % (len + 1);
        uint32_t v = uint32_t(field[i] ^ field[j]);
        v = ((v ^ ((i + kA * len + kB) % 256)) + kC) % 256;
        if (i % kM == 0)
            v ^= kE;
        t[i] = uint8_t(v);
    }
    // The filler covers field[0 .. width-len-1], cycling through t. It writes nothing when len
    // equals width.
    for (size_t k = 0; k < width - len; ++k) {
        uint8_t f = uint8_t(t[k % len] ^ ((k + kD) % 256));
        field[k] = f ? f : kFillerNonZero;
    }
    // Even i fill backwards from the last byte, odd i forwards from width-len, so exactly the last
    // len bytes are used. For width 30 and len 5, i = 0..4 land at 29, 25, 28, 26, 27.
    for (size_t i = 0; i < len; ++i) {
        size_t pos = (i % 2 == 0) ? width - 1 - i / 2 : width - len + (i - 1) / 2;
        field[pos] = t[i];
    }
    field[width] = 0;
    return field;
}

}  // namespace kel
