#include "client_fixture.h"

#include "client/drivers/client_area.h"
#include "client/drivers/method_entry.h"
#include "client/errors/raise.h"
#include "client/exchange/exec_cmd.h"
#include "client/session/disconnect.h"
#include "platform/runtime/db/areas.h"
#include "platform/runtime/extend.h"
#include "platform/runtime/line.h"
#include "platform/runtime/symbols.h"
#include "wire/codes.h"

#include <array>
#include <cstring>

using namespace clienttest;
using kel::Session;

namespace {

// A driver named like a client driver whose areas are ClientAreas; its close logs.
rt::db::MethodTable superTable;
// Area numbers in the order their close ran; SetUp empties it after the areas are placed.
std::vector<uint16_t> closed;

rt::db::Result Close(rt::db::Area* a)
{
    closed.push_back(a->areaNo);
    // Logs first, then runs the inherited close, so an area is recorded even if that close fails.
    return superTable.close(a);
}
rt::db::Result StructSize(rt::db::Area*, uint16_t* size)
{
    *size = uint16_t(sizeof(kel::ClientArea));
    return 0;
}
rt::db::Result SysName(rt::db::Area*, char* buffer)
{
    // The driver name; raised errors of an area take it as their subsystem.
    std::strcpy(buffer, "KELCDX");
    return 0;
}
void GetFuncTable()
{
    rt::db::MethodTable own{};
    own.close = Close;
    own.structSize = StructSize;
    own.sysName = SysName;
    // Fills superTable with the inherited methods, keeps the three above in place of its own, and
    // returns the result to the runtime.
    rt::retInt(rt::db::fillFuncTable(own, &superTable));
}
constexpr std::array<rt::Symbol, 1> kDriverSymbols{{{"KELCDX_GETFUNCTABLE", rt::kScopePublic, GetFuncTable}}};

// Areas 1, 2 and 5 of that driver in the AreaTable, all hot; 5 is in its own close.
template <class Base>
class AreaFixture : public Base {
protected:
    void SetUp() override
    {
        Base::SetUp();
        rt::db::resetDb();
        rt::resetModules();
        // The module is registered before registerDriver, so the driver's table function can be
        // found by name.
        rt::registerModule({"kelcdx", kDriverSymbols, uint16_t(rt::kPcodeVersion)});
        ASSERT_EQ(rt::db::registerDriver("KELCDX"), 0);
        const uint16_t id = rt::db::findDriver("KELCDX")->id;
        for (uint16_t n : {1, 2, 5}) {
            rt::db::Area* a = rt::db::areaNew(id, n);
            ASSERT_NE(a, nullptr);
            rt::db::areaPlace(a);
            area(n) = reinterpret_cast<kel::ClientArea*>(a);
            area(n)->areaFlags = kel::kAreaFlagHot;
        }
        // Area 5 counts as already closing, so the disconnect paths must not close it again.
        area(5)->areaState = kel::kAreaStateClosing;  // its own close led to the disconnect
        rt::db::selectArea(2);
        closed.clear();
    }
    void TearDown() override
    {
        rt::db::closeAllAreas();
        rt::db::resetDb();
        rt::resetModules();
        Base::TearDown();
    }
    // The session's table is 0-based, so area n lives in slot n - 1.
    static kel::ClientArea*& area(uint16_t n) { return Session().areaTable[n - 1u]; }
};

using ClientAreaTest = AreaFixture<ClientTest>;
using BusyAreaTest = AreaFixture<ConnectedTest>;

TEST_F(ClientAreaTest, LostFormDropsChangesAndClosesOnTheClientSide)
{
    kel::ClientArea* closing = area(5);
    kel::Disconnect(true);
    // Only the hot areas not already closing are closed, in number order.
    EXPECT_EQ(closed, (std::vector<uint16_t>{1, 2}));
    EXPECT_EQ(area(1), nullptr);
    EXPECT_EQ(area(2), nullptr);
    EXPECT_EQ(area(5), closing);
    EXPECT_EQ(closing->areaFlags & kel::kAreaFlagHot, 0u);
    EXPECT_EQ(rt::db::areaAt(1), nullptr);
    // Area 5 keeps its slot and its place in the runtime, but loses its hot flag.
    EXPECT_EQ(rt::db::areaAt(5), &closing->area);
    // Area 2 was selected in SetUp and stays selected, even though it is now closed.
    EXPECT_EQ(rt::db::currentAreaNo(), 2);
    EXPECT_TRUE(errors_.empty());
}

TEST_F(ClientAreaTest, OrdinaryFormWithoutAConnectionLeavesTheAreas)
{
    // ClientTest never connects, and with false nothing is torn down.
    kel::Disconnect(false);
    EXPECT_TRUE(closed.empty());
    EXPECT_NE(area(1), nullptr);
    EXPECT_EQ(area(1)->areaFlags, kel::kAreaFlagHot);
}

TEST_F(ClientAreaTest, ErrorsOfAnAreaCarryTheDriverName)
{
    // The handler answers break, and RaiseClientError passes that answer back.
    EXPECT_EQ(kel::RaiseClientError(area(1), 0, 1251, 107, 77), rt::kAnswerBreak);
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_EQ(errors_[0].subsystem, "KELCDX");
    EXPECT_EQ(errors_[0].description, "Invalid parameters  (Workarea number) ");
    EXPECT_EQ(errors_[0].operation, "KelLogin");
    EXPECT_EQ(errors_[0].severity, rt::kSevError);
    EXPECT_EQ(errors_[0].flags, 0);
}

// A method of an area whose exchange finds the connection lost, then uses its area
// again, as every method does after an exchange.
uint16_t seenAreaNo;
rt::db::Result ExchangeThenUseTheArea(rt::db::Area* a)
{
    // The request carries the area's 0-based index and nothing past the header.
    kel::PutRequestArgs(0, 0, 0, 0);
    const uint16_t r = kel::ExecCmd(kel::REQ_REC_COUNT, int16_t(a->areaNo - 1), uint16_t(kel::kHeaderSize));
    // Read after the exchange, to show the area's memory is still there when the method goes on.
    seenAreaNo = a->areaNo;
    return r;
}
rt::db::Result UseTheArea(rt::db::Area* a)
{
    seenAreaNo = a->areaNo;
    return 0;
}

TEST_F(BusyAreaTest, AreaWhoseMethodLosesTheConnectionLeavesTheSessionButStaysOpen)
{
    kel::ClientArea* busy = area(1);
    // The peer resets the socket, so the exchange inside the method fails.
    peer::Reset(peerFd_);
    EXPECT_NE(kel::kEntry<ExchangeThenUseTheArea>(&busy->area), 0);
    EXPECT_EQ(seenAreaNo, 1);
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_EQ(errors_[0].subCode, 1301);
    // Area 1 is running its method and area 5 is closing, so only area 2 is closed.
    EXPECT_EQ(closed, (std::vector<uint16_t>{2}));
    EXPECT_EQ(area(1), nullptr);
    // The session slot is cleared, but the runtime still holds the area until its own close.
    EXPECT_EQ(rt::db::areaAt(1), &busy->area);
    EXPECT_EQ(busy->methodDepth, 0u);
    // The later close goes through the logging driver close, adding 1 after 2.
    EXPECT_EQ(rt::db::closeArea(1), 0);  // its later close works, on the client side only
    EXPECT_EQ(closed, (std::vector<uint16_t>{2, 1}));
}

// The tear-down at the entry spares the area entered, but its method no longer runs: it
// fails with NET 1302, as every later method of that area does.
TEST_F(BusyAreaTest, KeepAliveLossHandedOverAtAMethodEntrySparesThatArea)
{
    kel::ClientArea* busy = area(2);
    // A loss reported by the keep-alive timer, to be passed on at the next method entry.
    Session().timer.connectionLossPending = 1;
    seenAreaNo = 0;
    EXPECT_NE(kel::kEntry<UseTheArea>(&busy->area), 0);
    // Still 0, so the method body never ran.
    EXPECT_EQ(seenAreaNo, 0);
    ASSERT_EQ(errors_.size(), 2u);
    // The keep-alive loss is raised first, then the area's own failure with 1302.
    EXPECT_EQ(errors_[0].operation, "KelSendKeepAlive");
    EXPECT_EQ(errors_[1].subCode, 1302);
    EXPECT_EQ(closed, (std::vector<uint16_t>{1}));
    EXPECT_EQ(rt::db::areaAt(2), &busy->area);
    EXPECT_EQ(Session().connected, 0);
    // A second entry also fails without running the method, as the connection is gone.
    EXPECT_NE(kel::kEntry<UseTheArea>(&busy->area), 0);
    EXPECT_EQ(seenAreaNo, 0);
}

}  // namespace
