/*
 * Checks KELLOGERR, which turns a log-in result number into a raised error, a message box or
 * nothing, depending on its second argument. Each test registers the client module and fills the
 * session's 251-byte log-in error buffer with "kept", so that results 20 and 22, which echo the
 * server's text, can be told apart from the fixed texts. Mode 0, or no mode at all, raises one
 * error built from the table row. Mode 2 raises nothing and shows nothing. Any other mode shows
 * the box text, which is captured from stderr.
 */
#include "client_fixture.h"

#include "client/login/login_results.h"
#include "client/startup/client_module.h"
#include "platform/win32/msgbox.h"

#include <cstring>
#include <map>

using namespace clienttest;
using kel::Session;

namespace {

// One row of the result table: the fields a raised error must carry, and the text the box shows
// after its fixed prefix.
struct Expected {
    const char* subsystem;
    uint16_t subCode;
    const char* description;
    const char* boxText;
};

// Results -1 to 22 by the log-in result table; "kept" stands for the server's text.
const std::map<int, Expected> kResults = {
    {-1, {"KEL", 0, "Invalid ERROR info", ""}},
    {0, {"KEL", 0, "Invalid ERROR info", ""}},
    {1, {"KEL", 1252, "Out of memory  (Communication buffers) ", "Communication buffers"}},
    {2,
     {"NET", 1303, "Unable to connect to Kelvaran  (Unable to initialize communication environment) ",
      "Unable to initialize communication environment"}},
    {3, {"NET", 1303, "Unable to connect to Kelvaran  (Bad address?) ", "Bad address?"}},
    {4, {"KEL", 1251, "Invalid parameters  (User name too long) ", "User name too long"}},
    {5,
     {"KEL", 1254, "General error  (Unable to login - Invalid user/password?) ",
      "Unable to login - Invalid user/password?"}},
    {6,
     {"KEL", 1254, "General error  (KELVARAN client & server incompatibility) ",
      "KELVARAN client & server incompatibility"}},
    {7, {"KEL", 0, "Invalid ERROR info", ""}},
    {8, {"KEL", 1254, "General error  (Kelvaran server general error) ", "Kelvaran server general error"}},
    {9,
     {"KEL", 1254, "General error  (Incompatible kelqb(w).lib version linked) ",
      "Incompatible kelqb(w).lib version linked"}},
    {10, {"KEL", 1254, "General error  (Unable to set transaction mode) ", "Unable to set transaction mode"}},
    {11, {"KEL", 1254, "General error  (Invalid KELDRV.DLL version) ", "Invalid KELDRV.DLL version"}},
    {12, {"KEL", 0, "Invalid ERROR info", ""}},
    {13, {"KEL", 0, "Invalid ERROR info", ""}},
    {14, {"KEL", 0, "Invalid ERROR info", ""}},
    {15, {"KEL", 1254, "General error  (Cancelled at user request) ", "Cancelled at user request"}},
    {16, {"KEL", 1254, "General error  (Kelconed.exe failed to start) ", "Kelconed.exe failed to start"}},
    {17,
     {"KEL", 1254, "General error  (Unable to login - invalid application/global password) ",
      "Unable to login - invalid application/global password"}},
    {18,
     {"KEL", 1254, "General error  (Server maintenance - connection forbidden) ",
      "Server maintenance - connection forbidden"}},
    {19, {"KEL", 1254, "General error  (Communication error) ", "Communication error"}},
    {20, {"SRV", 1401, "Server Error (kept) ", "kept"}},
    {21,
     {"KEL", 1254, "General error  (Unable to login - OS user not defined in Kelvaran server) ",
      "Unable to login - OS user not defined in Kelvaran server"}},
    {22, {"OS", 1500, "OS login failure (kept) ", "kept"}},
};

class LoginResultsTest : public ClientTest {
protected:
    void SetUp() override
    {
        ClientTest::SetUp();
        rt::resetModules();
        rt::registerModule(kel::ClientModule());
        // Results 20 and 22 copy this buffer's text into both their description and their box
        // text.
        Session().loginErrorText = kel::RuntimeBlock<char>::Allocate(251);
        std::strcpy(Session().loginErrorText.get(), "kept");
    }
    void TearDown() override
    {
        rt::resetModules();
        ClientTest::TearDown();
    }
    // KELLOGERR with the given arguments; what it raised, showed and returned.
    rt::Item LogErr(std::vector<rt::Item> args)
    {
        // Cleared before every call, so that errors_ holds only what this call raised.
        errors_.clear();
        // The box's text is read back from stderr, so an empty capture means that no box was
        // shown.
        testing::internal::CaptureStderr();
        rt::Item r = rt::call(rt::findFunction("KELLOGERR"), args);
        box_ = testing::internal::GetCapturedStderr();
        return r;
    }
    std::string box_;
};

// For each row, mode 0 raises exactly one error with generic code 0 and flags 0 and shows nothing,
// mode 1 shows the box and raises nothing, and mode 2 does neither; every call returns nil.
TEST_F(LoginResultsTest, EveryResultInEveryMode)
{
    for (const auto& [result, e] : kResults) {
        SCOPED_TRACE(result);
        EXPECT_TRUE(LogErr({rt::Item::integer(result), rt::Item::integer(0)}).isNil());
        ASSERT_EQ(errors_.size(), 1u);
        EXPECT_EQ(errors_[0].subsystem, e.subsystem);
        EXPECT_EQ(errors_[0].subCode, e.subCode);
        EXPECT_EQ(errors_[0].genCode, 0);
        EXPECT_EQ(errors_[0].flags, 0);
        EXPECT_EQ(errors_[0].description, e.description);
        EXPECT_EQ(errors_[0].operation, "KelLogErr");
        EXPECT_TRUE(box_.empty());

        EXPECT_TRUE(LogErr({rt::Item::integer(result), rt::Item::integer(1)}).isNil());
        EXPECT_TRUE(errors_.empty());
        EXPECT_EQ(box_, std::string("Kelvaran login error: ") + e.boxText + "\n");

        EXPECT_TRUE(LogErr({rt::Item::integer(result), rt::Item::integer(2)}).isNil());
        EXPECT_TRUE(errors_.empty());
        EXPECT_TRUE(box_.empty());
    }
}

TEST_F(LoginResultsTest, ArgumentsAndTheKeptServerText)
{
    // With no arguments the call behaves as result 0 in mode 0.
    LogErr({});  // no result: 0, raised
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_EQ(errors_[0].description, "Invalid ERROR info");
    EXPECT_EQ(errors_[0].operation, "KelLogErr");

    // With three arguments the second is not taken as the mode, so result 3 is raised as in mode 0
    // and no box appears.
    LogErr({rt::Item::integer(3), rt::Item::integer(1), rt::Item::integer(0)});  // mode only from two
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_EQ(errors_[0].description, "Unable to connect to Kelvaran  (Bad address?) ");
    EXPECT_TRUE(box_.empty());

    LogErr({rt::Item::integer(3), rt::Item::integer(7)});  // any other mode shows the box
    EXPECT_TRUE(errors_.empty());
    EXPECT_EQ(box_, "Kelvaran login error: Bad address?\n");

    // Mode 2 still makes the kept text the server text.
    std::strcpy(Session().loginErrorText.get(), "quota exceeded");
    // Although mode 2 neither raises nor shows anything, it still stores the kept text as the
    // session's server error text, which ServerTextKey then looks up.
    LogErr({rt::Item::integer(20), rt::Item::integer(2)});
    EXPECT_STREQ(kel::ErrorText(kel::ServerTextKey, Session().serverError).data(), "quota exceeded");

    // Without the buffer (after KELCLEAN) the text is empty: "Server Error" alone.
    Session().loginErrorText.reset();
    // Compared with row 20's "Server Error (kept) ", an empty text drops the parenthesised part
    // and the trailing blank altogether.
    LogErr({rt::Item::integer(20)});
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_EQ(errors_[0].description, "Server Error");
}

}  // namespace
