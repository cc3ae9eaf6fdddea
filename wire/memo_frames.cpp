#include "wire/memo_frames.h"

#include "wire/byte_order.h"
#include "wire/codes.h"
#include "wire/frame_writer.h"

#include <algorithm>

namespace kel {

namespace {

// The head of a memo request frame and the record number after it, then `text`.
size_t WriteMemoRequest(std::span<uint8_t> out, uint16_t code, const MemoRequest& rq, uint16_t length,
                        std::span<const uint8_t> text, LengthOrder order)
{
    const size_t total = kMemoRequestSize + text.size();
    if (total > kMaxFrameLength)
        return 0;
    RequestHeader h;
    h.frameLength = uint16_t(total);
    h.requestCode = code;
    h.clientId = rq.clientId;
    h.areaIndex = rq.areaIndex;
    h.requestFlags = rq.flags;
    h.param1 = rq.column;
    h.param2 = length;
    FrameWriter w(out, h);
    if (!w)
        return 0;
    w.U32(kHeaderSize, uint32_t(rq.recNo));
    w.Bytes(kMemoRequestSize, text);
    WriteFrameLength(out.data(), h.frameLength, order);
    return total;
}

}  // namespace

size_t BuildMemoReadRequest(std::span<uint8_t> out, const MemoRequest& rq, LengthOrder order)
{
    MemoRequest read = rq;
    read.flags = 0;
    return WriteMemoRequest(out, REQ_READ_MEMO, read, 0, {}, order);
}

size_t BuildMemoWriteFirst(std::span<uint8_t> out, const MemoRequest& rq, std::span<const uint8_t> text,
                           LengthOrder order)
{
    if (text.size() > kMaxMemoLength)
        return 0;
    return WriteMemoRequest(out, REQ_WRITE_MEMO, rq, uint16_t(text.size()),
                            text.first(std::min(text.size(), kMemoFirstPieceMax)), order);
}

size_t BuildPieceFrame(std::span<uint8_t> out, std::span<const uint8_t> piece, LengthOrder order)
{
    const size_t total = kPieceHeadSize + piece.size();
    if (total > kMaxFrameLength || out.size() < total)
        return 0;
    WriteFrameLength(out.data(), uint16_t(total), order);
    std::copy(piece.begin(), piece.end(), out.begin() + kPieceHeadSize);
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
    if (code == REQ_WRITE_MEMO && piece.size() > rq.length)
        return std::nullopt;
    if (firstPiece)
        *firstPiece = piece;
    return rq;
}

std::span<const uint8_t> PieceOf(std::span<const uint8_t> frame)
{
    return frame.size() < kPieceHeadSize ? frame.first(0) : frame.subspan(kPieceHeadSize);
}

size_t BuildMemoReadAnswer(std::span<uint8_t> out, uint16_t length, std::span<const uint8_t> piece, LengthOrder order)
{
    const size_t total = kHeaderSize + piece.size();
    if (piece.size() > length || total > kMaxFrameLength)
        return 0;
    ResponseHeader h;
    h.frameLength = uint16_t(total);
    h.responseCode = REQ_READ_MEMO;
    h.responseFlags = ResponseFlags::Done;
    h.param2 = length;
    FrameWriter w(out, h);
    if (!w)
        return 0;
    w.Bytes(kHeaderSize, piece);
    WriteFrameLength(out.data(), h.frameLength, order);
    return total;
}

std::optional<MemoReadAnswer> ParseMemoReadAnswer(std::span<const uint8_t> frame)
{
    if (frame.size() < kHeaderSize)
        return std::nullopt;
    MemoReadAnswer a{GetU16(frame.data() + 12), frame.subspan(kHeaderSize)};
    if (a.piece.size() > a.length)
        return std::nullopt;
    return a;
}

bool MemoChain::Add(std::span<const uint8_t> piece, bool continuation)
{
    if (failed_ || piece.size() > missing() || (continuation && piece.empty())) {
        failed_ = true;
        return false;
    }
    text_.insert(text_.end(), piece.begin(), piece.end());
    return true;
}

}  // namespace kel
