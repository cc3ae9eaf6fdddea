/*
 * Checks the wire header codec byte by byte. Request headers carry a length, by default high byte
 * first, then little-endian words, and decode back to the same fields; response headers round-trip
 * through decode and encode unchanged. The tests also pin the fixed ack and keep-alive frames, how
 * FrameView bounds a frame by its length and by the buffer, when AckDue asks for an
 * acknowledgement, and the numeric request and response codes.
 */
#include "wire/codes.h"
#include "wire/frame.h"

#include <gtest/gtest.h>

#include <vector>

namespace kel {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(FrameHeader, RequestHeaderBytesAreBigEndianLengthThenLittleEndianWords)
{
    // kNoArea encodes as 0xFFFF, and the buffer prefilled with 0xCC shows that all 16 bytes are
    // written.
    RequestHeader h{0x0123, REQ_SKIP, 0x0A0B, kNoArea, 0x0001, 0x0002, 0x0003, 0x8001};
    Bytes out(16, 0xCC);
    EncodeRequestHeader(h, out.data());
    EXPECT_EQ(out,
              (Bytes{0x01, 0x23, 0x0A, 0x00, 0x0B, 0x0A, 0xFF, 0xFF, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x01, 0x80}));
    RequestHeader back = DecodeRequestHeader(out.data());
    EXPECT_EQ(back.frameLength, 0x0123);
    EXPECT_EQ(back.requestCode, REQ_SKIP);
    EXPECT_EQ(back.param3, 0x8001);

    // LengthOrder::Host writes the length in the machine's byte order; these expected bytes assume
    // a little-endian host.
    EncodeRequestHeader(h, out.data(), LengthOrder::Host);
    EXPECT_EQ(out[0], 0x23);
    EXPECT_EQ(out[1], 0x01);
    EXPECT_EQ(DecodeRequestHeader(out.data(), LengthOrder::Host).frameLength, 0x0123);
}

TEST(FrameHeader, ResponseHeaderFieldsByOffset)
{
    // The fields are length 0x0044, code 1007, client 7, flag word 0x8002, result 20, param2 1017
    // and param3 5. The 0x9999 word is carried along too, since encoding gives back the input
    // unchanged.
    const Bytes in{0x00, 0x44, 0xEF, 0x03, 0x07, 0x00, 0x99, 0x99, 0x02, 0x80, 0x14, 0x00, 0xF9, 0x03, 0x05, 0x00};
    ResponseHeader h = DecodeResponseHeader(in.data());
    EXPECT_EQ(h.frameLength, 0x44);
    EXPECT_EQ(h.responseCode, 1007);
    EXPECT_EQ(h.clientId, 7);
    EXPECT_EQ(h.responseFlags, ResponseFlags::ConnectionEnded | ResponseFlags::ErrorText);
    EXPECT_EQ(h.result, 20);
    EXPECT_EQ(h.param2, 1017);
    EXPECT_EQ(h.param3, 5);
    Bytes again(16);
    EncodeResponseHeader(h, again.data());
    EXPECT_EQ(again, in);
}

TEST(FrameHeader, FixedFrames)
{
    // The ack is a length of 4 followed by one zero word; the keep-alive is only its length of 2.
    EXPECT_EQ(Bytes(AckFrame.begin(), AckFrame.end()), (Bytes{0x00, 0x04, 0x00, 0x00}));
    EXPECT_EQ(Bytes(KeepAliveFrame.begin(), KeepAliveFrame.end()), (Bytes{0x00, 0x02}));
}

TEST(FrameHeader, FrameViewStopsAtTheFrameOrTheBuffer)
{
    // A little-endian 20 in the first two bytes: read in host order, it bounds the view at 20 of
    // the 64 bytes.
    Bytes buffer(64, 0xEE);
    buffer[0] = 20;  // host order: 20 bytes
    buffer[1] = 0;
    EXPECT_EQ(FrameView(buffer, LengthOrder::Host).size(), 20u);
    // Read in wire order, the same bytes give 0x1400 = 5120, so the view falls back to the
    // buffer's 64 bytes, as it also does for 0xFFFF.
    EXPECT_EQ(FrameView(buffer, LengthOrder::Wire).size(), 64u) << "0x1400 is longer than the buffer";
    buffer[0] = 0xFF;
    buffer[1] = 0xFF;
    EXPECT_EQ(FrameView(buffer, LengthOrder::Host).size(), 64u);
    // A single byte cannot hold the length, so the view is empty.
    EXPECT_EQ(FrameView(std::span(buffer.data(), 1), LengthOrder::Host).size(), 0u);
}

TEST(FrameHeader, AckIsDueOnlyAtMultiplesOf8192WithMoreToCome)
{
    struct Case {
        size_t received, length;
        bool due;
    };
    // An ack is due only when received is a nonzero multiple of 8192 below the frame length: 8192
    // of 20000 is due, 8192 of 8192 is not, and 0 never is.
    const Case cases[] = {
        {8192, 20000, true}, {16384, 20000, true},  {8191, 20000, false}, {8193, 20000, false},
        {8192, 8192, false}, {16384, 16384, false}, {0, 20000, false},    {2, 65535, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AckDue(c.received, c.length), c.due) << c.received << " of " << c.length;
}

TEST(Codes, CatalogueValues)
{
    // Each code's number is fixed here, so a renumbered constant fails the test.
    const std::pair<uint16_t, uint16_t> codes[] = {
        {REQ_LOGIN, 1},
        {REQ_LOGOUT, 2},
        {REQ_OPEN_TABLE, 3},
        {REQ_CLOSE_TABLE, 4},
        {REQ_CREATE_TABLE, 5},
        {REQ_DROP_TABLE, 6},
        {REQ_GO_TOP, 7},
        {REQ_GO_BOTTOM, 8},
        {REQ_UPDATE_RECORD, 9},
        {REQ_SKIP, 10},
        {REQ_LOCK, 11},
        {REQ_UNLOCK, 12},
        {REQ_REC_COUNT, 13},
        {REQ_GO_TO, 14},
        {REQ_SET_DELETED, 15},
        {REQ_CREATE_ORDER, 17},
        {REQ_DROP_ORDER, 18},
        {REQ_SET_ORDER, 19},
        {REQ_SEEK, 20},
        {REQ_TABLE_EXISTS, 21},
        {REQ_PACK, 22},
        {REQ_ZAP, 23},
        {REQ_RENAME_TABLE, 27},
        {REQ_SET_FILTER, 29},
        {REQ_WRITE_MEMO, 31},
        {REQ_READ_MEMO, 32},
        {REQ_APPEND, 42},
        {REQ_LOCK_LIST, 43},
        {REQ_REC_STATUS, 45},
        {REQ_INDEX_EXISTS, 48},
        {REQ_KEY_COLUMN_DONE, 56},
        {REQ_KEY_NO, 58},
        {REQ_KEY_COUNT, 67},
        {REQ_ORDER_KEY_VALUE, 84},
        {REQ_KEY_GO_TO, 87},
        {REQ_LOCK_OWNER, 94},
        {REQ_SCOPE_ITEMS, 251},
        {REQ_HELLO, 999},
        {RSP_END_OF_DATA, 1007},
        {RSP_SKIP_DONE, 1010},
        {RSP_MEMO_SET, 1031},
    };
    for (const auto& [code, value] : codes)
        EXPECT_EQ(code, value);
}

}  // namespace
}  // namespace kel
