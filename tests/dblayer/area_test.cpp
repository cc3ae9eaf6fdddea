// Method tables, driver registration and inheritance, the area manager and the
// base work area, through the test driver MEMDRV.
#include "memdriver.h"

#include "platform/runtime/db/areas.h"
#include "platform/runtime/db/base.h"
#include "platform/runtime/expr/expr.h"
#include "platform/runtime/symbols.h"
#include "platform/runtime/vm.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>

using namespace rt;
using namespace rt::db;
using memdrv::errors;
using memdrv::fn;
using memdrv::knobs;

namespace {

// One expected MethodTable member: its byte offset, the slot it should sit in, and its name for
// the failure message.
struct SlotCase {
    size_t offset;
    uint16_t slot;
    const char* name;
};
// Builds a SlotCase from a member name, taking its offset with offsetof and its text with the #
// operator.
#define SLOT(name, n)                                                                                                  \
    SlotCase { offsetof(MethodTable, name), n, #name }

// Each test starts from a fresh runtime with MEMDRV registered and made default, and with an
// in-memory table cust of two records having the fields NAME and CITY.
class Db : public testing::Test {
protected:
    void SetUp() override
    {
        memdrv::freshRuntime();
        ASSERT_EQ(memdrv::registerMemDriver(), 0);
        // With MEMDRV as default, open can leave the driver argument nil.
        ASSERT_TRUE(setDefaultDriver("MEMDRV"));
        memdrv::makeTable("cust", {"NAME", "CITY"},
                          {{Item::text("ADAMS     "), Item::text("OSLO      ")},
                           {Item::text("BROWN     "), Item::text("ROME      ")}});
    }
    // Resetting again keeps the areas and drivers of one test out of the next.
    void TearDown() override { memdrv::freshRuntime(); }

    // Opens the table in a new area through DBUSEAREA and returns the current area, or nullptr
    // when the call returns anything but nil. The second argument, the driver name, is left nil.
    static Area* open(const char* table, const char* alias = "")
    {
        if (!fn("DBUSEAREA", {Item::logical(true), Item(), Item::text(table), Item::text(alias)}).isNil())
            return nullptr;
        return currentArea();
    }
};

}  // namespace

TEST(MethodTable, SlotsStandInTheOrderOfTheLine)
{
#if KEL_RT_SLOTS == 100
    // The 100-slot layout. The other layout lacks some members, so shared ones such as
    // setFieldExtent sit lower (33 here, 32 below).
    const SlotCase cases[] = {SLOT(bof, 0),
                              SLOT(found, 2),
                              SLOT(goBottom, 3),
                              SLOT(skipRaw, 10),
                              SLOT(addField, 11),
                              SLOT(createFields, 13),
                              SLOT(fieldDisplay, 17),
                              SLOT(fieldInfo, 18),
                              SLOT(flush, 20),
                              SLOT(getVarLen, 23),
                              SLOT(putRec, 26),
                              SLOT(recInfo, 30),
                              SLOT(recno, 31),
                              SLOT(recId, 32),
                              SLOT(setFieldExtent, 33),
                              SLOT(alias, 34),
                              SLOT(close, 35),
                              SLOT(info, 37),
                              SLOT(newarea, 38),
                              SLOT(release, 40),
                              SLOT(structSize, 41),
                              SLOT(sysName, 42),
                              SLOT(dbEval, 43),
                              SLOT(packRec, 45),
                              SLOT(zap, 49),
                              SLOT(childEnd, 50),
                              SLOT(childSync, 52),
                              SLOT(forceRel, 55),
                              SLOT(relText, 58),
                              SLOT(setRel, 59),
                              SLOT(orderListAdd, 60),
                              SLOT(orderListRebuild, 64),
                              SLOT(orderCondition, 65),
                              SLOT(orderInfo, 68),
                              SLOT(clearFilter, 69),
                              SLOT(countScope, 72),
                              SLOT(filterText, 73),
                              SLOT(setScope, 77),
                              SLOT(skipScope, 78),
                              SLOT(locate, 79),
                              SLOT(compile, 80),
                              SLOT(error, 81),
                              SLOT(evalBlock, 82),
                              SLOT(rawlock, 83),
                              SLOT(unlock, 85),
                              SLOT(closeMemFile, 86),
                              SLOT(writeDBHeader, 92),
                              SLOT(init, 93),
                              SLOT(exit, 94),
                              SLOT(drop, 95),
                              SLOT(exists, 96),
                              SLOT(rename, 97),
                              SLOT(rddInfo, 98),
                              SLOT(whoCares, 99)};
#else
    const SlotCase cases[] = {
        SLOT(bof, 0),           SLOT(found, 2),      SLOT(skipRaw, 10),        SLOT(fieldInfo, 18),
        SLOT(recInfo, 30),      SLOT(recno, 31),     SLOT(setFieldExtent, 32), SLOT(alias, 33),
        SLOT(close, 34),        SLOT(newarea, 37),   SLOT(structSize, 40),     SLOT(sysName, 41),
        SLOT(dbEval, 42),       SLOT(childEnd, 49),  SLOT(forceRel, 54),       SLOT(setRel, 58),
        SLOT(orderListAdd, 59), SLOT(orderInfo, 67), SLOT(clearFilter, 68),    SLOT(skipScope, 77),
        SLOT(compile, 78),      SLOT(error, 79),     SLOT(evalBlock, 80),      SLOT(rawlock, 81),
        SLOT(lock, 82),         SLOT(unlock, 83),    SLOT(closeMemFile, 84),   SLOT(writeDBHeader, 90),
        SLOT(init, 91),         SLOT(drop, 92),      SLOT(exists, 93),         SLOT(whoCares, 94)};
#endif
    // An offset equal to slot times sizeof(AnyMethod) means every member is one method-sized entry
    // with no gap. For example, with 8-byte entries, recno at slot 31 sits at byte 248.
    for (const SlotCase& c : cases) {
        EXPECT_EQ(c.offset, c.slot * sizeof(AnyMethod)) << c.name;
    }
    // The whole table holds 100 entries on the newer line and 95 otherwise.
    EXPECT_EQ(sizeof(MethodTable), (kNewerLine ? 100u : 95u) * sizeof(AnyMethod));
}

TEST_F(Db, RegistrationInheritsTheBaseAndKeepsOwnSlots)
{
    // A lookup with the lower-case name finds the driver registered as MEMDRV.
    Driver* d = findDriver("memdrv");
    ASSERT_NE(d, nullptr);
    // skip comes from the base table, while goTop is MEMDRV's own. The super table handed to the
    // driver matches the base in every slot.
    EXPECT_EQ(reinterpret_cast<AnyMethod>(d->table.skip), reinterpret_cast<AnyMethod>(baseTable().skip));
    EXPECT_NE(reinterpret_cast<AnyMethod>(d->table.goTop), reinterpret_cast<AnyMethod>(baseTable().goTop));
    for (uint16_t s = 0; s < kMethodSlots; ++s)
        EXPECT_EQ(slotAt(memdrv::memSuper(), s), slotAt(baseTable(), s)) << s;
    // Only the newer line passes the driver id and calls init.
    EXPECT_EQ(knobs().lastDriverIdParam, kNewerLine ? d->id : -1);
    EXPECT_EQ(knobs().initCalls, kNewerLine ? 1 : 0);
    // Registering a name already present answers 1, both directly and through RDDREGISTER.
    EXPECT_EQ(registerDriver("MEMDRV"), 1);
    EXPECT_EQ(fn("RDDREGISTER", {Item::text("MEMDRV"), Item::integer(1)}).asLong(), 1);
}

TEST_F(Db, ASecondDriverLeavesTheSharedSuperTableToTheBase)
{
    // MEMTWO registers with the same super table, which still matches the base slot by slot
    // afterwards. Both drivers end with identical tables but distinct ids.
    ASSERT_EQ(registerDriver("MEMTWO"), 0);
    Driver* one = findDriver("MEMDRV");
    Driver* two = findDriver("MEMTWO");
    EXPECT_NE(one->id, two->id);
    for (uint16_t s = 0; s < kMethodSlots; ++s) {
        EXPECT_EQ(slotAt(memdrv::memSuper(), s), slotAt(baseTable(), s)) << s;
        EXPECT_EQ(slotAt(one->table, s), slotAt(two->table, s)) << s;
    }
    // The second argument names the driver, so the area reports MEMTWO.
    fn("DBUSEAREA", {Item::logical(true), Item::text("memtwo"), Item::text("cust")});
    EXPECT_EQ(fn("DBINFO", {Item::integer(kInfoRddName)}).asText(), "MEMTWO");
}

TEST_F(Db, TheTableFunctionFillsWithoutACountPointer)
{
    MethodTable t{}, super{};
    uint16_t count = 0;
    // The arguments are the count pointer, the table, the super table and a driver id. With a
    // count pointer, the function stores kMethodSlots there.
    std::vector<Item> withCount{Item::pointer(&count), Item::pointer(&t), Item::pointer(&super), Item::integer(0)};
    EXPECT_EQ(callByName("MEMDRV_GETFUNCTABLE", withCount).asLong(), 0);
    EXPECT_EQ(count, kMethodSlots);
    MethodTable t2{};
    // A null count pointer is accepted, and the table is still filled.
    std::vector<Item> noCount{Item::pointer(nullptr), Item::pointer(&t2), Item::pointer(&super), Item::integer(0)};
    EXPECT_EQ(callByName("MEMDRV_GETFUNCTABLE", noCount).asLong(), 0);
    EXPECT_NE(t2.goTop, nullptr);
    // Without a table pointer the call answers 1.
    std::vector<Item> noTable{Item::pointer(&count), Item::pointer(nullptr)};
    EXPECT_EQ(callByName("MEMDRV_GETFUNCTABLE", noTable).asLong(), 1);
    // Inheriting from an unknown driver name answers 1.
    EXPECT_EQ(inherit(&t, nullptr, nullptr, "NOSUCH"), 1);
}

TEST(RegistrationDeathTest, ARefusedRegistrationStopsTheProgram)
{
    // The threadsafe style re-runs the test binary for the death test, so the runtime below is
    // built inside that child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // BADDRV is refused, and the runtime ends the process with code 1 and the message
    // Unrecoverable error 9004 on stderr.
    EXPECT_EXIT(
        {
            memdrv::freshRuntime();
            memdrv::registerMemDriver();
            fn("RDDREGISTER", {Item::text("BADDRV"), Item::integer(1)});
        },
        testing::ExitedWithCode(1), "Unrecoverable error 9004");
}

TEST_F(Db, AnAreaIsMadeWithTheDriversSizeNumberAndTable)
{
    // The first area takes number 1 and points at the driver's own table and id. Its alias is the
    // table name in upper case.
    Area* a = open("cust");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->areaNo, 1);
    EXPECT_EQ(a->table, &findDriver("MEMDRV")->table);
    EXPECT_EQ(a->rddId, findDriver("MEMDRV")->id);
    EXPECT_EQ(fn("ALIAS").asText(), "CUST");
    EXPECT_EQ(fn("FCOUNT").asLong(), 2);
    // Field numbers are 1-based. FIELDNAME past the last field gives empty text, and FIELDPOS
    // matches names in any case.
    EXPECT_EQ(fn("FIELDNAME", {Item::integer(2)}).asText(), "CITY");
    EXPECT_EQ(fn("FIELDPOS", {Item::text("city")}).asLong(), 2);
    EXPECT_EQ(fn("FIELDNAME", {Item::integer(3)}).asText(), "");
    // A second open of the same table under alias C2 goes to area 2 and becomes current. SELECT
    // with an alias returns that alias's area number.
    ASSERT_NE(open("cust", "C2"), nullptr);
    EXPECT_EQ(fn("SELECT").asLong(), 2);
    EXPECT_EQ(fn("SELECT", {Item::text("cust")}).asLong(), 1);
}

TEST_F(Db, AFailingNewareaIsReleasedAndNotPlaced)
{
    // When newarea fails, the log shows the area released, and USED reports no open area.
    knobs().failNewArea = true;
    EXPECT_EQ(open("cust"), nullptr);
    EXPECT_FALSE(fn("USED").asLogical());
    EXPECT_EQ(knobs().log, (std::vector<std::string>{"newarea-fail 1", "release 1"}));
}

TEST_F(Db, BadAndDuplicateAliasesFailTheOpen)
{
    ASSERT_NE(open("cust"), nullptr);
    struct Case {
        const char* alias;
        uint16_t gen, sub;
    };
    // A duplicate alias raises 18/1011. An alias that starts with a digit or holds a space raises
    // 17/1010. Each case opens into area 2 while area 1 keeps cust, and area 2 is left empty for
    // the next case.
    for (Case c : {Case{"cust", 18, 1011}, Case{"1X", 17, 1010}, Case{"A B", 17, 1010}}) {
        errors().clear();
        knobs().log.clear();
        EXPECT_EQ(open("cust", c.alias), nullptr) << c.alias;
        ASSERT_EQ(errors().size(), 1u) << c.alias;
        EXPECT_EQ(errors()[0].genCode, c.gen);
        EXPECT_EQ(errors()[0].subCode, c.sub);
        EXPECT_EQ(errors()[0].operation, c.alias);
        // The refused area is closed and released again.
        EXPECT_EQ(knobs().log, (std::vector<std::string>{"close 2", "release 2"}));
        EXPECT_EQ(areaAt(2), nullptr);
    }
}

TEST_F(Db, AnAreaWhoseCloseAnswers1IsNotReleased)
{
    ASSERT_NE(open("cust"), nullptr);
    // A close answer of 1 leaves the area in place: the log shows no release and USED stays true.
    // Closing again with 0 releases it.
    knobs().closeResult = 1;
    fn("DBCLOSEAREA");
    EXPECT_EQ(knobs().log, std::vector<std::string>{"close 1"});
    EXPECT_TRUE(fn("USED").asLogical());
    knobs().closeResult = 0;
    fn("DBCLOSEAREA");
    EXPECT_EQ(knobs().log, (std::vector<std::string>{"close 1", "close 1", "release 1"}));
    EXPECT_FALSE(fn("USED").asLogical());
}

TEST_F(Db, SelectingByNumberAliasAndDigits)
{
    ASSERT_NE(open("cust"), nullptr);
    ASSERT_NE(open("cust", "OTHER"), nullptr);
    // DBSELECTAREA takes an alias, a digit string read as an area number, or a number. Selecting
    // the unused area 7 is allowed.
    fn("DBSELECTAREA", {Item::text("cust")});
    EXPECT_EQ(currentAreaNo(), 1);
    fn("DBSELECTAREA", {Item::text("2")});
    EXPECT_EQ(currentAreaNo(), 2);
    fn("DBSELECTAREA", {Item::integer(7)});
    EXPECT_EQ(currentAreaNo(), 7);
    EXPECT_FALSE(fn("USED").asLogical());
    // An unknown alias raises 15/1002 and leaves area 7 current.
    fn("DBSELECTAREA", {Item::text("nosuch")});
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_EQ(errors()[0].genCode, 15);
    EXPECT_EQ(errors()[0].subCode, 1002);
    EXPECT_EQ(currentAreaNo(), 7);
    // DBCLOSEALL closes both areas even though the unused area 7 is current.
    fn("DBCLOSEALL");
    EXPECT_EQ(areaAt(1), nullptr);
    EXPECT_EQ(areaAt(2), nullptr);
}

TEST_F(Db, NetErrReturnsAndSetsTheFlag)
{
    EXPECT_FALSE(fn("NETERR").asLogical());
    // With an argument, NETERR sets the flag and here returns true, the value just set.
    EXPECT_TRUE(fn("NETERR", {Item::logical(true)}).asLogical());
    EXPECT_TRUE(netErr());
    EXPECT_EQ(open("nosuchtable"), nullptr);  // MEMDRV reports a missing table through NETERR()
    EXPECT_TRUE(fn("NETERR").asLogical());
    // A successful open clears the flag again.
    EXPECT_NE(open("cust"), nullptr);
    EXPECT_FALSE(fn("NETERR").asLogical());
}

TEST_F(Db, UnsupportedBaseOperationsRaise30ThroughTheArea)
{
    Area* a = open("cust");
    ASSERT_NE(a, nullptr);
    const MethodTable& t = *a->table;
    FieldInfo fi{};
    uint8_t* rec = nullptr;
    bool keep = false;
    SortInfo si{};
    Item scope;
    int32_t n = 0;
    // Each of these base methods answers 1 and raises one error of kGenUnsupported. The error
    // names the driver as subsystem and the method as operation.
    const std::pair<const char*, std::function<Result()>> cases[] = {
        {"fieldDisplay", [&] { return t.fieldDisplay(a, &fi); }},
        {"getRec", [&] { return t.getRec(a, &rec); }},
        {"putRec", [&] { return t.putRec(a, nullptr); }},
        {"packRec", [&] { return t.packRec(a, 1, &keep); }},
        {"sort", [&] { return t.sort(a, &si); }},
        {"countScope", [&] { return t.countScope(a, &scope, &n); }},
        {"skipScope", [&] { return t.skipScope(a, &scope, 1); }},
    };
    for (const auto& [name, call] : cases) {
        // Clearing the errors before each call lets the check count exactly one error per method.
        errors().clear();
        EXPECT_EQ(call(), 1) << name;
        ASSERT_EQ(errors().size(), 1u) << name;
        EXPECT_EQ(errors()[0].genCode, kGenUnsupported) << name;
        EXPECT_EQ(errors()[0].subsystem, "MEMDRV") << name;
        EXPECT_EQ(errors()[0].operation, name);
    }
}

TEST_F(Db, FieldsFromAStructureAndTheirInformation)
{
    // Each structure row holds name, type, length and decimals, and three fields are given.
    Item row1 = Item::array(), row2 = Item::array(), row3 = Item::array(), s = Item::array();
    for (Item v : {Item::text("NAME"), Item::text("C"), Item::integer(12), Item::integer(0)})
        row1.append(v);
    for (Item v : {Item::text("qty"), Item::text("N"), Item::integer(8), Item::integer(2)})
        row2.append(v);
    for (Item v : {Item::text("CNT"), Item::text("I"), Item::integer(4), Item::integer(0)})
        row3.append(v);
    for (Item v : {row1, row2, row3})
        s.append(v);
    // DBCREATE with MEMDRV and true creates parts and leaves it open as the current area.
    EXPECT_TRUE(fn("DBCREATE", {Item::text("parts"), s, Item::text("MEMDRV"), Item::logical(true)}).asLogical());
    Area* a = currentArea();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(fn("ALIAS").asText(), "PARTS");
    struct Case {
        uint16_t index, code;
        const char* text;
        int64_t number;
    };
    // Field names come back in upper case (qty becomes QTY). Types come back as one letter, and
    // length and decimals as numbers.
    const Case cases[] = {{1, kFieldInfoName, "NAME", 0}, {2, kFieldInfoName, "QTY", 0}, {1, kFieldInfoType, "C", 0},
                          {2, kFieldInfoType, "N", 0},    {3, kFieldInfoType, "I", 0},   {2, kFieldInfoLen, nullptr, 8},
                          {2, kFieldInfoDec, nullptr, 2}};
    for (const Case& c : cases) {
        Item v;
        EXPECT_EQ(a->table->fieldInfo(a, c.index, c.code, &v), 0);
        if (c.text)
            EXPECT_EQ(v.asText(), c.text) << c.index << "/" << c.code;
        else
            EXPECT_EQ(v.asLong(), c.number) << c.index << "/" << c.code;
    }
    Item v;
    // Index 0 and index 4, past the three fields, answer 1 without raising an error.
    EXPECT_EQ(a->table->fieldInfo(a, 0, kFieldInfoName, &v), 1);
    EXPECT_EQ(a->table->fieldInfo(a, 4, kFieldInfoName, &v), 1);
    EXPECT_TRUE(errors().empty());
}

TEST_F(Db, CompileLeavesTheExpressionForTheCallerToRun)
{
    Area* a = open("cust");
    ASSERT_NE(a, nullptr);
    // compile leaves the compiled expression in valResult without running it.
    ASSERT_EQ(a->table->compile(a, "TRIM(NAME) + '/' + CITY"), 0);
    Item compiled = *a->valResult;
    ASSERT_NE(expr::fromItem(compiled), nullptr);
    fn("DBSKIP");
    // Run after DBSKIP, the expression reads record 2. TRIM drops BROWN's trailing blanks while
    // CITY keeps its padding, giving BROWN/ROME followed by six blanks.
    EXPECT_EQ(expr::run(*expr::fromItem(compiled)).asText(), "BROWN/ROME      ");
    // The caller releases the compiled item.
    expr::release(compiled);
    // A trailing operator makes compile answer 1 and raise the syntax subcode.
    EXPECT_EQ(a->table->compile(a, "NAME +"), 1);
    EXPECT_EQ(errors().back().subCode, expr::kSubSyntax);
}

TEST_F(Db, RecordFunctionsReachTheDriver)
{
    ASSERT_NE(open("cust"), nullptr);
    EXPECT_EQ(fn("RECCOUNT").asLong(), 2);
    EXPECT_EQ(fn("LASTREC").asLong(), 2);
    fn("DBAPPEND");
    // Appending to a table of two records makes the new record number 3.
    EXPECT_EQ(fn("RECNO").asLong(), 3);
    // FIELDPUT returns the value it stored.
    EXPECT_EQ(fn("FIELDPUT", {Item::integer(1), Item::text("CLARK     ")}).asText(), "CLARK     ");
    EXPECT_EQ(fn("FIELDGET", {Item::integer(1)}).asText(), "CLARK     ");
    fn("DBDELETE");
    EXPECT_TRUE(fn("DELETED").asLogical());
    Item v;
    Area* a = currentArea();
    // recInfo with kRecDeleted reports the same deleted mark as DELETED.
    EXPECT_EQ(a->table->recInfo(a, nullptr, kRecDeleted, &v), 0);
    EXPECT_TRUE(v.asLogical());
    fn("DBRECALL");
    EXPECT_FALSE(fn("DELETED").asLogical());
    fn("DBGOTOP");
    EXPECT_EQ(fn("RECNO").asLong(), 1);
    EXPECT_FALSE(fn("BOF").asLogical());
    // Skipping back from record 1 sets BOF, and skipping forward from the last record sets EOF.
    fn("DBSKIP", {Item::integer(-1)});
    EXPECT_TRUE(fn("BOF").asLogical());
    fn("DBGOBOTTOM");
    fn("DBSKIP");
    EXPECT_TRUE(fn("EOF").asLogical());
    EXPECT_EQ(fn("DBINFO", {Item::integer(kInfoAlias)}).asText(), "CUST");
    EXPECT_EQ(fn("DBINFO", {Item::integer(kInfoRddName)}).asText(), "MEMDRV");
}

TEST_F(Db, OrderFunctionsAskTheOrderInformationCodes)
{
    ASSERT_NE(open("cust"), nullptr);
    struct Case {
        const char* function;
        std::vector<Item> args;
        std::string call;
    };
    // Each logged line gives the info code, then the bag, order and new-value items as type letter
    // and value, or - when absent. For example, ORDSCOPE(1, 'K') asks code 40 with new value K,
    // while ORDSCOPE with an explicit nil second argument asks 41 or 42 instead of 39 or 40.
    const Case cases[] = {
        {"ORDKEY", {Item::text("byname"), Item::text("cust.ntx")}, "orderInfo 2 bag=C:cust.ntx order=C:byname new=-"},
        {"INDEXKEY", {Item::integer(2)}, "orderInfo 2 bag=- order=N:2 new=-"},
        {"INDEXKEY", {}, "orderInfo 2 bag=- order=N:0 new=-"},
        {"ORDNAME", {Item::integer(1)}, "orderInfo 5 bag=- order=N:1 new=-"},
        {"ORDNUMBER", {Item::text("byname")}, "orderInfo 6 bag=- order=C:byname new=-"},
        {"INDEXORD", {}, "orderInfo 6 bag=- order=N:0 new=-"},
        {"ORDCOUNT", {}, "orderInfo 9 bag=- order=- new=-"},
        {"ORDBAGNAME", {Item::integer(2)}, "orderInfo 7 bag=- order=N:2 new=-"},
        {"ORDFOR", {Item::text("byname")}, "orderInfo 1 bag=- order=C:byname new=-"},
        {"ORDISUNIQUE",
         {Item::text("byname"), Item::text("cust.ntx")},
         "orderInfo 13 bag=C:cust.ntx order=C:byname new=-"},
        {"ORDKEYVAL", {}, "orderInfo 38 bag=- order=- new=-"},
        {"ORDKEYNO", {}, "orderInfo 3 bag=- order=- new=-"},
        {"ORDKEYCOUNT", {}, "orderInfo 26 bag=- order=- new=-"},
        {"ORDKEYGOTO", {Item::integer(4)}, "orderInfo 3 bag=- order=- new=N:4"},
        {"ORDSCOPE", {Item::integer(0)}, "orderInfo 39 bag=- order=- new=-"},
        {"ORDSCOPE", {Item::integer(1), Item::text("K")}, "orderInfo 40 bag=- order=- new=C:K"},
        {"ORDSCOPE", {Item::integer(0), Item()}, "orderInfo 41 bag=- order=- new=-"},
        {"ORDSCOPE", {Item::integer(1), Item()}, "orderInfo 42 bag=- order=- new=-"},
        {"ORDDESCEND", {Item(), Item(), Item::logical(true)}, "orderInfo 12 bag=- order=- new=L"},
        {"DBORDERINFO",
         {Item::integer(kOrdScopeSet), Item::text("b"), Item::integer(1), Item::text("K")},
         "orderInfo " + std::to_string(kNewerLine ? 109 : 110) + " bag=C:b order=N:1 new=C:K"},
    };
    // Only the first orderInfo call of each function is compared.
    for (const Case& c : cases) {
        knobs().log.clear();
        fn(c.function, c.args);
        ASSERT_FALSE(knobs().log.empty()) << c.function;
        EXPECT_EQ(knobs().log[0], c.call) << c.function;
    }
}

TEST_F(Db, LockFunctionsPassTheLockMethods)
{
    ASSERT_NE(open("cust"), nullptr);
    struct Case {
        const char* function;
        std::vector<Item> args;
        const char* call;
    };
    // DBRLOCK and RLOCK without a record use lock method 1, a record number uses method 2, and
    // FLOCK uses method 3. Unlocking passes either the record or nothing.
    const Case cases[] = {
        {"DBRLOCK", {}, "lock 1 -"},  {"DBRLOCK", {Item::integer(5)}, "lock 2 N:5"},
        {"FLOCK", {}, "lock 3 -"},    {"DBRUNLOCK", {Item::integer(5)}, "unlock N:5"},
        {"DBUNLOCK", {}, "unlock -"}, {"RLOCK", {}, "lock 1 -"},
    };
    for (const Case& c : cases) {
        knobs().log.clear();
        Item r = fn(c.function, c.args);
        EXPECT_EQ(knobs().log, std::vector<std::string>{c.call}) << c.function;
        // Functions that answer a logical must report success.
        if (r.isLogical()) {
            EXPECT_TRUE(r.asLogical()) << c.function;
        }
    }
}

TEST_F(Db, DriverLevelFunctionsReachTheDriver)
{
    // DBEXISTS uses the default driver, or the one named in its third argument.
    EXPECT_TRUE(fn("DBEXISTS", {Item::text("cust")}).asLogical());
    EXPECT_FALSE(fn("DBEXISTS", {Item::text("nosuch"), Item(), Item::text("MEMDRV")}).asLogical());
    // RDDINFO(3) answers 30 on the newer line and 0 otherwise.
    EXPECT_EQ(fn("RDDINFO", {Item::integer(3)}).asLong(), kNewerLine ? 30 : 0);
    // An unknown name leaves MEMDRV as the default and returns it as the current default, raising
    // one error for RDDSETDEFAULT.
    EXPECT_EQ(fn("RDDSETDEFAULT", {Item::text("nosuch")}).asText(), "MEMDRV");
    EXPECT_STREQ(defaultDriverName(), "MEMDRV");
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_EQ(errors()[0].operation, "RDDSETDEFAULT");
}

TEST_F(Db, TransCopiesTheFieldsOfTheScopeIntoAnotherArea)
{
    // copy is an empty one-field table. cust is opened last, so it is the source and the current
    // area.
    memdrv::makeTable("copy", {"NAME"}, {});
    Area* dest = open("copy");
    Area* src = open("cust");
    ASSERT_TRUE(dest && src);
    TransItem items[] = {{2, 1}};  // CITY into NAME
    TransInfo t{src, dest, ScopeInfo{}, 0, 1, items};
    // With an empty scope both cust records are copied, so copy gains two rows and the second
    // holds BROWN's city.
    EXPECT_EQ(src->table->trans(src, &t), 0);
    EXPECT_EQ(memdrv::table("copy").rows.size(), 2u);
    EXPECT_EQ(memdrv::table("copy").rows[1][0].asText(), "ROME      ");
}

TEST_F(Db, FunctionsWithoutAnAreaRaiseWorkareaNotInUse)
{
    // With no area open, DBGOTOP raises 2001 naming itself. RECNO then gives 0 and EOF gives
    // false.
    fn("DBGOTOP");
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_EQ(errors()[0].subCode, 2001);
    EXPECT_EQ(errors()[0].operation, "DBGOTOP");
    EXPECT_EQ(fn("RECNO").asLong(), 0);
    EXPECT_FALSE(fn("EOF").asLogical());
}

TEST(Shutdown, RemainingAreasCloseBeforeTheDriversExit)
{
    // Capture starts before fork, so the child's printf output lands in the captured text read
    // after waitpid.
    testing::internal::CaptureStdout();
    // rt::run carries out the shutdown, so it runs in a child process and leaves this test process
    // untouched.
    pid_t pid = fork();
    if (pid == 0) {
        memdrv::freshRuntime();
        memdrv::registerMemDriver();
        memdrv::makeTable("cust", {"NAME"}, {});
        fn("DBUSEAREA", {Item::logical(true), Item::text("MEMDRV"), Item::text("cust")});
        // MAIN, marked public and first and with an empty body, gives run a program to start.
        static const Symbol syms[] = {{"MAIN", kScopePublic | kScopeFirst, [] {}}};
        registerModule({"app", syms, static_cast<uint16_t>(kPcodeVersion)});
        char prog[] = "prog";
        char* argv[] = {prog};
        rt::run(1, argv);
        // The child prints the log recorded during shutdown, then the exit call count and the
        // default driver left.
        for (const auto& l : knobs().log)
            std::printf("%s\n", l.c_str());
        std::printf("exit %d default %s\n", knobs().exitCalls, defaultDriverName());
        // _exit does not flush stdio buffers, so the output is flushed first.
        std::fflush(stdout);
        // _exit ends the child without running exit handlers or the test framework's teardown.
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // The close and release of area 1 come before exit, which the newer line calls once. The
    // default driver is DBFNTX after shutdown.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              std::string("close 1\nrelease 1\nexit ") + (kNewerLine ? "1" : "0") + " default DBFNTX\n");
}
