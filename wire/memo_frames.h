// Memo frames: a memo text travels apart from its record, as a chain of frames. A read is
// REQ_READ_MEMO, whose answer carries the text's length and its first piece, then one
// 4-byte continuation request per further piece, each answered by a bare piece frame. A
// write is a REQ_WRITE_MEMO frame with the first piece, then, after each 4-byte go-ahead of
// the server, a bare piece frame, and at last the server's RSP_MEMO_SET answer.
#pragma once
#include "wire/frame.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kel {

constexpr size_t kMaxMemoLength = 65535;
constexpr size_t kMemoRequestSize = 20;      // header and the record number
constexpr size_t kMemoFirstPieceMax = 8170;  // text bytes in the first write frame
constexpr size_t kMemoNextPieceMax = 8188;   // text bytes in a write continuation frame
constexpr size_t kPieceHeadSize = 2;         // a piece frame: its length, then text
constexpr uint16_t kMemoLastFlag = 0x0001;   // write: the last memo of the record's update

// Read continuation request and write go-ahead, as they stand on the wire (unscrambled).
constexpr std::array<uint8_t, 4> MemoReadContinuation{0x00, 0x04, 0x20, 0x00};
constexpr std::array<uint8_t, 4> MemoGoAhead{0x00, 0x04, 0x00, 0x00};

// The fields of a REQ_READ_MEMO or REQ_WRITE_MEMO frame. `length` is the whole text's length
// (write only; a read request leaves the word 0).
struct MemoRequest {
    uint16_t clientId = kNoClient;
    uint16_t areaIndex = kNoArea;
    uint16_t flags = 0;  // write: kMemoLastFlag or 0; read: 0
    uint16_t column = 0;
    uint16_t length = 0;
    int32_t recNo = 0;
};

// REQ_READ_MEMO, 20 bytes; the length word is written in `order`. Returns 20, or 0 when
// `out` is shorter.
size_t BuildMemoReadRequest(std::span<uint8_t> out, const MemoRequest& rq, LengthOrder order = LengthOrder::Wire);
// REQ_WRITE_MEMO's first frame with the first min(L, 8170) bytes of `text` (L = text size,
// at most 65535); `rq.length` is taken from the text. Returns 20 + n, or 0 when the text is
// too long or the frame does not fit `out`.
size_t BuildMemoWriteFirst(std::span<uint8_t> out, const MemoRequest& rq, std::span<const uint8_t> text,
                           LengthOrder order = LengthOrder::Wire);
// A piece frame: length, then the piece. Returns 2 + size, or 0 when it does not fit `out`
// or the frame would pass 65535 bytes.
size_t BuildPieceFrame(std::span<uint8_t> out, std::span<const uint8_t> piece, LengthOrder order = LengthOrder::Wire);

// The fields of a memo request frame of `code` (REQ_READ_MEMO or REQ_WRITE_MEMO) and, for a
// write, the first piece; empty when the frame is shorter than 20 bytes, has another code,
// or carries more text than its length word announces.
std::optional<MemoRequest> ParseMemoRequest(std::span<const uint8_t> frame, uint16_t code,
                                            std::span<const uint8_t>* firstPiece = nullptr);
// The text of a piece frame (the bytes after its two length bytes).
std::span<const uint8_t> PieceOf(std::span<const uint8_t> frame);

// The first answer to a read: the whole text's length and the first piece.
struct MemoReadAnswer {
    uint16_t length = 0;
    std::span<const uint8_t> piece;
};
// Answer head (code REQ_READ_MEMO, flags Done, L at offset 12) and the piece from byte 16.
// Returns 16 + piece size, or 0 when it does not fit `out` or the piece is longer than L.
size_t BuildMemoReadAnswer(std::span<uint8_t> out, uint16_t length, std::span<const uint8_t> piece,
                           LengthOrder order = LengthOrder::Wire);
// Empty when the frame is shorter than its header or its piece is longer than L.
std::optional<MemoReadAnswer> ParseMemoReadAnswer(std::span<const uint8_t> frame);

// Gathers a memo text from its pieces. Nothing is kept past the announced length: a piece
// that would pass it, or an empty continuation piece while text is missing, fails the chain
// (the first piece, which rides in the request or answer frame, may be empty).
class MemoChain {
public:
    explicit MemoChain(uint16_t length) : length_(length) { text_.reserve(length); }

    // False (and the chain failed) when the piece passes the length, or is an empty
    // continuation.
    bool Add(std::span<const uint8_t> piece, bool continuation = true);
    bool failed() const { return failed_; }
    bool complete() const { return !failed_ && text_.size() == length_; }
    size_t missing() const { return length_ - text_.size(); }
    const std::vector<uint8_t>& text() const { return text_; }
    std::vector<uint8_t> Take() { return std::move(text_); }

private:
    uint16_t length_;
    std::vector<uint8_t> text_;
    bool failed_ = false;
};

}  // namespace kel
