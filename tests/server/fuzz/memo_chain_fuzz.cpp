// Fuzz target: any bytes as the chain of frames of a memo read - a first answer, then piece
// frames, each prefixed by one byte of its size. The chain must never hold more than the
// announced length, never accept an empty continuation, and never read outside a frame.
#include "wire/memo_frames.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

void Check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "memo chain fuzz: %s\n", what);
        std::abort();
    }
}

// The next frame: one size byte (times 3), then that many bytes in an allocation of their
// own, so that a read past a frame is caught.
bool NextFrame(const uint8_t*& data, size_t& size, std::vector<uint8_t>& out)
{
    if (size == 0)
        return false;
    const size_t n = std::min<size_t>(size_t(data[0]) * 3, size - 1);
    out.assign(data + 1, data + 1 + n);
    data += 1 + n;
    size -= 1 + n;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> frame;
    if (!NextFrame(data, size, frame))
        return 0;
    auto first = kel::ParseMemoReadAnswer(frame);
    if (!first)
        return 0;
    Check(first->piece.size() <= first->length, "first piece past the length");
    kel::MemoChain chain(first->length);
    chain.Add(first->piece, false);
    while (!chain.complete() && !chain.failed() && NextFrame(data, size, frame)) {
        const auto piece = kel::PieceOf(frame);
        const bool added = chain.Add(piece);
        Check(!added || !piece.empty(), "empty continuation accepted");
    }
    Check(chain.text().size() <= first->length, "text past the length");
    Check(!chain.complete() || chain.text().size() == first->length, "complete but short");
    return 0;
}
