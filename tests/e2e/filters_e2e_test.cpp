// Filters, relations and locate end to end: the database functions of the language on
// both client drivers against the stand-in server on 127.0.0.1, plain and scrambled.
#include "client/drivers/client_area.h"
#include "platform/runtime/db/areas.h"
#include "platform/runtime/expr/expr.h"
#include "platform/runtime/set.h"
#include "tests/e2e/server_tables_fixture.h"
#include "wire/codes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using e2e::Call;
using rt::Item;

constexpr int kPeople = 40;

// PEOPLE: NAME, AGE (int32) and ACTIVE (logical); record r is aged 20 + r, active when r is
// not a multiple of 3, and deleted when it is a multiple of 7.
kelsrv::Table People()
{
    kelsrv::Table t;
    t.owner = "SALES";
    t.name = "PEOPLE";
    t.columns = {{"NAME", kel::ColumnType::Character, 12, 0, {}},
                 {"AGE", kel::ColumnType::Int32, 4, 0, {}},
                 {"ACTIVE", kel::ColumnType::Logical, 1, 0, {}}};
    for (int r = 1; r <= kPeople; ++r) {
        kelsrv::Record rec;
        rec.values.resize(3);
        rec.values[0].text = "Person " + std::to_string(r);
        rec.values[1].integer = 20 + r;
        rec.values[2].logical = r % 3 != 0;
        rec.deleted = r % 7 == 0;
        t.records.push_back(std::move(rec));
    }
    return t;
}

// A table of N (the record number) and REF (a record of the next table in the chain:
// record r refers to record `records` + 1 - r).
kelsrv::Table Linked(const char* name, int records)
{
    kelsrv::Table t;
    t.owner = "SALES";
    t.name = name;
    t.columns = {{"N", kel::ColumnType::Int32, 4, 0, {}}, {"REF", kel::ColumnType::Int32, 4, 0, {}}};
    for (int r = 1; r <= records; ++r) {
        kelsrv::Record rec;
        rec.values.resize(2);
        rec.values[0].integer = r;
        rec.values[1].integer = records + 1 - r;
        t.records.push_back(std::move(rec));
    }
    return t;
}

// CUST: CNAME; record 1 Adams, record 2 Baker.
kelsrv::Table Customers()
{
    kelsrv::Table t;
    t.owner = "SALES";
    t.name = "CUST";
    t.columns = {{"CNAME", kel::ColumnType::Character, 10, 0, {}}};
    for (const char* name : {"Adams", "Baker"}) {
        kelsrv::Record rec;
        rec.values = {kelsrv::Value{name}};
        t.records.push_back(std::move(rec));
    }
    return t;
}

// ORDS: ONO (the record number, order ONO; a tag of the table's bag when `tags`) and CID,
// the customer's record: order 1 is Baker's, order 2 Adams's.
kelsrv::Table CustomerOrders(bool tags)
{
    kelsrv::Table t;
    t.owner = "SALES";
    t.name = "ORDS";
    t.columns = {{"ONO", kel::ColumnType::Int32, 4, 0, {}}, {"CID", kel::ColumnType::Int32, 4, 0, {}}};
    for (int r = 1; r <= 2; ++r) {
        kelsrv::Record rec;
        rec.values = {kelsrv::Value{"", r}, kelsrv::Value{"", 3 - r}};
        t.records.push_back(std::move(rec));
    }
    t.orders = {{1, "ONO", "ONO", 0, nullptr}};
    t.orders[0].bag = tags ? "ORDS" : "";
    return t;
}

Item Field(int n) { return Call("FIELDGET", {Item::integer(n)}); }

// The filter of the tests as a block on the current area: AGE > 40 .AND. ACTIVE.
Item OlderActive()
{
    return Item::block([](std::span<Item>) { return Item::logical(Field(2).asLong() > 40 && Field(3).asLogical()); });
}

struct SessionKind {
    const char* driver;
    uint32_t seed;
};
constexpr SessionKind kRuns[] = {{"KELNTX", 0}, {"KELCDX", 0}, {"KELNTX", 0xC0FFEE}, {"KELCDX", 0x5EED}};

class FiltersE2E : public e2e::ServerTablesTest {
protected:
    void Open(const SessionKind& run, const char* table, const char* alias)
    {
        Call("DBUSEAREA", {Item::logical(true), Item::text(run.driver), Item::text(std::string("SALES\\") + table),
                           Item::text(alias), Item::logical(true), Item::logical(false)});
        ASSERT_FALSE(Call("NETERR").asLogical());
    }
    // The record numbers of the current area from the top down, then from the bottom up.
    static std::vector<int64_t> Walk()
    {
        std::vector<int64_t> seen;
        Call("DBGOTOP");
        while (!Call("EOF").asLogical() && seen.size() <= kPeople) {
            seen.push_back(Call("RECNO").asLong());
            Call("DBSKIP", {Item::integer(1)});
        }
        Call("DBGOBOTTOM");
        while (!Call("BOF").asLogical() && seen.size() <= 2 * kPeople) {
            seen.push_back(Call("RECNO").asLong());
            Call("DBSKIP", {Item::integer(-1)});
        }
        return seen;
    }
};

TEST_F(FiltersE2E, ClientAndServerFiltersShowTheSameRecords)
{
    rt::setSet(rt::Set::Deleted, Item::logical(true));
    std::vector<int64_t> expected;
    for (int r = 1; r <= kPeople; ++r)
        if (20 + r > 40 && r % 3 != 0 && r % 7 != 0)
            expected.push_back(r);
    const std::vector<int64_t> forward = expected;
    expected.insert(expected.end(), forward.rbegin(), forward.rend());  // then backward
    for (const SessionKind& run : kRuns) {
        SCOPED_TRACE(std::string(run.driver) + (run.seed ? ", scrambled" : ", plain"));
        errors_.clear();
        Start(run.seed, {People()});
        Open(run, "PEOPLE", "SERVER");
        Open(run, "PEOPLE", "CLIENT");
        struct Filter {
            uint16_t area;
            const char* text;
            uint32_t flags;
        };
        const uint32_t both = kel::kAreaFlagFilter | kel::kAreaFlagServerFilter;
        for (const Filter f : {Filter{1, "AGE > 40 .AND. ACTIVE", both},
                               Filter{2, "VAL(STR(AGE)) > 40 .AND. ACTIVE", kel::kAreaFlagFilter}}) {
            SCOPED_TRACE(f.text);
            Call("DBSELECTAREA", {Item::integer(f.area)});
            Call("DBSETFILTER", {OlderActive(), Item::text(f.text)});
            EXPECT_EQ(Call("DBFILTER").asText(), f.text);
            EXPECT_EQ(kel::AsClient(rt::db::currentArea())->areaFlags & both, f.flags);
            EXPECT_EQ(Walk(), expected);
        }
        Call("DBCLEARFILTER");
        EXPECT_EQ(Call("DBFILTER").asText(), "");
        EXPECT_EQ(Walk().size(), size_t(2 * (kPeople - kPeople / 7)));
        EXPECT_TRUE(errors_.empty()) << (errors_.empty() ? "" : errors_[0].description);
        EndSession();
    }
}

// Standing on record 5 inside a batch (records 4 to 6), a filter set or cleared: the skips
// that follow go on from record 5.
TEST_F(FiltersE2E, SkipsGoOnFromTheRecordAfterAFilterChange)
{
    const Item always = Item::block([](std::span<Item>) { return Item::logical(Field(2).asLong() > 0); });
    for (const SessionKind& run : kRuns) {
        SCOPED_TRACE(std::string(run.driver) + (run.seed ? ", scrambled" : ", plain"));
        errors_.clear();
        Start(run.seed, {People()});
        Open(run, "PEOPLE", "PEOPLE");
        for (const char* text : {"AGE > 0", "VAL(STR(AGE)) > 0", ""}) {
            SCOPED_TRACE(text);
            Call("DBGOTOP");
            for (int i = 0; i < 4; ++i)
                Call("DBSKIP", {Item::integer(1)});
            ASSERT_EQ(Call("RECNO").asLong(), 5);
            if (*text)
                Call("DBSETFILTER", {always, Item::text(text)});
            else
                Call("DBCLEARFILTER");
            std::vector<int64_t> seen;
            for (int i = 0; i < 3; ++i) {
                Call("DBSKIP", {Item::integer(1)});
                seen.push_back(Call("RECNO").asLong());
            }
            EXPECT_EQ(seen, (std::vector<int64_t>{6, 7, 8}));
        }
        EXPECT_TRUE(errors_.empty()) << (errors_.empty() ? "" : errors_[0].description);
        EndSession();
    }
}

// A go-bottom's batch reaches the end of data (its answer says so): the skip past the last
// record is served from the cache, and the skip back from the end of data comes to the last
// record again; with a server filter too.
TEST_F(FiltersE2E, SkipsAroundTheLastRecordAfterGoBottom)
{
    const Item young = Item::block([](std::span<Item>) { return Item::logical(Field(2).asLong() < 50); });
    for (const SessionKind& run : kRuns) {
        SCOPED_TRACE(std::string(run.driver) + (run.seed ? ", scrambled" : ", plain"));
        errors_.clear();
        Start(run.seed, {People()});
        Open(run, "PEOPLE", "PEOPLE");
        const kel::ClientArea* area = kel::AsClient(rt::db::currentArea());
        auto answerCode = [area] { return uint16_t(area->lastAnswerHeader[2] | area->lastAnswerHeader[3] << 8); };
        for (int64_t last : {int64_t(kPeople), int64_t(29)}) {
            SCOPED_TRACE(last);
            if (last != kPeople)
                Call("DBSETFILTER", {young, Item::text("AGE < 50")});
            Call("DBGOBOTTOM");
            EXPECT_EQ(Call("RECNO").asLong(), last);
            EXPECT_EQ(answerCode(), kel::RSP_END_OF_DATA);
            Call("DBSKIP", {Item::integer(1)});
            EXPECT_TRUE(Call("EOF").asLogical());
            EXPECT_EQ(Call("RECNO").asLong(), kPeople + 1);
            EXPECT_EQ(answerCode(), kel::RSP_END_OF_DATA);  // no skip went to the server
            Call("DBSKIP", {Item::integer(-1)});
            EXPECT_FALSE(Call("EOF").asLogical());
            EXPECT_EQ(Call("RECNO").asLong(), last);
            Call("DBSKIP", {Item::integer(-1)});
            EXPECT_EQ(Call("RECNO").asLong(), last - 1);
        }
        EXPECT_TRUE(errors_.empty()) << (errors_.empty() ? "" : errors_[0].description);
        EndSession();
    }
}

TEST_F(FiltersE2E, RelationChainPositionsChildAndGrandchildLazily)
{
    constexpr int kRecords = 9;
    for (const SessionKind& run : kRuns) {
        SCOPED_TRACE(std::string(run.driver) + (run.seed ? ", scrambled" : ", plain"));
        errors_.clear();
        Start(run.seed, {Linked("PARENT", kRecords), Linked("CHILD", kRecords), Linked("GRAND", kRecords)});
        Open(run, "PARENT", "PARENT");
        Open(run, "CHILD", "CHILD");
        Open(run, "GRAND", "GRAND");
        Item ref = Item::block([](std::span<Item>) { return Field(2); });
        Call("DBSELECTAREA", {Item::text("CHILD")});
        Call("DBSETRELATION", {Item::text("GRAND"), ref, Item::text("REF")});
        Call("DBSELECTAREA", {Item::text("PARENT")});
        Call("DBSETRELATION", {Item::text("CHILD"), ref, Item::text("REF")});
        EXPECT_EQ(Call("DBRELATION").asText(), "REF");
        EXPECT_EQ(Call("DBRSELECT").asLong(), 2);
        const kel::ClientArea* child = kel::AsClient(rt::db::areaAt(2));
        const kel::ClientArea* grand = kel::AsClient(rt::db::areaAt(3));
        Call("DBGOTOP");
        for (int r = 1; r <= kRecords; ++r) {
            SCOPED_TRACE(r);
            EXPECT_EQ(Field(1).asLong(), r);
            EXPECT_EQ(child->relPending, 1);
            EXPECT_EQ(grand->relPending, 1);
            // Every other record the grandchild is read first: it positions the child too.
            const bool grandFirst = r % 2 == 0;
            if (grandFirst) {
                Call("DBSELECTAREA", {Item::text("GRAND")});
                EXPECT_EQ(Field(1).asLong(), r);
            }
            Call("DBSELECTAREA", {Item::text("CHILD")});
            EXPECT_EQ(Field(1).asLong(), kRecords + 1 - r);
            if (!grandFirst) {
                EXPECT_EQ(grand->relPending, 1);
                Call("DBSELECTAREA", {Item::text("GRAND")});
                EXPECT_EQ(Field(1).asLong(), r);
            }
            Call("DBSELECTAREA", {Item::text("PARENT")});
            Call("DBSKIP", {Item::integer(1)});
        }
        EXPECT_TRUE(Call("EOF").asLogical());
        Call("DBSELECTAREA", {Item::text("GRAND")});
        EXPECT_TRUE(Call("EOF").asLogical());
        Call("DBSELECTAREA", {Item::text("CHILD")});
        EXPECT_TRUE(Call("EOF").asLogical());
        Call("DBSELECTAREA", {Item::text("PARENT")});
        Call("DBCLEARRELATION");
        EXPECT_EQ(Call("DBRELATION").asText(), "");
        EXPECT_TRUE(errors_.empty()) << (errors_.empty() ? "" : errors_[0].description);
        EndSession();
    }
}

// A client filter on a field of the related child reads the child of the record it tests:
// GO TOP, GO BOTTOM and SEEK move the child to their landing record before the filter
// reads it, as each skip does.
TEST_F(FiltersE2E, AFilterOnARelatedChildReadsTheChildOfEachLandingRecord)
{
    struct Move {
        int from;  // the record the area stands on, its customer read
        const char* what;
        int recno;  // 3: the end of data
        const char* customer;
    } moves[] = {
        {2, "DBGOTOP", 1, "Baker     "},   {1, "DBGOBOTTOM", 1, "Baker     "}, {1, "DBSEEK(2)", 3, "          "},
        {2, "DBSEEK(1)", 1, "Baker     "}, {1, "DBSKIP(1)", 3, "          "},  {2, "DBSKIP(-1)", 1, "Baker     "},
    };
    for (const SessionKind& run : kRuns) {
        SCOPED_TRACE(std::string(run.driver) + (run.seed ? ", scrambled" : ", plain"));
        errors_.clear();
        const bool cdx = std::string(run.driver) == "KELCDX";
        Start(run.seed, {Customers(), CustomerOrders(cdx)});
        Open(run, "CUST", "CUST");
        Open(run, "ORDS", "ORDS");
        Call(cdx ? "ORDSETFOCUS" : "ORDLISTADD", {Item::text("ONO")});
        Call("DBSETRELATION", {Item::text("CUST"), rt::expr::blockFor("CID"), Item::text("CID")});
        const char* const filter = "SUBSTR(CUST->CNAME, 1, 1) = \"B\"";
        Call("DBSETFILTER", {rt::expr::blockFor(filter), Item::text(filter)});
        for (const Move& m : moves) {
            SCOPED_TRACE(std::to_string(m.from) + ", " + m.what);
            Call("DBGOTO", {Item::integer(m.from)});
            ASSERT_EQ(rt::expr::evaluate("CUST->CNAME").asText(), m.from == 1 ? "Baker     " : "Adams     ");
            const std::string what = m.what;
            if (what.rfind("DBSEEK", 0) == 0)
                Call("DBSEEK", {Item::integer(what[7] - '0')});
            else if (what.rfind("DBSKIP", 0) == 0)
                Call("DBSKIP", {Item::integer(what == "DBSKIP(1)" ? 1 : -1)});
            else
                Call(m.what);
            EXPECT_EQ(Call("RECNO").asLong(), m.recno);
            EXPECT_EQ(Call("EOF").asLogical(), m.recno == 3);
            EXPECT_EQ(rt::expr::evaluate("CUST->CNAME").asText(), m.customer);
        }
        EXPECT_TRUE(errors_.empty()) << (errors_.empty() ? "" : errors_[0].description);
        EndSession();
    }
}

TEST_F(FiltersE2E, LocateAndContinue)
{
    for (const SessionKind& run : kRuns) {
        SCOPED_TRACE(std::string(run.driver) + (run.seed ? ", scrambled" : ", plain"));
        errors_.clear();
        Start(run.seed, {People()});
        Open(run, "PEOPLE", "PEOPLE");
        Item fives = Item::block([](std::span<Item>) { return Item::logical(Field(2).asLong() % 5 == 0); });
        std::vector<int64_t> found;
        bool hit = Call("__DBLOCATE", {fives}).asLogical();
        while (hit && found.size() <= kPeople) {
            EXPECT_TRUE(Call("FOUND").asLogical());
            found.push_back(Call("RECNO").asLong());
            hit = Call("__DBCONTINUE").asLogical();
        }
        EXPECT_EQ(found, (std::vector<int64_t>{5, 10, 15, 20, 25, 30, 35, 40}));
        EXPECT_FALSE(Call("FOUND").asLogical());
        EXPECT_TRUE(Call("EOF").asLogical());
        // A locate under a server-side filter sees only the records it shows.
        Call("DBSETFILTER", {OlderActive(), Item::text("AGE > 40 .AND. ACTIVE")});
        EXPECT_TRUE(Call("__DBLOCATE", {fives}).asLogical());
        EXPECT_EQ(Call("RECNO").asLong(), 25);
        EXPECT_TRUE(Call("__DBCONTINUE").asLogical());
        EXPECT_EQ(Call("RECNO").asLong(), 35);
        EXPECT_TRUE(Call("__DBCONTINUE").asLogical());
        EXPECT_EQ(Call("RECNO").asLong(), 40);
        EXPECT_TRUE(errors_.empty()) << (errors_.empty() ? "" : errors_[0].description);
        EndSession();
    }
}

}  // namespace
