/*
 * Checks MessageBox. It prints "caption: text" as one line on stderr and answers IDOK. With the
 * failure switch on, it prints nothing and answers 0.
 */
#include "platform/win32/msgbox.h"

#include <gtest/gtest.h>

using namespace w32;

namespace {

TEST(MessageBox, WritesOneLineAndAnswersOk)
{
    struct Case {
        const char* text;
        const char* caption;
        const char* line;
    } cases[] = {
        {"Bad address?", "Kelvaran login error", "Kelvaran login error: Bad address?\n"},
        {"Error while starting timer thread.", "Kelvaran client message",
         "Kelvaran client message: Error while starting timer thread.\n"},
        {"", "Kelvaran login error", "Kelvaran login error: \n"},
        {"first\r\nsecond", "cap", "cap: first  second\n"},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStderr();
        // Each of \r and \n in the text becomes a blank, so "first\r\nsecond" still prints one
        // line; empty text still prints the caption and the colon.
        int answer = MessageBox(c.text, c.caption, MB_OK | MB_ICONWARNING | MB_TASKMODAL);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
        EXPECT_EQ(answer, IDOK);
    }
}

TEST(MessageBox, FailureSwitchShowsNothing)
{
    SetMessageBoxFails(true);
    ::testing::internal::CaptureStderr();
    int answer = MessageBox("Bad address?", "Kelvaran login error", MB_OK);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(answer, 0);
    // Switching it off again keeps the failure from reaching later tests.
    SetMessageBoxFails(false);
}

}  // namespace
