/*
 * Checks FrameWriter. Built on a buffer and a request or response header, it accepts the frame
 * only if its length is at least the 16 header bytes and fits the buffer; it then zeroes the
 * frame's bytes and writes the header. Its field writers write at an offset only when the whole
 * field lies inside the frame, and a refused writer writes nothing at all.
 */
#include "wire/codes.h"
#include "wire/frame_writer.h"

#include <gtest/gtest.h>

#include <vector>

namespace kel {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(FrameWriter, ZeroesTheFrameWritesTheHeaderAndLeavesTheRestOfTheBuffer)
{
    // A frame of 20 in a 24-byte buffer: bytes 0 to 19 are zeroed or hold the header, and bytes 20
    // to 23 keep 0xCC. U16 at 16 writes EF BE, param1 lands at offset 10 low byte first, and the
    // default area index comes out as FF FF.
    Bytes buffer(24, 0xCC);
    RequestHeader h;
    h.frameLength = 20;
    h.requestCode = REQ_SKIP;
    h.clientId = 7;
    h.param1 = 0x0102;
    FrameWriter w(buffer, h);
    ASSERT_TRUE(w);
    EXPECT_EQ(w.Length(), 20u);
    w.U16(16, 0xBEEF);
    EXPECT_EQ(buffer, (Bytes{0x00, 0x14, 0x0A, 0x00, 0x07, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x02, 0x01,
                             0x00, 0x00, 0x00, 0x00, 0xEF, 0xBE, 0x00, 0x00, 0xCC, 0xCC, 0xCC, 0xCC}));

    ResponseHeader r;
    r.frameLength = 16;
    r.responseCode = REQ_SKIP;
    r.responseFlags = ResponseFlags::Done;
    // A response header with the Done flag puts 0x0001 at offset 8 and leaves zero in every word
    // not set.
    ASSERT_TRUE(FrameWriter(buffer, r));
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 16),
              (Bytes{0x00, 0x10, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
}

TEST(FrameWriter, RefusesAFrameTheBufferCannotHoldOrShorterThanAHeader)
{
    // 17 exceeds the 16-byte buffer, while 15 and 0 fall short of a header. The buffer must stay
    // untouched, even after the field writes.
    for (uint16_t length : {uint16_t(17), uint16_t(15), uint16_t(0)}) {
        Bytes buffer(16, 0xCC);
        RequestHeader h;
        h.frameLength = length;
        FrameWriter w(buffer, h);
        EXPECT_FALSE(w) << length;
        EXPECT_EQ(buffer, Bytes(16, 0xCC)) << "nothing written for length " << length;
        w.U8(0, 1);
        w.Text(0, "x");
        EXPECT_EQ(buffer, Bytes(16, 0xCC));
    }
}

TEST(FrameWriter, FieldsPastTheFrameEndAreNotWritten)
{
    Bytes buffer(32, 0xCC);
    RequestHeader h;
    h.frameLength = 20;
    FrameWriter w(buffer, h);
    ASSERT_TRUE(w);
    // Each of these writes would touch byte 20 or beyond: U16 at 19, U32 at 17, the text whose NUL
    // would land on 20, and three bytes from 18.
    w.U16(19, 0xFFFF);
    w.U32(17, 0xFFFFFFFF);
    w.Text(17, "abc");  // its NUL would stand at 20
    w.Bytes(18, Bytes{1, 2, 3});
    EXPECT_TRUE(w.Field(20, 1).empty());
    // An offset of SIZE_MAX must not wrap around into an accepted field, while 16 plus 4 fits
    // exactly.
    EXPECT_TRUE(w.Field(SIZE_MAX, 2).empty());
    EXPECT_EQ(w.Field(16, 4).size(), 4u);
    // Bytes 16 to 19 hold the constructor's zeroes, and the rest of the buffer keeps its 0xCC.
    EXPECT_EQ(Bytes(buffer.begin() + 16, buffer.end()),
              (Bytes{0, 0, 0, 0, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC}));
    // abc and its NUL fill bytes 16 to 19, then U8 at 19 overwrites the NUL; byte 20 stays 0xCC.
    w.Text(16, "abc");
    w.U8(19, 0x7F);
    EXPECT_EQ(Bytes(buffer.begin() + 16, buffer.begin() + 21), (Bytes{'a', 'b', 'c', 0x7F, 0xCC}));
}

}  // namespace
}  // namespace kel
