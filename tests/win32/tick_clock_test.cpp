/*
 * Tests the replaceable sources behind GetTickCount and w32::time. GetTickCount adds an offset to
 * a tick source, either a fake counter or the real clock, and the sum wraps at 32 bits. TickSeam's
 * TearDown restores the real source and a zero offset after each test. The clock test installs a
 * fixed time and checks the UTC date gmtime gives for it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/win32/clock.h"
#include "platform/win32/tick.h"

using namespace w32;

namespace {

std::atomic<DWORD> fakeTick{0};
DWORD FakeTick() { return fakeTick; }

struct TickSeam : ::testing::Test {
    void TearDown() override
    {
        SetTickSource(nullptr);
        SetTickOffset(0);
    }
};

TEST_F(TickSeam, SourcePlusOffsetWrapsAt32Bits)
{
    SetTickSource(FakeTick);
    // The sum wraps: 10 + 0xFFFFFFF6 is 2^32, which becomes 0, and 0xFFFFFFF0 + 0xFFFFFFF0 =
    // 0x1FFFFFFE0 is kept as 0xFFFFFFE0.
    struct Case {
        DWORD source, offset, tick;
    } cases[] = {
        {1000, 0, 1000}, {1000, 5, 1005}, {10, 0xFFFFFFF6, 0}, {0xFFFFFFFF, 2, 1}, {0xFFFFFFF0, 0xFFFFFFF0, 0xFFFFFFE0},
    };
    for (const auto& c : cases) {
        fakeTick = c.source;
        SetTickOffset(c.offset);
        EXPECT_EQ(GetTickCount(), c.tick) << c.source << "+" << c.offset;
    }
}

TEST_F(TickSeam, OffsetMovesTheRealClockAcrossTheWrap)
{
    // Put the real tick 50 ms before the wrap; a later read has wrapped, and the
    // difference taken modulo 2^32 still counts the elapsed milliseconds.
    DWORD now = GetTickCount();
    // The offset makes the sum about 0u - 50 = 0xFFFFFFCE right now; unsigned arithmetic wraps the
    // subtraction instead of going negative.
    SetTickOffset(0u - now - 50);
    DWORD before = GetTickCount();
    EXPECT_GE(before, 0xFFFFFF00u);
    DWORD later = before;
    // Sleeps 1 ms at a time, at most 400 times, and stops at the first read smaller than before,
    // which shows the wrap happened.
    for (int i = 0; i < 400 && later >= before; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        later = GetTickCount();
    }
    EXPECT_LT(later, before);
    // The DWORD difference counts across the wrap: 0xFFFFFFCE to 0x00000005 gives 0x37, which is
    // 55 ms.
    EXPECT_LT(static_cast<DWORD>(later - before), 10000u);
}

TEST(ClockSeam, UtcDateOfTheTimeSource)
{
    // tm_year counts years since 1900 and tm_mon starts at 0, so month 11 is the last month of the
    // year.
    struct Case {
        std::time_t t;
        int year, month, day;
    } cases[] = {
        {1704067200, 124, 0, 1},    // 2024-01-01 00:00:00
        {1704067199, 123, 11, 31},  // one second earlier
        {951782400, 100, 1, 29},    // 2000-02-29
        {4102444799, 199, 11, 31},  // 2099-12-31 23:59:59
    };
    // Static so the lambda can read it without a capture.
    static std::time_t fixed;
    SetTimeSource([] { return fixed; });
    for (const auto& c : cases) {
        fixed = c.t;
        std::tm tm = gmtime(w32::time());
        EXPECT_EQ(tm.tm_year, c.year) << c.t;
        EXPECT_EQ(tm.tm_mon, c.month) << c.t;
        EXPECT_EQ(tm.tm_mday, c.day) << c.t;
    }
    SetTimeSource(nullptr);
    // With the source reset, w32::time reads the real clock, which must be later than the first
    // case's time.
    EXPECT_GT(w32::time(), 1704067200);
}

}  // namespace
