// Runs the request fuzz target on random scripts from a fixed seed (for compilers without
// libFuzzer): frames of the table requests on either session, mostly with a header, opens
// of the sample table among them. Argument: the number of scripts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

// Each script below goes to this target whole; the target's checks abort on a failure, so the
// count printed at the end is reached only when every script ran.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

constexpr uint16_t kCodes[] = {3,  4,  7,  8,  9,  10, 11, 12, 13, 14, 15, 17, 18, 19, 20, 21, 22,
                               23, 27, 29, 31, 32, 42, 43, 45, 48, 56, 58, 67, 84, 87, 94, 251};

// Writes v little-endian at at and at+1, which must lie inside f; 0x0108 puts 0x08 at at and 0x01
// after it.
void Put16(std::vector<uint8_t>& f, size_t at, uint16_t v)
{
    f[at] = uint8_t(v);
    f[at + 1] = uint8_t(v >> 8);
}

}  // namespace

int main(int argc, char** argv)
{
    const long runs = argc > 1 ? std::atol(argv[1]) : 300;
    std::mt19937 rng(20261215);
    auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
    for (long i = 0; i < runs; ++i) {
        std::vector<uint8_t> script;
        const uint32_t frames = 1 + pick(12);
        for (uint32_t k = 0; k < frames; ++k) {
            // One frame in six is 0 to 15 bytes, too short for the header fields below; the rest
            // are 16 plus 0 to 39 bytes, or 16 plus 0 to 599 one time in four.
            std::vector<uint8_t> f(pick(6) == 0 ? pick(16) : 16 + pick(pick(4) == 0 ? 600 : 40));
            for (auto& b : f)
                b = uint8_t(pick(3) == 0 ? rng() : 0);
            if (f.size() >= 16) {
                const uint16_t code = pick(3) == 0 ? 3 : kCodes[pick(std::size(kCodes))];
                Put16(f, 2, code);
                Put16(f, 6, uint16_t(pick(3)));
                for (size_t at = 10; at < 16; at += 2)
                    Put16(f, at, uint16_t(pick(4) == 0 ? rng() : pick(8)));
                if (code == 3) {
                    const std::string names =
                        std::string(8, '\0') + std::string(1, '\0') + "CUSTOMER" + std::string(3, '\0');
                    // Cutting to 16 drops the random tail, so the frame is the header plus the
                    // 20-byte block of names, 36 bytes in all.
                    f.resize(16);
                    f.insert(f.end(), names.begin(), names.end());
                    Put16(f, 10, 8);
                }
            }
            script.push_back(uint8_t(pick(2)));
            // The size goes high byte first, then low, as the target reads it; frames are at most
            // 615 bytes, so 16 bits hold any size.
            script.push_back(uint8_t(f.size() >> 8));
            script.push_back(uint8_t(f.size()));
            script.insert(script.end(), f.begin(), f.end());
        }
        LLVMFuzzerTestOneInput(script.data(), script.size());
    }
    std::printf("%ld passed, 0 failed\n", runs);
    return 0;
}
