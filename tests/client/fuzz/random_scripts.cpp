// Runs the log-in fuzz target on random scripts from a fixed seed (for compilers without
// libFuzzer): mostly well-formed hello, log-in and long answers in random pieces, with some
// bytes changed and some lengths that lie. Argument: the number of inputs.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::mt19937 rng(20261214);

uint32_t Pick(uint32_t n) { return uint32_t(rng() % n); }

void Put16(std::vector<uint8_t>& f, size_t at, uint16_t v)
{
    f[at] = uint8_t(v);
    f[at + 1] = uint8_t(v >> 8);
}

// An answer frame: header with the done flag (mostly) and `result`, then `body` random bytes.
std::vector<uint8_t> Frame(uint16_t code, uint16_t result, size_t body)
{
    std::vector<uint8_t> f(16 + body);
    for (size_t i = 16; i < f.size(); ++i)
        f[i] = uint8_t(Pick(4) == 0 ? 0 : rng());
    f[0] = uint8_t(f.size() >> 8);
    f[1] = uint8_t(f.size());
    Put16(f, 2, code);
    const uint16_t flags[] = {0x0001, 0x0001, 0x0001, 0x0041, 0x8000, 0x8001, 0x0002, 0x0000};
    Put16(f, 8, flags[Pick(8)]);
    Put16(f, 10, result);
    return f;
}

std::vector<uint8_t> HelloAnswer()
{
    const uint16_t results[] = {0, 0, 0, 0, 6, 75, 76, 500, 9};
    auto f = Frame(999, results[Pick(9)], 52 + Pick(4) * Pick(80));
    f[20] = 3;
    f[21] = 4;
    f[23] = Pick(8) == 0 ? 2 : 3;
    if (Pick(2) == 0)
        f[32] = f[33] = f[34] = f[35] = 0;  // frames after the hello travel plain
    return f;
}

std::vector<uint8_t> LoginAnswer()
{
    const uint16_t results[] = {0, 0, 0, 20, 8, 5};
    return Frame(1, results[Pick(6)], Pick(3) == 0 ? Pick(400) : 8 + Pick(60));
}

std::vector<uint8_t> LongAnswer() { return Frame(13, 0, Pick(3) == 0 ? Pick(200) : 8000 + Pick(57519)); }

void Append(std::vector<uint8_t>& in, std::vector<uint8_t> frame)
{
    if (Pick(6) == 0 && !frame.empty())
        frame[Pick(uint32_t(frame.size()))] ^= uint8_t(1 + Pick(255));
    if (Pick(8) == 0 && frame.size() > 4)
        frame.resize(frame.size() - 1 - Pick(3));  // shorter than its length word
    const uint8_t plan = uint8_t(Pick(4) | (Pick(4) == 0 ? 4 : 0));
    in.push_back(plan);
    in.push_back(uint8_t(frame.size() >> 8));
    in.push_back(uint8_t(frame.size()));
    if ((plan & 3) == 2) {
        const uint16_t split = uint16_t(Pick(uint32_t(frame.size()) + 1));
        in.push_back(uint8_t(split >> 8));
        in.push_back(uint8_t(split));
    }
    in.insert(in.end(), frame.begin(), frame.end());
}

}  // namespace

int main(int argc, char** argv)
{
    const long runs = argc > 1 ? std::atol(argv[1]) : 500;
    for (long i = 0; i < runs; ++i) {
        std::vector<uint8_t> in{uint8_t(rng())};
        const uint32_t answers = Pick(6) == 0 ? Pick(2) : 2 + Pick(3);
        for (uint32_t k = 0; k < answers; ++k)
            Append(in, k == 0 ? HelloAnswer() : k == 1 ? LoginAnswer() : LongAnswer());
        LLVMFuzzerTestOneInput(in.data(), in.size());
    }
    std::printf("%ld passed, 0 failed\n", runs);
    return 0;
}
