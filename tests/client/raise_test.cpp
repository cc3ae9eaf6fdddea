/*
 * Tests how RaiseClientError turns a kind, a subcode and two text keys into one error object, and
 * how SetNetErr reaches a NETERR function only when a registered module provides one. Raised
 * errors collect in the fixture's errors_, which each case clears first.
 */
#include "client_fixture.h"

#include "client/errors/raise.h"
#include "platform/runtime/line.h"
#include "platform/runtime/symbols.h"
#include "wire/errors.h"

#include <array>

using namespace clienttest;
using kel::Session;

namespace {

TEST_F(ClientTest, RaisedErrorObjects)
{
    kel::SetServerErrorText(Session().serverError, "table is locked");
    struct Case {
        int32_t kind;
        uint16_t subCode, operationKey, detailKey;
        const char* subsystem;
        const char* description;
        const char* operation;
    };
    // The kind picks the subsystem name. An unknown kind, or keys with no text, give "Invalid
    // ERROR info" and an empty operation. A nonzero detail key adds its text in parentheses, and
    // ServerTextKey takes the text set by SetServerErrorText above.
    const Case cases[] = {
        {0, 1251, 107, 77, "KEL", "Invalid parameters  (Workarea number) ", "KelLogin"},
        {2, 1301, 83, 0, "NET", "Network connection lost ", "ExecCmd"},
        {2, 1301, 388, 387, "NET", "Network connection lost  (Send) ", "KelSendKeepAlive"},
        {3, 1401, 81, kel::ServerTextKey, "SRV", "Server Error (table is locked) ", "ChkRspErr"},
        {4, 1500, 156, 0, "OS", "OS login failure", "KelLogErr"},
        {7, 1301, 0, 0, "INVALID", "Invalid ERROR info", ""},
        {1, 1006, 338, 403, "SQL", "Invalid ERROR info", ""},  // keys without a text
        {0, 1252, 332, 108, "KEL", "Out of memory  (Nie mog\xEA utworzy\xE6 pliku DEBUG) ", "Communication buffers"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        errors_.clear();
        EXPECT_EQ(kel::RaiseClientError(nullptr, c.kind, c.subCode, c.operationKey, c.detailKey), rt::kAnswerBreak);
        ASSERT_EQ(errors_.size(), 1u);
        const rt::ErrorObject& e = errors_[0];
        EXPECT_EQ(e.subsystem, c.subsystem);
        EXPECT_EQ(e.subCode, c.subCode);
        EXPECT_EQ(e.genCode, 0);
        EXPECT_EQ(e.flags, 0);
        EXPECT_EQ(e.severity, rt::kSevError);
        EXPECT_EQ(e.description, c.description);
        EXPECT_EQ(e.operation, c.operation);
    }
}

TEST_F(ClientTest, NoErrorObjectRaisesNothing)
{
    // When no error object can be made, the call answers 0xFFFF instead of kAnswerBreak and
    // records nothing.
    rt::failErrorNew(1);
    EXPECT_EQ(kel::RaiseClientError(nullptr, 2, 1301, 83, 84), 0xFFFF);
    EXPECT_TRUE(errors_.empty());
}

bool netErrFlag = false;
int netErrCalls = 0;
// Counts its calls and keeps its first parameter as a logical, so the test sees both whether it
// ran and with which value.
void NETERR()
{
    ++netErrCalls;
    netErrFlag = rt::parLogical(1);
}
constexpr std::array<rt::Symbol, 1> kNetErr{{{"NETERR", rt::kScopePublic, NETERR}}};

TEST_F(ClientTest, SetNetErrCallsNETERROnlyWhenTheProgramHasIt)
{
    rt::resetModules();
    kel::SetNetErr(true);
    EXPECT_EQ(netErrCalls, 0);
    rt::registerModule({"neterr", kNetErr, uint16_t(rt::kPcodeVersion)});
    kel::SetNetErr(true);
    EXPECT_EQ(netErrCalls, 1);
    EXPECT_TRUE(netErrFlag);
    kel::SetNetErr(false);
    EXPECT_EQ(netErrCalls, 2);
    EXPECT_FALSE(netErrFlag);
    EXPECT_TRUE(errors_.empty());
    rt::resetModules();
}

}  // namespace
