// Blocks of the program that the client runs while it works on an area (a filter it
// evaluates itself, the key of an order it fills, a relation), end to end on both client
// drivers against the stand-in server on 127.0.0.1: a block that closes or moves the area
// at work ends the operation with a failure or an error, never a crash, and the program
// goes on with its other areas.
#include "platform/runtime/db/areas.h"
#include "platform/runtime/expr/expr.h"
#include "platform/runtime/expr/memvar.h"
#include "tests/e2e/server_tables_fixture.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

namespace {

using e2e::Call;
using rt::Item;

constexpr uint16_t kGeneralError = 1254;

// <name>: ID, the record number.
kelsrv::Table Ids(const char* name, int records)
{
    kelsrv::Table t = e2e::Numbers(name, records);
    t.columns[0].name = "ID";
    return t;
}

class CallbacksE2E : public e2e::ServerTablesTest, public ::testing::WithParamInterface<const char*> {
protected:
    bool Cdx() const { return std::string(GetParam()) == "KELCDX"; }
    // T and LOG of six records open shared, T selected in its order BYID.
    void Open()
    {
        kelsrv::Table t = Ids("T", 6);
        t.orders = {{1, "BYID", "ID", 0, nullptr}};
        t.orders[0].bag = Cdx() ? "T" : "";
        Start(0, {t, Ids("LOG", 6)});
        Use("LOG");
        UseT();
    }
    void UseT()
    {
        Use("T");
        Call(Cdx() ? "ORDSETFOCUS" : "ORDLISTADD", {Item::text("BYID")});
    }
    static void Use(const char* table)
    {
        Call("DBUSEAREA", {Item::logical(true), Item::text(GetParam()), Item::text(table), Item::text(table),
                           Item::logical(true), Item::logical(false)});
        ASSERT_FALSE(Call("NETERR").asLogical());
    }
    static void Select(const char* alias) { Call("DBSELECTAREA", {Item::text(alias)}); }
    static bool Used(const char* alias) { return Call("SELECT", {Item::text(alias)}).asLong() != 0; }
    // PAR and CH of six records open shared, PAR related to CH by record number through a
    // block that closes the area `closed` for the parent's record 3; PAR on its record 3.
    void RelateClosingOnThree(const std::string& closed)
    {
        Start(0, {Ids("PAR", 6), Ids("CH", 6)});
        Use("CH");
        Use("PAR");
        Item block = Item::block([closed](std::span<Item>) {
            const Item id = Call("FIELDGET", {Item::integer(1)});
            if (id.asLong() == 3) {
                Select(closed.c_str());
                Call("DBCLOSEAREA");
            }
            return id;
        });
        Call("DBSETRELATION", {Item::text("CH"), block, Item::text("ID")});
        Call("DBGOTO", {Item::integer(3)});
    }
    // LOG still answers: its last record.
    static void ExpectLogWorks()
    {
        Select("LOG");
        Call("DBGOBOTTOM");
        EXPECT_EQ(Recno(), 6);
    }
};

// The filter (even IDs) closes its own area when it meets CLOSEAT: the move or seek that
// met it ends, the area is closed, and nothing is raised.
TEST_P(CallbacksE2E, AFilterThatClosesItsAreaEndsTheMove)
{
    struct Case {
        const char* name;
        int from;  // the record the move starts on (0: none)
        int closeAt;
        const char* move;
        int n;
    };
    const Case cases[] = {
        {"skip forward", 2, 4, "DBSKIP", 1},  {"skip back", 6, 5, "DBSKIP", -1}, {"go top", 0, 1, "DBGOTOP", 0},
        {"go bottom", 0, 6, "DBGOBOTTOM", 0}, {"seek", 0, 4, "DBSEEK", 4},
    };
    Open();
    const char* text = "IIF(ID = CLOSEAT, LEN(VALTYPE(DBCLOSEAREA())) > 5, ID % 2 = 0)";
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        if (!Used("T"))
            UseT();
        Select("T");
        rt::memvarPut("CLOSEAT", Item::integer(0));
        Call("DBSETFILTER", {rt::expr::blockFor(text), Item::text(text)});
        if (k.from) {
            Call("DBGOTO", {Item::integer(k.from)});
            ASSERT_EQ(Recno(), k.from);
        }
        rt::memvarPut("CLOSEAT", Item::integer(k.closeAt));
        Call(k.move, k.n ? std::vector<Item>{Item::integer(k.n)} : std::vector<Item>{});
        EXPECT_FALSE(Used("T"));
        ExpectLogWorks();
    }
    ExpectNoErrors();
}

// The key of a new order moves its own area (a skip of 0) while the client fills it. Each
// flush that the fill's skip makes meets the key's skip, which fails with an error, and
// the keys are filled all the same.
TEST_P(CallbacksE2E, AKeyThatMovesItsAreaFillsTheOrder)
{
    Open();
    Call("DBGOTO", {Item::integer(3)});
    Call("ORDCREATE", {Item::text("BYK"), Item::text("BYK"),
                       Item::text("STR(ID,3) + IIF(LEN(VALTYPE(DBSKIP(0))) > 0, \"k\", \"\")")});
    ASSERT_FALSE(errors_.empty());
    for (const rt::ErrorObject& e : errors_)
        EXPECT_EQ(e.subCode, kGeneralError);
    errors_.clear();
    EXPECT_EQ(Forward(), (std::vector<int>{1, 2, 3, 4, 5, 6}));
    EXPECT_TRUE(Seek(Item::text("  4k")));
    EXPECT_EQ(Recno(), 4);
    ExpectLogWorks();
    ExpectNoErrors();
}

// The key of a new order closes its own area on ID 4 while the client fills it: the
// creation fails and the program goes on.
TEST_P(CallbacksE2E, AKeyThatClosesItsAreaEndsTheCreation)
{
    Open();
    Call("DBGOTOP");
    Call("ORDCREATE",
         {Item::text("BYK"), Item::text("BYK"), Item::text("STR(ID,3) + IIF(ID = 4, VALTYPE(DBCLOSEAREA()), \"k\")")});
    EXPECT_FALSE(Used("T"));
    ExpectLogWorks();
    ExpectNoErrors();
}

// PAR is related to CH by record number through a block that, for the parent's record 3,
// closes one of the two areas; the child's first use after the parent's move runs it.
TEST_P(CallbacksE2E, ARelationThatClosesAnArea)
{
    for (const char* closed : {"CH", "PAR"}) {
        SCOPED_TRACE(closed);
        RelateClosingOnThree(closed);
        Select("CH");
        const Item id = Call("FIELDGET", {Item::integer(1)});
        if (std::string(closed) == "CH") {
            EXPECT_TRUE(id.isNil());
            EXPECT_FALSE(Used("CH"));
            Select("PAR");
            Call("DBSKIP", {Item::integer(1)});
            EXPECT_EQ(Recno(), 4);
        } else {
            EXPECT_EQ(id.asLong(), 3);
            EXPECT_FALSE(Used("PAR"));
            Call("DBSKIP", {Item::integer(1)});
            EXPECT_EQ(Recno(), 4);
        }
        ExpectNoErrors();
        EndSession();
    }
}

// The same block closes the parent while the parent lets the relation go (DBCLEARRELATION,
// or its own DBCLOSEAREA), which first places the child that waits: the parent is closed
// once, and the child goes on.
TEST_P(CallbacksE2E, ARelationThatClosesItsParentAsTheRelationEnds)
{
    for (const char* end : {"DBCLEARRELATION", "DBCLOSEAREA"}) {
        SCOPED_TRACE(end);
        RelateClosingOnThree("PAR");
        Call(end);
        EXPECT_FALSE(Used("PAR"));
        Select("CH");
        EXPECT_EQ(Recno(), 3);
        Call("DBSKIP", {Item::integer(1)});
        EXPECT_EQ(Recno(), 4);
        ExpectNoErrors();
        EndSession();
    }
}

INSTANTIATE_TEST_SUITE_P(Drivers, CallbacksE2E, ::testing::Values("KELNTX", "KELCDX"));

}  // namespace
