// Runs the .ntx header fuzz target on random heads from a fixed seed (for compilers
// without libFuzzer): sizes around the key field, mostly a known signature, keys with
// and without their NUL. Argument: the number of inputs.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv)
{
    const long runs = argc > 1 ? std::atol(argv[1]) : 20000;
    std::mt19937 rng(20261215);
    auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
    for (long i = 0; i < runs; ++i) {
        const size_t size = pick(3) == 0 ? pick(1100) : 270 + pick(20);
        std::vector<uint8_t> in(size);
        for (auto& b : in)
            b = uint8_t(pick(4) == 0 ? 0 : rng());
        if (size >= 2 && pick(4) != 0) {
            in[0] = uint8_t(6 + pick(2));
            in[1] = 0;
        }
        LLVMFuzzerTestOneInput(in.data(), in.size());
    }
    std::printf("%ld passed, 0 failed\n", runs);
    return 0;
}
