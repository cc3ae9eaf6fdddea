/*
 * Encodes and decodes the memo frames and gathers a memo's pieces. Both request frames share
 * PutMemoHead: the request header with the column in param1 and the text length in param2, then
 * the record number. Both the first write frame and each piece frame stay within 8190 bytes (20 +
 * 8170, and 2 + 8188). MemoChain keeps the text as pieces arrive. It fails for good on the first
 * piece that does not fit.
 */
#include "wire/memo_frames.h"

#include "wire/byte_order.h"
#include "wire/codes.h"

#include <algorithm>
#include <cstring>

namespace kel {

namespace {

void PutMemoHead(uint8_t* out, uint16_t code, uint16_t frameLength, const MemoRequest& rq, uint16_t length,
                 LengthOrder order)
{
    RequestHeader h;
    h.frameLength = frameLength;
    h.requestCode = code;
    h.clientId = rq.clientId;
    h.areaIndex = rq.areaIndex;
    h.requestFlags = rq.flags;
    h.param1 = rq.column;
    h.param2 = length;
    EncodeRequestHeader(h, out, order);
    // The record number follows the header, making the 20-byte request.
    PutU32(out + kHeaderSize, uint32_t(rq.recNo));
}

}  // namespace

size_t BuildMemoReadRequest(std::span<uint8_t> out, const MemoRequest& rq, LengthOrder order)
{
    if (out.size() < kMemoRequestSize)
        return 0;
    // A read always carries no flags and a zero length word, whatever the caller's record holds.
    MemoRequest read = rq;
    read.flags = 0;
    PutMemoHead(out.data(), REQ_READ_MEMO, uint16_t(kMemoRequestSize), read, 0, order);
    return kMemoRequestSize;
}

size_t BuildMemoWriteFirst(std::span<uint8_t> out, const MemoRequest& rq, std::span<const uint8_t> text,
                           LengthOrder order)
{
    if (text.size() > kMaxMemoLength)
        return 0;
    // The length word announces the whole text, while this frame takes only its first piece. For a
    // 10000-byte text the frame is 20 + 8170 = 8190 bytes, and 1830 bytes remain for piece frames.
    const size_t n = std::min(text.size(), kMemoFirstPieceMax);
    const size_t total = kMemoRequestSize + n;
    if (out.size() < total)
        return 0;
    PutMemoHead(out.data(), REQ_WRITE_MEMO, uint16_t(total), rq, uint16_t(text.size()), order);
    if (n)
        std::memcpy(out.data() + kMemoRequestSize, text.data(), n);
    return total;
}

size_t BuildPieceFrame(std::span<uint8_t> out, std::span<const uint8_t> piece, LengthOrder order)
{
    const size_t total = kPieceHeadSize + piece.size();
    // The frame length is a 16-bit word, so a frame past 65535 bytes cannot be written.
    if (total > kMaxFrameLength || out.size() < total)
        return 0;
    WriteFrameLength(out.data(), uint16_t(total), order);
    if (!piece.empty())
        std::memcpy(out.data() + kPieceHeadSize, piece.data(), piece.size());
    return total;
}

std::optional<MemoRequest> ParseMemoRequest(std::span<const uint8_t> frame, uint16_t code,
                                            std::span<const uint8_t>* firstPiece)
{
    if (frame.size() < kMemoRequestSize)
        return std::nullopt;
    const RequestHeader h = DecodeRequestHeader(frame.data());
    if (h.requestCode != code)
        return std::nullopt;
    MemoRequest rq{h.clientId, h.areaIndex, h.requestFlags,
                   h.param1,   h.param2,    int32_t(GetU32(frame.data() + kHeaderSize))};
    const std::span<const uint8_t> piece = frame.subspan(kMemoRequestSize);
    // Only a write is checked against its announced length. A read request's trailing bytes are
    // handed back as they are.
    if (code == REQ_WRITE_MEMO && piece.size() > rq.length)
        return std::nullopt;
    if (firstPiece)
        *firstPiece = piece;
    return rq;
}

std::span<const uint8_t> PieceOf(std::span<const uint8_t> frame)
{
    // A frame too short for its two length bytes gives an empty piece.
    return frame.size() < kPieceHeadSize ? frame.first(0) : frame.subspan(kPieceHeadSize);
}

size_t BuildMemoReadAnswer(std::span<uint8_t> out, uint16_t length, std::span<const uint8_t> piece, LengthOrder order)
{
    const size_t total = kHeaderSize + piece.size();
    // A piece longer than the announced whole length is refused; ParseMemoReadAnswer repeats the
    // same check on the receiving side.
    if (piece.size() > length || total > kMaxFrameLength || out.size() < total)
        return 0;
    ResponseHeader h;
    h.frameLength = uint16_t(total);
    h.responseCode = REQ_READ_MEMO;
    h.responseFlags = ResponseFlags::Done;
    h.param2 = length;
    EncodeResponseHeader(h, out.data(), order);
    if (!piece.empty())
        std::memcpy(out.data() + kHeaderSize, piece.data(), piece.size());
    return total;
}

std::optional<MemoReadAnswer> ParseMemoReadAnswer(std::span<const uint8_t> frame)
{
    if (frame.size() < kHeaderSize)
        return std::nullopt;
    // The whole length sits in the header word at offset 12 (param2), and the piece is the rest of
    // the frame.
    MemoReadAnswer a{GetU16(frame.data() + 12), frame.subspan(kHeaderSize)};
    if (a.piece.size() > a.length)
        return std::nullopt;
    return a;
}

bool MemoChain::Add(std::span<const uint8_t> piece, bool continuation)
{
    // Once failed, the chain refuses every further piece. Any empty continuation fails, as does a
    // piece larger than missing(). This keeps the gathered text at or below the length, so
    // missing() never wraps.
    if (failed_ || piece.size() > missing() || (continuation && piece.empty())) {
        failed_ = true;
        return false;
    }
    text_.insert(text_.end(), piece.begin(), piece.end());
    return true;
}

}  // namespace kel
