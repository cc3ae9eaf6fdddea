// Open, create and close of server tables: the request frames byte by byte, the
// names cut from a path, and what a refused, bad or failing open leaves behind.
#include "client/session/session_state.h"
#include "client/tables/table_names.h"
#include "table_fixture.h"
#include "wire/codes.h"

#include <cstring>

using namespace clienttest;
using kel::Session;

namespace {

// Bytes that the fixture's TextBytes makes of s; the expected open frame shows each name taking
// one byte more than its letters.
Bytes Text(const std::string& s) { return TextBytes(s); }

// Joins the parts in order into one frame body.
Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// CUSTOMER with one 10-character NAME column and three records C1 to C3; the owner defaults to
// OWNER, and an empty argument makes the table ownerless.
kelsrv::Table Customers(std::string owner = "OWNER")
{
    return MakeTable(
        "CUSTOMER", {{"NAME", kel::ColumnType::Character, 10, 0, {}}}, 3,
        [](int r, size_t) {
            kelsrv::Value v;
            v.text = "C" + std::to_string(r);
            return v;
        },
        std::move(owner));
}

// An open answer: flags, data columns, column records, granted size; no orders.
Bytes OpenAnswer(uint16_t flags, const std::vector<Bytes>& records, uint16_t granted, uint16_t dataColumns)
{
    // Column records go back to back with no count of their own; the count travels in the header
    // as records.size().
    Bytes payload;
    for (const Bytes& r : records)
        payload.insert(payload.end(), r.begin(), r.end());
    payload.push_back(0);  // k = 0 orders
    payload.push_back(0);
    // Header words after the length: three zeros, flags, data column count, column record count
    // and granted cache size.
    return HeaderFrame({0, 0, 0, flags, dataColumns, uint16_t(records.size()), granted}, payload);
}

// A 22-byte column record, zero except flags at offset 0, type at 2, length at 4 and the name from
// offset 10, cut to 11 bytes; the types used here are 1 for character, 2 for the int32 column and
// 65 for a memo.
Bytes ColumnRec(uint16_t flags, uint16_t type, uint16_t length, const std::string& name)
{
    Bytes r(22, 0);
    Put16(r, 0, flags);
    Put16(r, 2, type);
    Put16(r, 4, length);
    std::memcpy(r.data() + 10, name.data(), std::min<size_t>(name.size(), 11));
    return r;
}

struct NameCase {
    const char* spec;
    const char* owner;
    const char* table;
};

// The owner is the path component just before the name, taken only when longer than one character;
// either separator counts, the extension is dropped in any letter case but only at the very end,
// and the name is cut to 30 characters.
TEST(TableNames, OwnerAndTableFromThePath)
{
    // A fresh session, then .DBF as its default extension, which the .dbf cases are matched
    // against.
    kel::Session() = kel::SessionState{};
    std::copy_n(".DBF", 5, Session().defaultTableExt.begin());
    const NameCase cases[] = {
        {"C:\\DATA\\OWNER\\CUSTOMER.DBF", "OWNER", "CUSTOMER"},
        {"customer.dbf", "", "customer"},
        {"a\\customer", "", "customer"},     // a one-character component is no owner
        {"C:customer.dbf", "", "customer"},  // nor is a drive letter
        {"my table.dbf", "", "my"},          // the name ends before its first blank
        {"x.dbf  ", "", "x.dbf"},            // the extension is dropped only at the end
        {"data/sales/orders.DbF", "sales", "orders"},
        {"owner x\\t", "owner", "t"},
        {"abcdefghijklmnopqrstuvwxyz01234.dbf", "", "abcdefghijklmnopqrstuvwxyz0123"},  // 31 cut to 30
        {"", "", ""},
        {"C:\\DATA\\.dbf", "", ""},
    };
    for (const NameCase& c : cases) {
        const kel::OwnerTable r = kel::SplitOwnerTable(c.spec);
        EXPECT_EQ(r.owner, c.owner) << c.spec;
        EXPECT_EQ(r.table, c.table) << c.spec;
    }
}

// NormaliseBagName drops the directory, and with .CDX drops an .idx extension too while .NTX keeps
// it; the long .ntx name comes out at 12 characters. AliasBaseName keeps the text up to the first
// dot, and in the second case the backslash after the slash stays in the name.
TEST(TableNames, BagNamesQualifiersAndAlias)
{
    kel::Session() = kel::SessionState{};
    EXPECT_EQ(kel::NormaliseBagName("orders.cdx", ".CDX"), "orders");
    EXPECT_EQ(kel::NormaliseBagName("c:\\x\\orders.idx", ".CDX"), "orders");
    EXPECT_EQ(kel::NormaliseBagName("orders.idx", ".NTX"), "orders.idx");
    EXPECT_EQ(kel::NormaliseBagName("averyverylongname.ntx", ".NTX"), "averyverylon");
    EXPECT_EQ(kel::AliasBaseName("C:\\DATA\\OWNER\\CUSTOMER.DBF"), "CUSTOMER");
    EXPECT_EQ(kel::AliasBaseName("d/e\\f.x.y"), "e\\f");
    // Both qualifier settings are on: every request carries two empty qualifiers.
    EXPECT_EQ(kel::PathQualifiers("C:\\Q2\\Q1\\OWNER\\T.DBF"), std::string("\0\0", 2));
    // With both drop settings off, the component next to the owner comes first, then the one above
    // it; a drive letter is no qualifier, and a missing one is sent empty, each with its closing
    // zero byte.
    Session().dropFirstQualifier = Session().dropSecondQualifier = 0;
    EXPECT_EQ(kel::PathQualifiers("C:\\Q2\\Q1\\OWNER\\T.DBF"), std::string("Q1\0Q2\0", 6));
    EXPECT_EQ(kel::PathQualifiers("\\Q1\\OWNER\\T.DBF"), std::string("Q1\0\0", 4));
    EXPECT_EQ(kel::PathQualifiers("OWNER\\T.DBF"), std::string("\0\0", 2));
}

class TableOpen : public TableTest {};

TEST_F(TableOpen, SharedOpenSendsTheOpenRequestThenGoesToTheTop)
{
    Serve({Customers()});
    ASSERT_TRUE(Use("KELNTX", "C:\\DATA\\OWNER\\CUSTOMER.DBF"));
    const auto rq = Requests();
    ASSERT_EQ(rq.size(), 2u);
    // Header words sit at even offsets after the two length bytes: request code at 2, flags at 8
    // (0x0400 for this shared open) and the records asked for at 14, 5 by default.
    const Bytes expected = HeaderFrame({kel::REQ_OPEN_TABLE, 7, 0, 0x0400, 8, 0, 5},
                                       Cat({Bytes(8, 0), Text("OWNER"), Text("CUSTOMER"), Bytes{0, 0}}));
    // The 41 bytes are 16 of header, 8 zero bytes, OWNER and CUSTOMER with one extra byte each,
    // and two closing zeros.
    EXPECT_EQ(expected.size(), 41u);
    EXPECT_EQ(rq[0], expected);
    // The open is followed at once by a go-top; no third request is sent, so its answer supplies
    // the C1 record that FieldGet reads.
    EXPECT_EQ(rq[1], HeaderFrame({kel::REQ_GO_TOP, 7, 0, 0, 0, 0, 1}));
    kel::ClientArea* a = Current();
    // Table name and alias come from the path without owner or extension; the full path is kept as
    // given.
    EXPECT_STREQ(a->tableName, "CUSTOMER");
    EXPECT_STREQ(a->fullPath, "C:\\DATA\\OWNER\\CUSTOMER.DBF");
    EXPECT_STREQ(a->area.aliasName, "CUSTOMER");
    // Area 1 takes slot 0 of the session's area table.
    EXPECT_EQ(Session().areaTable[0], a);
    EXPECT_TRUE(a->areaState & kel::kAreaStateOpen);
    EXPECT_TRUE(a->areaFlags & kel::kAreaFlagShared);
    EXPECT_FALSE(rt::db::netErr());
    // Character values come back padded to the column's 10 characters.
    EXPECT_EQ(FieldGet(1).asText(), "C1        ");
    EXPECT_TRUE(errors_.empty());
}

TEST_F(TableOpen, ExclusiveOpenOfALowerCaseNameWithoutOwner)
{
    Serve({Customers("")});
    ASSERT_TRUE(Use("KELCDX", "customer.dbf", false));
    // The flags word at offset 8 is 0 for an exclusive open; after the 16-byte header and 8 zero
    // bytes the owner goes empty and the table name in the case it was given, though the area
    // stores it in upper case.
    const Bytes open = Requests()[0];
    EXPECT_EQ(Word(open, 8), 0);
    EXPECT_EQ(Bytes(open.begin() + 24, open.end()), Cat({Text(""), Text("customer"), Bytes{0, 0}}));
    EXPECT_STREQ(Current()->tableName, "CUSTOMER");
    EXPECT_STREQ(Current()->bagExt, ".CDX");
}

TEST_F(TableOpen, DatabaseKindSevenAsksForTenRecords)
{
    // Set before the open, database kind 7 raises the records asked for from 5 to 10 and sets the
    // skip steps checked below.
    kel::CacheDefaultsForDbKind(7);
    Serve({Customers()});
    ASSERT_TRUE(Use("KELNTX", "OWNER\\CUSTOMER"));
    EXPECT_EQ(Word(Requests()[0], 14), 10);
    EXPECT_EQ(Current()->cacheParams.skip, (std::array<uint16_t, 4>{1, 3, 5, 10}));
}

TEST_F(TableOpen, CreateSendsTheStructureAndCloseFollows)
{
    Serve({});
    // Each structure row holds name, type, length and decimals, as DBCREATE takes them.
    rt::Item structure = rt::Item::array();
    for (auto [name, type] : {std::pair{"NAME", "C"}, std::pair{"NOTES", "M"}}) {
        rt::Item row = rt::Item::array();
        row.append(rt::Item::text(name));
        row.append(rt::Item::text(type));
        row.append(rt::Item::integer(10));
        row.append(rt::Item::integer(0));
        structure.append(row);
    }
    std::array<rt::Item, 3> args{rt::Item::text("PEOPLE"), structure, rt::Item::text("KELNTX")};
    EXPECT_TRUE(rt::callByName("DBCREATE", args).asLogical());
    const auto rq = Requests();
    ASSERT_EQ(rq.size(), 3u);
    // The payload before the column records is 2 zero bytes plus these 50, which is the 52 in the
    // header: 52 plus two 22-byte records gives 96, where the names begin.
    Bytes storage(32, 0);
    storage.insert(storage.end(), 18, 0xFF);
    // The sixth header word is the column count; NAME's C becomes type 1 and NOTES's M type 65.
    const Bytes expected = HeaderFrame({kel::REQ_CREATE_TABLE, 7, 0, 0, 22 * 2 + 52, 2, 5},
                                       Cat({Bytes{0, 0}, storage, ColumnRec(0, 1, 10, "NAME"),
                                            ColumnRec(0, 65, 10, "NOTES"), Text(""), Text("PEOPLE"), Bytes{0, 0}}));
    EXPECT_EQ(rq[0], expected);
    // DBCREATE opens the new table, hence the go-top, then closes it, which frees slot 0.
    EXPECT_EQ(Word(rq[1], 2), kel::REQ_GO_TOP);
    EXPECT_EQ(rq[2], HeaderFrame({kel::REQ_CLOSE_TABLE, 7, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Session().areaTable[0], nullptr);
    EXPECT_TRUE(errors_.empty());
}

TEST_F(TableOpen, CloseSendsTheCloseRequestOnlyForATableOpenOnTheServer)
{
    Serve({Customers()});
    ASSERT_TRUE(Use("KELNTX", "OWNER\\CUSTOMER"));
    EXPECT_EQ(rt::db::closeArea(1), 0);
    EXPECT_EQ(Requests().back(), HeaderFrame({kel::REQ_CLOSE_TABLE, 7, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Session().areaTable[0], nullptr);

    // Without a connection the open fails quietly and its close sends nothing.
    const size_t sent = RequestCount();
    // With connected cleared the open fails before sending anything: NetErr is set, no error is
    // raised, and the request count stays where it was.
    Session().connected = 0;
    EXPECT_FALSE(Use("KELNTX", "OWNER\\CUSTOMER"));
    EXPECT_TRUE(rt::db::netErr());
    EXPECT_TRUE(errors_.empty());
    EXPECT_EQ(RequestCount(), sent);
}

TEST_F(TableOpen, ARefusedOpenSetsNetErrAndLeavesNothing)
{
    // The server refuses the open, and since it never accepted, no close request follows.
    script_ = [](const kelsrv::Request& rq) -> std::optional<Bytes> {
        if (rq.header.requestCode == kel::REQ_OPEN_TABLE)
            return AnswerFrame(0x0001 | 0x0400);
        return std::nullopt;
    };
    Serve({});
    EXPECT_FALSE(Use("KELNTX", "OWNER\\CUSTOMER"));
    EXPECT_TRUE(rt::db::netErr());
    EXPECT_TRUE(errors_.empty());
    EXPECT_EQ(Session().areaTable[0], nullptr);
    EXPECT_EQ(RequestCount(), 1u);  // no close request
}

TEST_F(TableOpen, AnAreaNumberAbove1023IsRefusedAndItsReleaseStillFreesTheRuntimePart)
{
    Serve({Customers()});
    // Area 1024 is refused inside the client before any request, as error 1253 from dbOpenArea.
    ASSERT_TRUE(rt::db::selectArea(1024));
    EXPECT_FALSE(rt::db::useArea(false, "KELNTX", "OWNER\\CUSTOMER", "", true, false));
    EXPECT_TRUE(rt::db::netErr());
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_EQ(errors_[0].subCode, 1253);
    EXPECT_EQ(errors_[0].operation, "dbOpenArea");
    EXPECT_EQ(RequestCount(), 0u);

    // An area made directly at 1500 is never opened on the server, yet release still frees the
    // field array set up for it and returns 0.
    rt::db::Area* a = rt::db::areaNew(rt::db::findDriver("KELNTX")->id, 1500);
    ASSERT_NE(a, nullptr);
    a->table->setFieldExtent(a, 3);
    ASSERT_NE(a->fields, nullptr);
    EXPECT_EQ(a->table->release(a), 0);
    EXPECT_EQ(a->fields, nullptr);
    rt::db::areaDispose(a);
}

TEST_F(TableOpen, AGrantOfNoCacheOpensWithOneSlot)
{
    // A granted size of 0 in the open answer leaves a cache of one slot, with every skip step 1.
    script_ = [](const kelsrv::Request& rq) -> std::optional<Bytes> {
        if (rq.header.requestCode == kel::REQ_OPEN_TABLE)
            return OpenAnswer(0x0001, {ColumnRec(0, 2, 4, "N")}, 0, 1);
        if (rq.header.requestCode == kel::REQ_GO_TOP)  // an empty table: the end of data
            return HeaderFrame({0, 0, 0, 0x0001 | 0x0004 | 0x0008, 0, 4, 0}, Bytes{1, 0, 0, 0});
        return AnswerFrame(0x0001);
    };
    Serve({});
    EXPECT_TRUE(Use("KELNTX", "NUMBERS"));
    EXPECT_TRUE(errors_.empty());
    EXPECT_EQ(Current()->cacheParams.size, 1);
    EXPECT_EQ(Current()->cacheParams.skip, (std::array<uint16_t, 4>{1, 1, 1, 1}));
}

// Every failure after the server accepted the open closes the table there too.
struct AcceptedFailure {
    // One failing open answer with the error it must raise: subcode, operation and a fragment of
    // the description.
    const char* what;
    Bytes answer;
    uint16_t subCode;
    const char* operation;
    const char* detail;
};

TEST_F(TableOpen, AFailureAfterTheServerAcceptedClosesTheTableOnTheServer)
{
    // Cut to 30 bytes: the 16-byte header and 14 of the 22-byte column record; the peer rewrites
    // the frame length from the size, so the frame arrives whole and only its content falls short.
    Bytes cut = OpenAnswer(0x0001, {ColumnRec(0, 1, 10, "NAME")}, 5, 1);
    cut.resize(30);  // the column record runs past the frame
    // Column flags 2 mark K as a key column, while the answer lists no orders.
    Bytes keyColumnWithoutOrder = OpenAnswer(0x0001, {ColumnRec(0, 1, 10, "NAME"), ColumnRec(2, 1, 10, "K")}, 5, 1);
    // 2000 order ids: a key space of 33 x 2002 bytes, which 16 bits would wrap to 464.
    Bytes manyOrders = OpenAnswer(0x0001, {ColumnRec(0, 1, 10, "NAME")}, 5, 1);
    // The order count sits at 16 + 22, right after the header and the one column record; each of
    // the 2000 entries then takes 4 zero bytes.
    Put16(manyOrders, 16 + 22, 2000);
    manyOrders.resize(manyOrders.size() + 4 * 2000, 0);
    // The leading length is kept in step with the grown frame, high byte first.
    manyOrders[0] = uint8_t(manyOrders.size() >> 8);
    manyOrders[1] = uint8_t(manyOrders.size());
    const AcceptedFailure cases[] = {
        {"record too wide", OpenAnswer(0x0001, {ColumnRec(0, 1, 64000, "WIDE")}, 5, 1), 1255, "WapCreate",
         "Record too wide 2"},
        {"answer cut short", cut, 1255, "dbOpenArea", "Received record is too large"},
        {"key column without its order", keyColumnWithoutOrder, 1253, "Open",
         "Index key space exhausted: set higher KelAvgIdx()"},
        {"key space beyond 16 bits", manyOrders, 1253, "WapCreate", "Index key space to large: set lower KelAvgIdx()"},
        {"unknown column type", OpenAnswer(0x0001, {ColumnRec(0, 99, 4, "ODD")}, 5, 1), 1020, "rddExtendType",
         "Unsupported field type"},
    };
    // Requests accumulate across restarts of the peer, so each case counts from before: exactly
    // its open and the close that follows.
    for (const AcceptedFailure& c : cases) {
        SCOPED_TRACE(c.what);
        errors_.clear();
        // The peer is stopped before script_ is replaced, because the peer thread calls script_
        // without taking the mutex.
        StopPeer();
        script_ = [&](const kelsrv::Request& rq) -> std::optional<Bytes> {
            if (rq.header.requestCode == kel::REQ_OPEN_TABLE)
                return c.answer;
            return std::nullopt;
        };
        const size_t before = RequestCount();
        Serve({});
        // Any table name will do, since the script gives the same answer to every open.
        EXPECT_FALSE(Use("KELNTX", "T"));
        ASSERT_FALSE(errors_.empty());
        EXPECT_EQ(errors_[0].subCode, c.subCode);
        EXPECT_EQ(errors_[0].operation, c.operation);
        EXPECT_NE(errors_[0].description.find(c.detail), std::string::npos) << errors_[0].description;
        const auto rq = Requests();
        // Each failure comes after the server accepted, so a close request follows the open.
        ASSERT_EQ(rq.size(), before + 2);
        EXPECT_EQ(rq.back(), HeaderFrame({kel::REQ_CLOSE_TABLE, 7, 0, 0, 0, 0, 0}));
        EXPECT_EQ(Session().areaTable[0], nullptr);
    }
}

// A second area with the alias C already in use fails with subcode 1011; the first area stays in
// slot 0 and slot 1 stays empty.
TEST_F(TableOpen, ADuplicateAliasClosesTheTableOnTheServer)
{
    Serve({Customers()});
    ASSERT_TRUE(Use("KELNTX", "OWNER\\CUSTOMER", true, "C"));
    EXPECT_FALSE(Use("KELNTX", "OWNER\\CUSTOMER", true, "C"));
    ASSERT_FALSE(errors_.empty());
    EXPECT_EQ(errors_[0].subCode, 1011);
    const auto rq = Requests();
#if KEL_RT_SLOTS == 100
    // On this line the second open reaches the server first, so its close carries area index 1 in
    // the third header word.
    ASSERT_EQ(rq.size(), 4u);
    EXPECT_EQ(Word(rq[2], 2), kel::REQ_OPEN_TABLE);
    EXPECT_EQ(rq[3], HeaderFrame({kel::REQ_CLOSE_TABLE, 7, 1, 0, 0, 0, 0}));
#else
    EXPECT_EQ(rq.size(), 2u);  // the older line binds the alias before it asks the server
#endif
    EXPECT_EQ(Session().areaTable[1], nullptr);
    EXPECT_NE(Session().areaTable[0], nullptr);
}

TEST_F(TableOpen, AFailedCloseKeepsTheAreaInTheAreaTable)
{
    // The script reads refuse through a reference, and it is set only after the open, so the open
    // and go-top get the peer's normal answers.
    bool refuse = false;
    script_ = [&](const kelsrv::Request& rq) -> std::optional<Bytes> {
        // An answer with flags 0 makes the close fail.
        if (refuse && rq.header.requestCode == kel::REQ_CLOSE_TABLE)
            return AnswerFrame(0);
        return std::nullopt;
    };
    Serve({Customers()});
    ASSERT_TRUE(Use("KELNTX", "OWNER\\CUSTOMER"));
    refuse = true;
    rt::db::Area* a = rt::db::currentArea();
    // A failed close returns non-zero and leaves the area open and in its slot; closing again once
    // the peer accepts frees the slot.
    EXPECT_NE(a->table->close(a), 0);
    EXPECT_EQ(Session().areaTable[0], kel::AsClient(a));
    EXPECT_TRUE(Current()->areaState & kel::kAreaStateOpen);
    refuse = false;
    EXPECT_EQ(a->table->close(a), 0);
    EXPECT_EQ(Session().areaTable[0], nullptr);
}

}  // namespace
