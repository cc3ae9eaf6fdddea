// Registration of KELNTX and KELCDX, their slot tables, the method entry and the
// methods that concern the driver and the area record.
#include "client/drivers/client_area.h"
#include "client/drivers/method_table.h"
#include "client/drivers/ruzivare.h"
#include "client/session/session_state.h"
#include "client/timer/client_lock.h"
#include "platform/runtime/db/areas.h"
#include "platform/runtime/db/base.h"
#include "platform/runtime/extend.h"
#include "platform/runtime/stdfuncs.h"
#include "platform/runtime/symbols.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace rt::db;
using rt::ErrorObject;
using rt::Item;
using rt::kMethodSlots;

namespace {

// The slots the client fills itself, by the line's slot numbers: goBottom, goTop,
// skip, addField, getValue, getVarLen, close, create, open, release, the forwarding
// methods, fieldInfo, newarea, structSize, sysName, the order and scope methods,
// init and exit.
#if KEL_RT_SLOTS == 100
const std::set<uint16_t> kOwnSlots{0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                                   21, 22, 23, 24, 25, 26, 27, 28, 29, 31, 32, 33, 34, 35, 36, 38, 39, 40, 41, 42, 43,
                                   45, 46, 47, 48, 60, 61, 62, 63, 64, 65, 66, 67, 68, 71, 72, 74, 77, 78, 79, 93, 94};
// The one slot in which the KELNTX and KELCDX tables differ, as the first test checks; every other
// slot is shared by the two drivers.
constexpr uint16_t kNewAreaSlot = 38;
const std::set<uint16_t> kLockSlots{30, 37, 83, 84, 85};  // recInfo, info, rawlock, lock, unlock
#else
const std::set<uint16_t> kOwnSlots{0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                                   20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 31, 32, 33, 34, 35, 37, 38, 39, 40, 41,
                                   42, 44, 45, 46, 47, 59, 60, 61, 62, 63, 64, 65, 66, 67, 70, 71, 73, 76, 77};
// The same newarea role at this line's slot position; the sets in this branch are read against
// kMethodSlots for this build.
constexpr uint16_t kNewAreaSlot = 37;
const std::set<uint16_t> kLockSlots{30, 36, 81, 82, 83};  // recInfo, info, rawlock, lock, unlock
#endif
// The relation slots (childEnd to setRel) and clearFilter, clearLocate, filterText,
// setFilter and setLocate.
const std::set<uint16_t> kFilterRelationSlots{kSlot_childEnd,   kSlot_childStart, kSlot_childSync,   kSlot_syncChildren,
                                              kSlot_clearRel,   kSlot_forceRel,   kSlot_relArea,     kSlot_relEval,
                                              kSlot_relText,    kSlot_setRel,     kSlot_clearFilter, kSlot_clearLocate,
                                              kSlot_filterText, kSlot_setFilter,  kSlot_setLocate};

// Pack, zap and the table methods that take the driver: drop, exists, and in the newer
// line rename and rddInfo.
#if KEL_RT_SLOTS == 100
const std::set<uint16_t> kTableOpSlots{kSlot_pack, kSlot_zap, kSlot_drop, kSlot_exists, kSlot_rename, kSlot_rddInfo};
#else
const std::set<uint16_t> kTableOpSlots{kSlot_pack, kSlot_zap, kSlot_drop, kSlot_exists};
#endif

// A function-local static, so the captureless error handler set in SetUp can reach it; SetUp
// clears it before each test.
std::vector<ErrorObject>& Errors()
{
    static std::vector<ErrorObject> e;
    return e;
}

// Each test starts with no open areas, a reset database and module registry, errors collected
// rather than raised, the client lock initialised, and both driver ids at kNoDriverId, so a test
// can see which calls set them.
class Drivers : public testing::Test {
protected:
    void SetUp() override
    {
        closeAllAreas();
        resetDb();
        rt::resetModules();
        Errors().clear();
        // Answering kAnswerDefault lets a failing method return kFailure to the test instead of
        // stopping it, while the error is still recorded.
        rt::setErrorHandler([](ErrorObject& e) {
            Errors().push_back(e);
            return rt::kAnswerDefault;
        });
        // The registry was reset above, so the runtime modules and the client module are
        // registered again for every test.
        rt::registerRuntimeModules();
        rt::registerModule(kel::RuzivareModule());
        kel::ClientLockInit();
        kel::NtxDriverId() = kel::kNoDriverId;
        kel::CdxDriverId() = kel::kNoDriverId;
    }
    void TearDown() override
    {
        closeAllAreas();
        resetDb();
        rt::setErrorHandler({});
    }

    // ASSERT inside a void helper only returns from the helper, so a failed registration is
    // reported but the test body still runs on.
    static void RegisterBoth()
    {
        ASSERT_EQ(registerDriver("KELNTX"), kSuccess);
        ASSERT_EQ(registerDriver("KELCDX"), kSuccess);
    }
    // findDriver's result is dereferenced, so this needs RegisterBoth first; the area is placed
    // only if areaNew gave one, and a null return is left for the caller to assert on.
    static Area* NewArea(const char* driver, uint16_t n)
    {
        Area* a = areaNew(findDriver(driver)->id, n);
        if (a)
            areaPlace(a);
        return a;
    }
    static void AddField(Area* a, const char* name, uint16_t type)
    {
        // A field of length 10 with the remaining numbers zero.
        FieldInfo f{name, type, 0, 10, 0, 0};
        ASSERT_EQ(a->table->addField(a, &f), kSuccess);
    }
};

// Every slot must be filled; the client's own, table-op, lock and filter/relation slots must
// differ from the base table and all others must be the base's; the two drivers then share each
// slot except newarea.
TEST_F(Drivers, TablesHoldTheBaseSaveTheClientsOwnSlots)
{
    RegisterBoth();
    const MethodTable& base = baseTable();
    for (const char* name : {"KELNTX", "KELCDX"}) {
        const Driver* d = findDriver(name);
        for (uint16_t s = 0; s < kMethodSlots; ++s) {
            SCOPED_TRACE(std::string(name) + " slot " + std::to_string(s));
            EXPECT_NE(slotAt(d->table, s), nullptr);
            if (kOwnSlots.count(s) || kTableOpSlots.count(s) || kLockSlots.count(s) || kFilterRelationSlots.count(s))
                EXPECT_NE(slotAt(d->table, s), slotAt(base, s));
            else
                EXPECT_EQ(slotAt(d->table, s), slotAt(base, s));
            // The shared super table holds the base for both drivers.
            EXPECT_EQ(slotAt(kel::SuperTable(), s), slotAt(base, s));
        }
    }
    const Driver* ntx = findDriver("KELNTX");
    const Driver* cdx = findDriver("KELCDX");
    for (uint16_t s = 0; s < kMethodSlots; ++s) {
        if (s != kNewAreaSlot) {
            EXPECT_EQ(slotAt(ntx->table, s), slotAt(cdx->table, s)) << "slot " << s;
        }
    }
    EXPECT_NE(slotAt(ntx->table, kNewAreaSlot), slotAt(cdx->table, kNewAreaSlot));
}

// The table function takes a count pointer, a table pointer, an unused item and the driver id; it
// fills the whole table from the client's own table and the base.
TEST_F(Drivers, TableFunctionReadsCountAndTablePointers)
{
    MethodTable table{};
    uint16_t count = 0;
    std::vector<Item> full{Item::pointer(&count), Item::pointer(&table), Item(), Item::integer(7)};
    EXPECT_EQ(rt::call(kel::KELNTX_GETFUNCTABLE, full).asLong(), 0);
    EXPECT_EQ(count, kMethodSlots);
    EXPECT_EQ(table.sysName, kel::NtxOwnTable().sysName);

    // With no count pointer the table is still filled: fieldInfo comes from the CDX table and
    // evalBlock, not a client slot, from the base.
    MethodTable noCount{};
    std::vector<Item> withoutCount{Item(), Item::pointer(&noCount), Item(), Item::integer(8)};
    EXPECT_EQ(rt::call(kel::KELCDX_GETFUNCTABLE, withoutCount).asLong(), 0);
    EXPECT_EQ(noCount.fieldInfo, kel::CdxOwnTable().fieldInfo);
    EXPECT_EQ(noCount.evalBlock, baseTable().evalBlock);

    uint16_t untouched = 0;
    std::vector<Item> noTable{Item::pointer(&untouched), Item(), Item(), Item::integer(9)};
    // Without a table pointer the call returns 1 and leaves the count alone.
    EXPECT_EQ(rt::call(kel::KELNTX_GETFUNCTABLE, noTable).asLong(), 1);
    EXPECT_EQ(untouched, 0);
#if KEL_RT_SLOTS == 100
    // The failed call passed 9, yet the NTX id is still the 7 of the first call; the CDX call set
    // 8.
    EXPECT_EQ(kel::NtxDriverId(), 7) << "a failed call keeps the id";
    EXPECT_EQ(kel::CdxDriverId(), 8);
#else
    // In this line none of the three calls sets the NTX driver id.
    EXPECT_EQ(kel::NtxDriverId(), kel::kNoDriverId);
#endif
}

TEST_F(Drivers, AreasNameTheirDriverAndHaveTheClientRecordSize)
{
    RegisterBoth();
    Area* ntx = NewArea("KELNTX", 1);
    Area* cdx = NewArea("KELCDX", 2);
    ASSERT_TRUE(ntx && cdx);
    // Filled beforehand so that a sysName writing nothing, or leaving old bytes behind its
    // terminator, fails the comparison.
    char name[kNameSize] = "xxxxxxxxxx";
    ASSERT_EQ(ntx->table->sysName(ntx, name), kSuccess);
    EXPECT_STREQ(name, "KELNTX");
    ASSERT_EQ(cdx->table->sysName(cdx, name), kSuccess);
    EXPECT_STREQ(name, "KELCDX");
    EXPECT_EQ(kel::AsClient(ntx)->isCdx, 0);
    EXPECT_EQ(kel::AsClient(cdx)->isCdx, 1);
    uint16_t size = 0;
    ASSERT_EQ(ntx->table->structSize(ntx, &size), kSuccess);
    // structSize reports the client's own area record, not the base Area.
    EXPECT_EQ(size, sizeof(kel::ClientArea));
}

// Indexes are 1-based: with four fields, 0 and 5 are out of range, fail, raise no error and leave
// the value untouched; integer, double and numeric fields all report type N.
TEST_F(Drivers, FieldInfoReportsNumericKindsAsNAndBoundsTheIndex)
{
    RegisterBoth();
    Area* a = NewArea("KELCDX", 1);
    ASSERT_TRUE(a);
    AddField(a, "NAME", kFieldString);
    AddField(a, "COUNT", kFieldInteger);
    AddField(a, "PRICE", kFieldDouble);
    AddField(a, "TOTAL", kFieldNumeric);
    struct Case {
        uint16_t index;
        uint16_t code;
        Result result;
        const char* value;
    } cases[] = {
        {1, kFieldInfoType, kSuccess, "C"}, {2, kFieldInfoType, kSuccess, "N"},     {3, kFieldInfoType, kSuccess, "N"},
        {4, kFieldInfoType, kSuccess, "N"}, {2, kFieldInfoName, kSuccess, "COUNT"}, {0, kFieldInfoType, kFailure, "-"},
        {5, kFieldInfoType, kFailure, "-"},
    };
    for (const Case& c : cases) {
        // Reset to "-" each time, so a failing call is seen to have written nothing.
        Item v = Item::text("-");
        EXPECT_EQ(a->table->fieldInfo(a, c.index, c.code, &v), c.result) << c.index << "/" << c.code;
        EXPECT_EQ(v.asText(), c.value) << c.index << "/" << c.code;
    }
    EXPECT_TRUE(Errors().empty());
}

// Seven methods the base does not support: each must fail and raise exactly one kGenUnsupported
// error whose subsystem is the driver's name, not a generic one.
TEST_F(Drivers, ForwardsTheBaseDoesNotSupportFailWithTheDriversName)
{
    RegisterBoth();
    for (const char* driver : {"KELNTX", "KELCDX"}) {
        Area* a = NewArea(driver, 1);
        ASSERT_TRUE(a);
        Item scope;
        int32_t recNo = 0;
        bool keep = false;
        uint8_t* rec = nullptr;
        FieldInfo fi{"X", kFieldString, 0, 1, 0, 0};
        SortInfo sort{};
        const Result results[] = {
            a->table->sort(a, &sort),          a->table->countScope(a, &scope, &recNo),
            a->table->skipScope(a, &scope, 1), a->table->fieldDisplay(a, &fi),
            a->table->getRec(a, &rec),         a->table->putRec(a, nullptr),
            a->table->packRec(a, 1, &keep),
        };
        for (Result r : results)
            EXPECT_EQ(r, kFailure);
        ASSERT_EQ(Errors().size(), std::size(results));
        for (const ErrorObject& e : Errors()) {
            EXPECT_EQ(e.genCode, rt::kGenUnsupported);
            EXPECT_EQ(e.subsystem, driver);
        }
        Errors().clear();
        // Errors are cleared and areas closed so the next driver starts from none and can take
        // area 1 again.
        closeAllAreas();
    }
}

// The forceRel of the area's table as a probe: the method entry holds the
// ClientLock around the body, and the body resolves a pending relation first.
uint32_t g_depthInForceRel = 0;
// Records the lock depth seen inside forceRel and clears relPending as a resolved relation would.
Result ProbeForceRel(Area* a)
{
    g_depthInForceRel = kel::Session().clientLock.lockDepth;
    kel::AsClient(a)->relPending = 0;
    return kSuccess;
}

TEST_F(Drivers, EntryHoldsTheClientLockAndPendingRelationResolvesFirst)
{
    RegisterBoth();
    Area* a = NewArea("KELNTX", 1);
    ASSERT_TRUE(a);
    // A copy of the area's table with only forceRel swapped, so dbEval still runs through the
    // client's method entry but reaches the probe through a->table.
    MethodTable probe = *a->table;
    probe.forceRel = ProbeForceRel;
    a->table = &probe;
    Item block = Item::block([](std::span<Item>) { return Item(); });
    EvalInfo eval{};
    eval.block = &block;

    g_depthInForceRel = 0;
    kel::AsClient(a)->relPending = 1;
    // A pending relation makes the entry call forceRel first, with the ClientLock held once (depth
    // 1), and the lock is released again afterwards (depth 0).
    probe.dbEval(a, &eval);
    EXPECT_EQ(g_depthInForceRel, 1u);
    EXPECT_EQ(kel::AsClient(a)->relPending, 0);
    EXPECT_EQ(kel::Session().clientLock.lockDepth, 0u);

    g_depthInForceRel = 0;
    probe.dbEval(a, &eval);
    EXPECT_EQ(g_depthInForceRel, 0u) << "no relation waits: forceRel is not called";
    // The real table is put back before the local copy goes out of scope, since TearDown closes
    // the area.
    a->table = &findDriver("KELNTX")->table;
}

#if KEL_RT_SLOTS == 100
// init and exit of KELCDX: exit resets the CDX id to kNoDriverId and leaves the NTX id as it was.
TEST_F(Drivers, ExitForgetsOnlyItsOwnDriverId)
{
    RegisterBoth();
    Driver* ntx = findDriver("KELNTX");
    Driver* cdx = findDriver("KELCDX");
    EXPECT_EQ(kel::NtxDriverId(), ntx->id);
    EXPECT_EQ(kel::CdxDriverId(), cdx->id);
    EXPECT_EQ(cdx->table.init(cdx), kSuccess);
    EXPECT_EQ(cdx->table.exit(cdx), kSuccess);
    EXPECT_EQ(kel::CdxDriverId(), kel::kNoDriverId);
    EXPECT_EQ(kel::NtxDriverId(), ntx->id);
}
#endif

}  // namespace
