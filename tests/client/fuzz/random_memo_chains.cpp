// Runs the memo read fuzz target on random chains from a fixed seed (for compilers without
// libFuzzer): a read answer announcing a length, then pieces, some of them longer than the
// text still missing, empty, cut short or not frames at all. Argument: the number of inputs.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

void PutFrame(std::vector<uint8_t>& in, const std::vector<uint8_t>& frame)
{
    in.push_back(uint8_t(frame.size() >> 8));
    in.push_back(uint8_t(frame.size()));
    in.insert(in.end(), frame.begin(), frame.end());
}

}  // namespace

int main(int argc, char** argv)
{
    const long runs = argc > 1 ? std::atol(argv[1]) : 500;
    std::mt19937 rng(20261215);
    auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
    const uint16_t flagWords[] = {0x0001, 0x0001, 0x0001, 0x0000, 0x0002, 0x8000, 0x8001};
    for (long i = 0; i < runs; ++i) {
        std::vector<uint8_t> in{uint8_t(rng())};
        const uint32_t length = pick(4) == 0 ? pick(65536) : pick(300);
        const uint32_t first = std::min<uint32_t>(65519, pick(3) == 0 ? length + 1 + pick(3) : pick(length + 1));
        std::vector<uint8_t> answer(16 + first, 0);
        answer[2] = 32;
        const uint16_t flags = flagWords[pick(7)];
        answer[8] = uint8_t(flags);
        answer[9] = uint8_t(flags >> 8);
        answer[12] = uint8_t(length);
        answer[13] = uint8_t(length >> 8);
        for (size_t k = 16; k < answer.size(); ++k)
            answer[k] = uint8_t(rng());
        PutFrame(in, pick(20) == 0 ? std::vector<uint8_t>(pick(16)) : answer);
        uint32_t got = first;
        while (got < length && pick(30) != 0) {
            uint32_t k = std::min<uint32_t>(length - got, 1 + pick(9000));
            switch (pick(12)) {
            case 0: k = 0; break;
            case 1: k = length - got + 1 + pick(5); break;
            default: break;
            }
            std::vector<uint8_t> piece(2 + k);
            for (size_t j = 2; j < piece.size(); ++j)
                piece[j] = uint8_t(rng());
            PutFrame(in, pick(40) == 0 ? std::vector<uint8_t>(pick(2)) : piece);
            got += k;
        }
        LLVMFuzzerTestOneInput(in.data(), in.size());
    }
    std::printf("%ld passed, 0 failed\n", runs);
    return 0;
}
