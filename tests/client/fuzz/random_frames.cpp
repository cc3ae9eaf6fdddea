// Runs the answer fuzz target on random, mostly frame-shaped inputs from a fixed seed
// (for compilers without libFuzzer). Argument: the number of inputs.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv)
{
    const long runs = argc > 1 ? std::atol(argv[1]) : 2000;
    std::mt19937 rng(20261214);
    auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
    const uint16_t flagWords[] = {0x0000, 0x0001, 0x0002, 0x8000, 0x8002, 0x8001, 0x0003, 0xFFFF};
    for (long i = 0; i < runs; ++i) {
        size_t size = pick(4) == 0 ? pick(20) : 16 + pick(pick(8) == 0 ? 30000 : 400);
        std::vector<uint8_t> in(1 + size);
        in[0] = uint8_t(rng());
        for (size_t k = 1; k < in.size(); ++k)
            in[k] = uint8_t(pick(3) == 0 ? 0 : rng());
        if (size >= 2) {
            size_t length = size;  // the frame as it is, or a lie about its length
            switch (pick(5)) {
            case 0: length = pick(65536); break;
            case 1: length = size + 1 + pick(100); break;
            case 2: length = size > 4 ? size - 1 - pick(4) : size; break;
            default: break;
            }
            in[1] = uint8_t(length >> 8);
            in[2] = uint8_t(length);
        }
        if (size >= 10) {
            const uint16_t flags = flagWords[pick(8)];
            in[9] = uint8_t(flags);
            in[10] = uint8_t(flags >> 8);
        }
        LLVMFuzzerTestOneInput(in.data(), in.size());
    }
    std::printf("%ld passed, 0 failed\n", runs);
    return 0;
}
