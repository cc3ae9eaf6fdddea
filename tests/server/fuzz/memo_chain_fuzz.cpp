// Fuzz target: any bytes as the chain of frames of a memo read - a first answer, then piece
// frames, each prefixed by one byte of its size. The chain must never hold more than the
// announced length, never accept an empty continuation, and never read outside a frame.
#include "tests/support/poison.h"
#include "wire/memo_frames.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>

namespace {

void Check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "memo chain fuzz: %s\n", what);
        std::abort();
    }
}

// The next frame: one size byte (times 3), then that many bytes.
std::optional<std::span<const uint8_t>> NextFrame(const uint8_t*& data, size_t& size)
{
    if (size == 0)
        return std::nullopt;
    const size_t n = std::min<size_t>(size_t(data[0]) * 3, size - 1);
    const std::span<const uint8_t> frame(data + 1, n);
    data += 1 + n;
    size -= 1 + n;
    return frame;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Each frame is read from a copy with the bytes after it poisoned, so that a read past a
    // frame is caught.
    const auto firstBytes = NextFrame(data, size);
    if (!firstBytes)
        return 0;
    const kel::test::PoisonedCopy firstFrame(*firstBytes);
    auto first = kel::ParseMemoReadAnswer(firstFrame.bytes());
    if (!first)
        return 0;
    Check(first->piece.size() <= first->length, "first piece past the length");
    kel::MemoChain chain(first->length);
    chain.Add(first->piece, false);
    while (!chain.complete() && !chain.failed()) {
        const auto bytes = NextFrame(data, size);
        if (!bytes)
            break;
        const kel::test::PoisonedCopy frame(*bytes);
        const auto piece = kel::PieceOf(frame.bytes());
        const bool added = chain.Add(piece);
        Check(!added || !piece.empty(), "empty continuation accepted");
    }
    Check(chain.text().size() <= first->length, "text past the length");
    Check(!chain.complete() || chain.text().size() == first->length, "complete but short");
    return 0;
}
