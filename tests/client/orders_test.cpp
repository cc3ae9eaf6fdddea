// Orders of a work area against scripted answers: the order and focus lists, the
// REQ_SET_ORDER, REQ_DROP_ORDER, REQ_SCOPE_ITEMS and REQ_ORDER_KEY_VALUE frames byte
// by byte, and the order information of both runtime lines.
#include "client/orders/key_values.h"
#include "client/orders/order_list.h"
#include "client/session/session_state.h"
#include "client/text/compare_key_text.h"
#include "server/store/table_orders.h"
#include "table_fixture.h"
#include "wire/codes.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <span>

using namespace clienttest;
using rt::Item;

namespace {

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct OrderDef {
    std::string tag, bag, key;
    uint32_t id;
    uint16_t flags = 0;  // column-record flags besides the order mark
};

// Three character columns A, B, C of width 2; the table T.
kelsrv::Table ThreeColumns()
{
    return MakeTable("T",
                     {{"A", kel::ColumnType::Character, 2, 0, {}},
                      {"B", kel::ColumnType::Character, 2, 0, {}},
                      {"C", kel::ColumnType::Character, 2, 0, {}}},
                     3, [](int r, size_t c) {
                         kelsrv::Value v;
                         v.text = std::string(1, char('a' + c)) + std::to_string(r);
                         return v;
                     });
}

// An open answer of the three columns, the orders' records on the first columns.
Bytes OpenWithOrders(const std::vector<OrderDef>& orders)
{
    Bytes records, ids, texts;
    const char* names[] = {"A", "B", "C"};
    for (size_t i = 0; i < 3; ++i) {
        Bytes r(22, 0);
        uint16_t flags = 0;
        if (i < orders.size())
            flags = uint16_t(0x0001 | orders[i].flags);
        Put16(r, 0, flags);
        Put16(r, 2, 1);
        Put16(r, 4, 2);
        std::memcpy(r.data() + 10, names[i], 1);
        records.insert(records.end(), r.begin(), r.end());
    }
    Bytes k(2, 0);
    Put16(k, 0, uint16_t(orders.size()));
    for (const OrderDef& o : orders) {
        Bytes id(4, 0);
        Put16(id, 0, uint16_t(o.id));
        Put16(id, 2, uint16_t(o.id >> 16));
        ids.insert(ids.end(), id.begin(), id.end());
        texts = Cat({texts, TextBytes(o.tag), TextBytes(o.bag), TextBytes(o.key)});
    }
    return HeaderFrame({0, 0, 0, 0x0001, 3, 3, 5}, Cat({records, k, ids, texts}));
}

// A request of the area 0 with its header words; the client id is 7.
Bytes Request(uint16_t code, uint16_t flags, uint16_t p1, const Bytes& payload = {})
{
    return HeaderFrame({code, 7, 0, flags, p1, 0, 0}, payload);
}

Bytes WireText(const std::string& s)
{
    Bytes b(4, 0);
    Put16(b, 0, 1);
    Put16(b, 2, uint16_t(s.size()));
    b.insert(b.end(), s.begin(), s.end());
    if (s.size() % 2)
        b.push_back(0);
    return b;
}

// The requests the scripted answers serve, a plain success unless scripted: the stand-in
// session's table has no orders. Create-order answers are always scripted.
bool OrderRequest(uint16_t code)
{
    return code == kel::REQ_SET_ORDER || code == kel::REQ_SCOPE_ITEMS || code == kel::REQ_ORDER_KEY_VALUE ||
           code == kel::REQ_KEY_NO || code == kel::REQ_KEY_COUNT || code == kel::REQ_DROP_ORDER ||
           code == kel::REQ_KEY_COLUMN_DONE;
}

class Orders : public TableTest {
protected:
    // Opens T with these orders; table requests go to a stand-in table session, the
    // order requests to `answers` (by code) or a plain success.
    void OpenT(const char* driver, const std::vector<OrderDef>& orders, Bytes openAnswer = {})
    {
        catalogue_ = std::make_unique<kelsrv::Catalogue>(std::vector<kelsrv::Table>{ThreeColumns()});
        tables_ = std::make_unique<kelsrv::TableSession>(*catalogue_);
        const Bytes open = openAnswer.empty() ? OpenWithOrders(orders) : openAnswer;
        script_ = [this, open](const kelsrv::Request& rq) -> std::optional<Bytes> {
            const uint16_t code = rq.header.requestCode;
            if (code == kel::REQ_OPEN_TABLE) {
                Bytes real = kelsrv::AnswerTableRequest(*tables_, rq);
                return realReopen_ ? real : open;
            }
            const bool scripted = !serverOrders_ && (OrderRequest(code) || code == kel::REQ_CREATE_ORDER);
            if (kelsrv::IsTableRequest(code) && !scripted)
                return kelsrv::AnswerTableRequest(*tables_, rq);
            std::lock_guard lock(answersMutex_);
            if (auto it = answers_.find(code); it != answers_.end())
                return it->second;
            if (OrderRequest(code))
                return AnswerFrame(0x0001, {}, 0, code);
            return std::nullopt;
        };
        Serve({});
        ASSERT_TRUE(Use(driver, "T"));
    }
    void Answer(uint16_t code, Bytes answer)
    {
        std::lock_guard lock(answersMutex_);
        answers_[code] = std::move(answer);
    }
    // Runs a language function on the current area.
    Item Fn(const char* name, std::vector<Item> args = {}) { return rt::callByName(name, args); }
    // The requests since `from`.
    std::vector<Bytes> Since(size_t from)
    {
        auto all = Requests();
        return {all.begin() + long(from), all.end()};
    }
    std::vector<uint16_t> Focus()
    {
        kel::ClientArea* a = Current();
        return {a->focusList, a->focusList + a->focusCount};
    }

    std::unique_ptr<kelsrv::Catalogue> catalogue_;
    std::unique_ptr<kelsrv::TableSession> tables_;
    // The order requests go to the stand-in server too (an area opened without orders, so
    // that client and server lists agree).
    std::atomic<bool> serverOrders_{false};
    // Opens are answered by the stand-in server too (the area learns its orders again).
    std::atomic<bool> realReopen_{false};
    std::mutex answersMutex_;
    std::map<uint16_t, Bytes> answers_;
};

const std::vector<OrderDef> kTwoNtx = {{"NAME", "", "UPPER(A)", 5}, {"CITY", "", "B", 3}};

TEST_F(Orders, NtxAddMakesTheFirstOrderControllingAndGoesToTheTop)
{
    OpenT("KELNTX", kTwoNtx);
    size_t from = RequestCount();
    Fn("ORDLISTADD", {Item::text("c:\\data\\name.ntx")});
    auto rq = Since(from);
    ASSERT_EQ(rq.size(), 2u);
    EXPECT_EQ(rq[0], Request(kel::REQ_SET_ORDER, 0, 0));
    EXPECT_EQ(Word(rq[1], 2), kel::REQ_GO_TOP);
    EXPECT_EQ(Focus(), (std::vector<uint16_t>{0}));
    EXPECT_EQ(Current()->focusOrder, 0);

    // Adding it again, or another order, keeps the controlling order and sends nothing.
    from = RequestCount();
    Fn("ORDLISTADD", {Item::text("NAME")});
    Fn("ORDLISTADD", {Item::text("city")});
    EXPECT_EQ(RequestCount(), from);
    EXPECT_EQ(Focus(), (std::vector<uint16_t>{0, 1}));
    EXPECT_EQ(Current()->focusOrder, 0);

    Fn("ORDLISTADD", {Item::text("")});  // an empty name opens nothing
    EXPECT_TRUE(errors_.empty());
    Fn("ORDLISTADD", {Item::text("NOSUCH")});
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_EQ(errors_[0].subCode, 1251);
}

TEST_F(Orders, FocusByNumberNameAndZero)
{
    OpenT("KELNTX", kTwoNtx);
    Fn("ORDLISTADD", {Item::text("NAME")});
    Fn("ORDLISTADD", {Item::text("CITY")});
    size_t from = RequestCount();
    EXPECT_EQ(Fn("ORDSETFOCUS", {Item::integer(2)}).asText(), "NAME");
    EXPECT_EQ(Fn("ORDSETFOCUS", {Item::text("city")}).asText(), "CITY");  // already controlling: nothing sent
    EXPECT_EQ(Fn("ORDSETFOCUS", {Item::text("NOTOPEN")}).asText(), "CITY");
    EXPECT_EQ(Fn("ORDSETFOCUS", {Item::integer(0)}).asText(), "CITY");
    EXPECT_EQ(Fn("ORDSETFOCUS", {Item::integer(0)}).asText(), "");  // sent again without an order
    auto rq = Since(from);
    ASSERT_EQ(rq.size(), 3u);
    EXPECT_EQ(rq[0], Request(kel::REQ_SET_ORDER, 0, 1));
    EXPECT_EQ(rq[1], Request(kel::REQ_SET_ORDER, 0x0001, 0));
    EXPECT_EQ(rq[1].size(), 16u);
    EXPECT_EQ(rq[2], Request(kel::REQ_SET_ORDER, 0x0001, 0));
    EXPECT_EQ(Current()->focusOrder, -1);
    EXPECT_EQ(Focus(), (std::vector<uint16_t>{0, 1}));  // the focus list stays

    Fn("ORDSETFOCUS", {Item::integer(3)});
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_EQ(errors_[0].subCode, 1251);
}

TEST_F(Orders, ClosingTheControllingOrderLeavesNaturalOrder)
{
    OpenT("KELNTX", kTwoNtx);
    Fn("ORDLISTADD", {Item::text("NAME")});
    Fn("ORDLISTADD", {Item::text("CITY")});
    rt::db::Area* a = rt::db::currentArea();
    Item city = Item::text("CITY");
    rt::db::OrderInfo closeCity{&city, nullptr, nullptr, nullptr};
    size_t from = RequestCount();
    EXPECT_EQ(a->table->orderListDelete(a, &closeCity), 0);
    EXPECT_EQ(RequestCount(), from);  // not controlling: nothing sent
    EXPECT_EQ(Current()->focusOrder, 0);
    EXPECT_NE(a->table->orderListDelete(a, &closeCity), 0);  // not open any more
    Item name = Item::text("name.ntx");
    rt::db::OrderInfo closeName{&name, nullptr, nullptr, nullptr};
    from = RequestCount();
    EXPECT_EQ(a->table->orderListDelete(a, &closeName), 0);
    EXPECT_EQ(Since(from), (std::vector<Bytes>{Request(kel::REQ_SET_ORDER, 0x0003, 0)}));
    EXPECT_EQ(Current()->focusOrder, -1);
    EXPECT_TRUE(Focus().empty());
}

TEST_F(Orders, ADescendingOrderIsFocusedWithTheDescendingFlag)
{
    OpenT("KELNTX", {{"NAME", "", "A", 5, 0x0020}});
    const size_t from = RequestCount();
    Fn("ORDLISTADD", {Item::text("NAME")});
    EXPECT_EQ(Since(from)[0], Request(kel::REQ_SET_ORDER, 0x0004, 0));
    EXPECT_TRUE(Fn("DBORDERINFO", {Item::integer(rt::db::kOrdIsDesc)}).asLogical());
}

TEST_F(Orders, ARefusedFocusKeepsTheControllingOrderOfTheServer)
{
    OpenT("KELNTX", kTwoNtx);
    Fn("ORDLISTADD", {Item::text("NAME")});
    Fn("ORDLISTADD", {Item::text("CITY")});
    Answer(kel::REQ_SET_ORDER, AnswerFrame(0, {}, 1401));
    for (int n : {2, 0}) {
        errors_.clear();
        Fn("ORDSETFOCUS", {Item::integer(n)});
        EXPECT_FALSE(errors_.empty());
        EXPECT_EQ(Current()->focusOrder, 0);
        EXPECT_EQ(Fn("ORDNAME", {Item::integer(0)}).asText(), "NAME");
    }
    // Closing the controlling order, or the whole list, fails the same way.
    rt::db::Area* a = rt::db::currentArea();
    Item name = Item::text("NAME");
    rt::db::OrderInfo del{&name, nullptr, nullptr, nullptr};
    EXPECT_NE(a->table->orderListDelete(a, &del), 0);
    EXPECT_NE(a->table->orderListClear(a), 0);
    EXPECT_EQ(Current()->focusOrder, 0);
    EXPECT_EQ(Focus(), (std::vector<uint16_t>{0, 1}));
}

TEST_F(Orders, CdxOpenOpensTheStructuralBagSortedByServerIdWithoutAControllingOrder)
{
    OpenT("KELCDX", {{"TB", "T", "B", 9}, {"TA", "T", "A", 2}, {"TC", "T", "C", 5}});
    EXPECT_EQ(Focus(), (std::vector<uint16_t>{1, 2, 0}));
    EXPECT_EQ(Current()->focusOrder, -1);
    const size_t from = RequestCount();
    Fn("ORDSETFOCUS", {Item::integer(1)});
    EXPECT_EQ(Since(from).back(), Request(kel::REQ_SET_ORDER, 0, 1));
    EXPECT_EQ(Fn("ORDNAME", {}).asText(), "TA");
    EXPECT_EQ(Fn("ORDBAGNAME", {Item::integer(3)}).asText(), "T");
    EXPECT_EQ(Fn("ORDNUMBER", {Item::text("TB")}).asLong(), 3);
    EXPECT_EQ(Fn("ORDCOUNT").asLong(), 3);
    EXPECT_EQ(Fn("INDEXORD").asLong(), 1);

    // Closing the list and opening the bag again opens nothing new.
    Fn("ORDLISTCLEAR");
    EXPECT_EQ(Focus(), (std::vector<uint16_t>{1, 2, 0}));
    EXPECT_EQ(Fn("INDEXORD").asLong(), 0);
}

TEST_F(Orders, DroppingTheControllingOrderResetsTheCacheAndShiftsTheLists)
{
    OpenT("KELNTX", {{"N1", "", "A", 1}, {"N2", "", "B", 2}, {"N3", "", "C", 3}});
    for (const char* n : {"N1", "N2", "N3"})
        Fn("ORDLISTADD", {Item::text(n)});
    Fn("ORDSETFOCUS", {Item::integer(3)});
    Fn("DBSKIP");
    size_t from = RequestCount();
    Fn("ORDDESTROY", {Item::text("n2")});
    EXPECT_EQ(Since(from), (std::vector<Bytes>{Request(kel::REQ_DROP_ORDER, 0, 1)}));
    kel::ClientArea* a = Current();
    EXPECT_EQ(a->orderCount, 2);
    EXPECT_STREQ(a->orders[1].bagName, "N3");
    EXPECT_EQ(a->focusOrder, 1);  // the same order under its new index
    EXPECT_EQ(Focus(), (std::vector<uint16_t>{0, 1}));

    Fn("ORDDESTROY", {Item::text("N3")});
    EXPECT_EQ(a->focusOrder, -1);
    EXPECT_EQ(a->cacheCount, 0);
    EXPECT_EQ(Focus(), (std::vector<uint16_t>{0}));

    Fn("ORDDESTROY", {Item::text("N3")});
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_EQ(errors_[0].subCode, 1251);
    EXPECT_EQ(errors_[0].subsystem, "KEL");
}

TEST_F(Orders, ScopesAreCutToTheKeyWidthAndKeptWhole)
{
    OpenT("KELNTX", kTwoNtx);
    Fn("ORDLISTADD", {Item::text("NAME")});
    size_t from = RequestCount();
    Fn("ORDSCOPE", {Item::integer(0), Item::text("AB")});
    Fn("ORDSCOPE", {Item::integer(1), Item::text("ABC")});
    Fn("ORDSCOPE", {Item::integer(0), Item()});
    auto rq = Since(from);
    ASSERT_EQ(rq.size(), 3u);
    EXPECT_EQ(rq[0], Request(kel::REQ_SCOPE_ITEMS, 0, 0, WireText("AB")));
    EXPECT_EQ(rq[0].size(), 22u);
    EXPECT_EQ(rq[1], Request(kel::REQ_SCOPE_ITEMS, 0, 1, WireText("AB")));
    EXPECT_EQ(rq[2], Request(kel::REQ_SCOPE_ITEMS, 0, 2));
    EXPECT_TRUE(Fn("ORDSCOPE", {Item::integer(0)}).isNil());
    EXPECT_EQ(Fn("ORDSCOPE", {Item::integer(1)}).asText(), "ABC");

    // A numeric scope on a character key is refused.
    Fn("ORDSCOPE", {Item::integer(0), Item::integer(4)});
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_EQ(errors_[0].subCode, 1020);

    // Closing the list clears every order's scopes with one request.
    from = RequestCount();
    Fn("ORDLISTCLEAR");
    rq = Since(from);
    ASSERT_EQ(rq.size(), 2u);
    EXPECT_EQ(rq[0], Request(kel::REQ_SCOPE_ITEMS, 0, 5));
    EXPECT_EQ(rq[1], Request(kel::REQ_SET_ORDER, 0x0001, 0));
}

TEST_F(Orders, ClearScopeSendsBothEvenWithoutAScopeAndNoOrderSendsNothing)
{
    OpenT("KELNTX", kTwoNtx);
    rt::db::Area* a = rt::db::currentArea();
    size_t from = RequestCount();
    EXPECT_EQ(a->table->clearScope(a), 0);
    EXPECT_TRUE(Since(from).empty());  // no controlling order
    Fn("ORDSCOPE", {Item::integer(0), Item::text("AB")});
    EXPECT_TRUE(Since(from).empty());

    Fn("ORDLISTADD", {Item::text("NAME")});
    from = RequestCount();
    EXPECT_EQ(a->table->clearScope(a), 0);
    const auto rq = Since(from);
    ASSERT_EQ(rq.size(), 1u);
    EXPECT_EQ(rq[0], (Bytes{0, 16, 251, 0, 7, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0}));
}

// The key position and count of an order: one named or the focus order, with the raw flag.
TEST_F(Orders, KeyPositionsAskTheServerForTheChosenOrder)
{
    OpenT("KELNTX", kTwoNtx);
    Fn("ORDLISTADD", {Item::text("NAME")});
    Fn("ORDLISTADD", {Item::text("CITY")});
    Answer(kel::REQ_KEY_NO, HeaderFrame({0, 0, 0, 0x0001, 0, 0, 0}, {3, 0, 0, 0}));
    Answer(kel::REQ_KEY_COUNT, HeaderFrame({0, 0, 0, 0x0001, 0, 0, 0}, {9, 0, 0, 0}));
    const size_t from = RequestCount();
    EXPECT_EQ(Fn("DBORDERINFO", {Item::integer(rt::db::kOrdPosition), Item(), Item::text("CITY")}).asLong(), 3);
    EXPECT_EQ(Fn("DBORDERINFO", {Item::integer(rt::db::kOrdKeyCountRaw)}).asLong(), 9);
    const Bytes cursor{uint8_t(Current()->cacheCursor), uint8_t(Current()->cacheCursor >> 8)};
    auto rq = Since(from);
    ASSERT_EQ(rq.size(), 2u);
    EXPECT_EQ(rq[0], Cat({Bytes{0, 18, 58, 0, 7, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0}, cursor}));
    EXPECT_EQ(rq[1].size(), 18u);
    EXPECT_EQ(Bytes(rq[1].begin(), rq[1].begin() + 16), (Bytes{0, 18, 67, 0, 7, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}));
    EXPECT_EQ(Fn("ORDKEYCOUNT").asLong(), 9);  // the focus order's count is kept
    EXPECT_EQ(RequestCount(), from + 2);
}

// A key number at the top of the i32 range: the skips the read-ahead serves count on
// from it without leaving the range.
TEST_F(Orders, AKeyNumberAtTheTopOfTheRangeDoesNotOverflow)
{
    OpenT("KELNTX", kTwoNtx);
    Fn("ORDLISTADD", {Item::text("NAME")});
    Fn("DBGOTO", {Item::integer(1)});
    Fn("DBSKIP", {Item::integer(1)});  // reads records 2 and 3
    Answer(kel::REQ_KEY_NO, HeaderFrame({0, 0, 0, 0x0001, 0, 0, 0}, U32(INT32_MAX)));
    EXPECT_EQ(Fn("ORDKEYNO").asLong(), INT32_MAX);
    const size_t from = RequestCount();
    Fn("DBSKIP", {Item::integer(1)});
    ASSERT_FALSE(Fn("EOF").asLogical());
    EXPECT_EQ(Fn("ORDKEYNO").asLong(), INT32_MAX);
    EXPECT_EQ(RequestCount(), from);
    EXPECT_TRUE(errors_.empty());
}

TEST_F(Orders, AScopeOfAnotherOrderIsSentWhileThatOrderControls)
{
    OpenT("KELNTX", kTwoNtx);
    Fn("ORDLISTADD", {Item::text("NAME")});
    Fn("ORDLISTADD", {Item::text("CITY")});
    const size_t from = RequestCount();
    Fn("DBORDERINFO", {Item::integer(rt::db::kOrdScopeTop), Item(), Item::integer(2), Item::text("X")});
    auto rq = Since(from);
    ASSERT_EQ(rq.size(), 3u);
    EXPECT_EQ(rq[0], Request(kel::REQ_SET_ORDER, 0, 1));
    EXPECT_EQ(rq[1], Request(kel::REQ_SCOPE_ITEMS, 0, 0, WireText("X")));
    EXPECT_EQ(rq[2], Request(kel::REQ_SET_ORDER, 0, 0));
    EXPECT_EQ(Current()->focusOrder, 0);
    EXPECT_EQ(Fn("DBORDERINFO", {Item::integer(rt::db::kOrdScopeTop), Item(), Item::integer(2)}).asText(), "X");
    EXPECT_TRUE(Fn("ORDSCOPE", {Item::integer(0)}).isNil());
}

TEST_F(Orders, KeyValueOfTheCurrentRecord)
{
    OpenT("KELNTX", kTwoNtx);
    Fn("ORDLISTADD", {Item::text("NAME")});
    Bytes answer = HeaderFrame({0, 0, 0, 0x0001, 1, 3, 0}, TextBytes("abc", false));
    Answer(kel::REQ_ORDER_KEY_VALUE, answer);
    const size_t from = RequestCount();
    EXPECT_EQ(Fn("ORDKEYVAL").asText(), "abc");
    const Bytes cursor{uint8_t(Current()->cacheCursor), uint8_t(Current()->cacheCursor >> 8)};
    EXPECT_EQ(Since(from), (std::vector<Bytes>{Request(kel::REQ_ORDER_KEY_VALUE, 0, 0, cursor)}));

    // A length past the frame gives no value.
    Answer(kel::REQ_ORDER_KEY_VALUE, HeaderFrame({0, 0, 0, 0x0001, 1, 300, 0}, TextBytes("abc", false)));
    EXPECT_TRUE(Fn("ORDKEYVAL").isNil());
    // No value: the empty value of the key's type.
    Answer(kel::REQ_ORDER_KEY_VALUE, HeaderFrame({0, 0, 0, 0x0101, 2, 0, 0}));
    EXPECT_EQ(Fn("ORDKEYVAL").typeLetter(), 'N');
}

struct InfoCase {
    uint16_t code;
    Item order;
    std::string expected;  // VALTYPE letter and value text
};

std::string Show(const Item& v)
{
    switch (v.typeLetter()) {
    case 'C': return "C:" + v.asText();
    case 'N': return "N:" + std::to_string(v.asLong());
    case 'L': return v.asLogical() ? "L:T" : "L:F";
    default: return std::string(1, v.typeLetter());
    }
}

TEST_F(Orders, OrderInformationCodes)
{
    OpenT("KELCDX", {{"TB", "T", "B", 9, 0x0010}, {"TA", "T", "A", 2, 0x0020}});
    Fn("ORDSETFOCUS", {Item::text("TB")});
    const InfoCase cases[] = {
        {rt::db::kOrdCondition, Item(), "C:"},
        {rt::db::kOrdExpression, Item::integer(0), "C:B"},
        {rt::db::kOrdExpression, Item::text("ta"), "C:A"},
        {rt::db::kOrdExpression, Item::integer(9), "C:"},
        {rt::db::kOrdRecno, Item(), "L:F"},
        {rt::db::kOrdName, Item::integer(1), "C:TA"},
        {rt::db::kOrdNumber, Item::text("TB"), "N:2"},
        {rt::db::kOrdBagName, Item::integer(0), "C:T"},
        {rt::db::kOrdBagExt, Item(), "C:.CDX"},
        {rt::db::kOrdOrderCount, Item::text("ignored"), "N:2"},
        {rt::db::kOrdIsCond, Item(), "L:F"},
        {rt::db::kOrdIsDesc, Item::text("TA"), "L:T"},
        {rt::db::kOrdIsDesc, Item::text("TB"), "L:F"},
        {rt::db::kOrdUnique, Item::text("TB"), "L:T"},
        {rt::db::kOrdFullPath, Item::text("TA"), "C:T"},
#if KEL_RT_SLOTS == 100
        {rt::db::kOrdIndexType, Item(), "N:3"},
#endif
        {17, Item(), "C:untouched"},
    };
    for (const InfoCase& c : cases) {
        Item result = Item::text("untouched");
        rt::db::OrderInfo info{nullptr, const_cast<Item*>(&c.order), &result, nullptr};
        if (c.order.isNil())
            info.order = nullptr;
        rt::db::Area* a = rt::db::currentArea();
        EXPECT_EQ(a->table->orderInfo(a, c.code, &info), 0);
        EXPECT_EQ(Show(result), c.expected) << "code " << c.code;
    }
}

Bytes DoubleBytes(double d)
{
    Bytes b(8);
    std::memcpy(b.data(), &d, 8);
    return b;
}

struct WireCase {
    const char* what;
    kel::keyvalue::KeyDescriptor d;
    Item value;
    Bytes expected;  // empty: nothing encoded
};

// Seek keys and scope values share one encoder: type, length, value, pad byte.
TEST(KeyValues, EncodeWireValueByTheDescriptor)
{
    using kel::keyvalue::kNoRounding;
    const Bytes d124 = DoubleBytes(1.24), d1236 = DoubleBytes(1.236), d5 = DoubleBytes(5.0);
    const WireCase cases[] = {
        {"text cut to the width", {1, 2, 0}, Item::text("ABC"), {1, 0, 2, 0, 'A', 'B'}},
        {"odd text padded", {1, 3, 0}, Item::text("A"), {1, 0, 1, 0, 'A', 0}},
        {"integer", {2, 4, 0}, Item::integer(7), {2, 0, 4, 0, 7, 0, 0, 0}},
        {"double to int32 rounded", {2, 4, 0}, Item::number(2.5, 10, 1), {2, 0, 4, 0, 3, 0, 0, 0}},
        {"negative double to int32", {2, 4, 0}, Item::number(-2.5, 10, 1), {2, 0, 4, 0, 0xFD, 0xFF, 0xFF, 0xFF}},
        {"double past an int32", {2, 4, 0}, Item::number(3e9, 12, 0), {}},
        {"long past an int32", {2, 4, 0}, Item::longNum(int64_t(1) << 40), {}},
        {"double rounded to the decimals", {2048, 8, 2}, Item::number(1.236, 10, 3), Cat({{0, 8, 8, 0}, d124})},
        {"double without rounding", {2048, 8, kNoRounding}, Item::number(1.236, 10, 3), Cat({{0, 8, 8, 0}, d1236})},
        {"integer for a double key", {2048, 8, 2}, Item::integer(5), Cat({{0, 8, 8, 0}, d5})},
        {"logical", {4, 1, 0}, Item::logical(true), {4, 0, 2, 0, 1, 0}},
        {"date", {8, 8, 0}, Item::dateText("20240315"), {8, 0, 4, 0, 120, 124, 3, 15}},
        {"no key type", {1, 2, 0}, Item(), {}},
    };
    kel::ClientArea area{};
    for (const WireCase& c : cases) {
        Bytes out(32, 0xEE);
        const size_t n = kel::keyvalue::EncodeWireValue(&area, out, c.value, c.d);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + long(n)), c.expected) << c.what;
    }
    Bytes small(5);
    EXPECT_EQ(kel::keyvalue::EncodeWireValue(&area, small, Item::text("AB"), {1, 2, 0}), 0u);  // does not fit
}

TEST(CompareKeyText, CaseAndTrailingBlanksDoNotCount)
{
    EXPECT_EQ(kel::CompareKeyText("UPPER(name)", "upper(NAME)  "), 0);
    EXPECT_EQ(kel::CompareKeyText("upper(NAME)  ", "UPPER(name)"), 0);
    EXPECT_EQ(kel::CompareKeyText("A", "AB"), 1);
    EXPECT_EQ(kel::CompareKeyText("A", "B"), -1);
    EXPECT_EQ(kel::CompareKeyText("", ""), 0);
}

}  // namespace

namespace {

// StorageParams as a fresh session holds them: no name, every number -1.
Bytes DefaultStorage()
{
    Bytes b(50, 0);
    std::fill(b.begin() + 32, b.end(), 0xFF);
    return b;
}

// A creation answer naming data column `column` as the key, and the column map.
Bytes CreatedAt(uint16_t column, uint32_t id)
{
    Bytes p(4 + 6, 0);
    Put16(p, 0, uint16_t(id));
    Put16(p, 2, uint16_t(id >> 16));
    return HeaderFrame({0, 0, 0, 0x0001, 0, column, 0}, p);
}

TEST_F(Orders, CreatingAnNtxOrderSendsTheKeyAndFocusesIt)
{
    OpenT("KELNTX", kTwoNtx);
    Answer(kel::REQ_CREATE_ORDER, CreatedAt(0, 11));
    const size_t from = RequestCount();
    Fn("ORDCREATE", {Item::text("n1.ntx"), Item(), Item::text("UPPER(A)  ")});
    EXPECT_TRUE(errors_.empty());
    auto rq = Since(from);
    ASSERT_EQ(rq.size(), 3u);
    Bytes create = Request(kel::REQ_CREATE_ORDER, 0, 56,
                           Cat({DefaultStorage(), Bytes{2, 0}, TextBytes("n1"), TextBytes(""), TextBytes("UPPER(A)")}));
    Put16(create, 12, 1);  // character key
    EXPECT_EQ(create.size(), 81u);
    ASSERT_EQ(rq[0].size(), create.size());
    for (size_t i = 0; i < create.size(); ++i)
        EXPECT_EQ(rq[0][i], create[i]) << "byte " << i;
    EXPECT_EQ(rq[1], Request(kel::REQ_SET_ORDER, 0, 2));
    EXPECT_EQ(Word(rq[2], 2), kel::REQ_GO_TOP);
    kel::ClientArea* a = Current();
    ASSERT_EQ(a->orderCount, 3);
    EXPECT_EQ(a->orders[2].serverId, 11u);
    EXPECT_STREQ(a->orders[2].keyExpr, "UPPER(A)");
    EXPECT_EQ(a->orders[2].keyLength, 2);
    EXPECT_EQ(a->focusOrder, 2);
    EXPECT_EQ(Focus(), (std::vector<uint16_t>{2}));
}

TEST_F(Orders, ACdxTagWithoutABagIsCreatedInTheTablesBag)
{
    OpenT("KELCDX", {{"TB", "T", "B", 9}});
    Answer(kel::REQ_CREATE_ORDER, CreatedAt(0, 4));
    const size_t from = RequestCount();
    Fn("ORDCREATE", {Item(), Item::text("TG"), Item::text("A")});
    EXPECT_TRUE(errors_.empty());
    auto rq = Since(from);
    ASSERT_EQ(rq.size(), 3u);
    EXPECT_EQ(Word(rq[0], 10), 54 + 1 + 2);
    EXPECT_EQ(Bytes(rq[0].begin() + 68, rq[0].end()), Cat({TextBytes("T"), TextBytes("TG"), TextBytes("A")}));
    EXPECT_EQ(rq[1], Request(kel::REQ_SET_ORDER, 0, 1));
    EXPECT_EQ(Focus(), (std::vector<uint16_t>{0, 1}));
    EXPECT_EQ(Fn("ORDNAME").asText(), "TG");
}

TEST_F(Orders, TheSameKeyInOtherCaseOnlyReopensTheOrder)
{
    OpenT("KELNTX", kTwoNtx);
    const size_t from = RequestCount();
    Fn("ORDCREATE", {Item::text("NAME"), Item(), Item::text("upper(a)   ")});
    auto rq = Since(from);
    ASSERT_EQ(rq.size(), 2u);
    EXPECT_EQ(rq[0], Request(kel::REQ_SET_ORDER, 0, 0));
    EXPECT_EQ(Word(rq[1], 2), kel::REQ_GO_TOP);
    EXPECT_EQ(Current()->orderCount, 2);
}

TEST_F(Orders, ADescendingConditionServesOneCreation)
{
    OpenT("KELNTX", kTwoNtx);
    Answer(kel::REQ_CREATE_ORDER, CreatedAt(1, 12));
    std::vector<Item> cond(11);
    cond[10] = Item::logical(true);
    Fn("ORDCONDSET", cond);
    size_t from = RequestCount();
    Fn("ORDCREATE", {Item::text("D1"), Item(), Item::text("B")});
    auto rq = Since(from);
    ASSERT_FALSE(rq.empty());
    EXPECT_EQ(Word(rq[0], 8), 0x0002);
    EXPECT_EQ(rq[1], Request(kel::REQ_SET_ORDER, 0x0004, 2));
    EXPECT_EQ(Current()->orders[2].descending, 1u);

    from = RequestCount();
    Fn("ORDCREATE", {Item::text("D2"), Item(), Item::text("B")});
    rq = Since(from);
    ASSERT_GE(rq.size(), 2u);
    EXPECT_EQ(rq[0], Request(kel::REQ_SET_ORDER, 0x0001, 0));  // the list is closed first
    EXPECT_EQ(Word(rq[1], 2), kel::REQ_CREATE_ORDER);
    EXPECT_EQ(Word(rq[1], 8), 0);
    EXPECT_EQ(Current()->orders[3].descending, 0u);
}

// ORDCONDSET's arguments, from 1: cFor, bFor, lAll, bWhile, bEval, nStep, xStart, nNext,
// xRecord, lRest, lDescend, nBlockSize, lAdditive, lUseCurrent, lCustom.
TEST_F(Orders, AConditionThatLimitsTheRecordsIsRefusedBeforeAnythingIsSent)
{
    OpenT("KELNTX", kTwoNtx);
    Fn("ORDLISTADD", {Item::text("NAME")});  // controlling: closing the list would be sent
    const Item block = Item::block([](std::span<Item>) { return Item::logical(true); });
    struct Case {
        const char* what;
        int argument;  // from 1
        Item value;
    } cases[] = {
        {"FOR text", 1, Item::text("A > 'a1'")},
        {"FOR block", 2, block},
        {"WHILE", 4, block},
        {"start record", 7, Item::integer(2)},
        {"NEXT", 8, Item::integer(3)},
        {"RECORD", 9, Item::integer(2)},
        {"REST", 10, Item::logical(true)},
        {"USECURRENT", 14, Item::logical(true)},
#if KEL_RT_SLOTS == 100
        {"custom", 15, Item::logical(true)},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        errors_.clear();
        std::vector<Item> cond(15);
        cond[c.argument - 1] = c.value;
        cond[10] = Item::logical(true);  // descending too
        EXPECT_TRUE(Fn("ORDCONDSET", cond).asLogical());
        const size_t from = RequestCount();
        Fn("ORDCREATE", {Item::text("NAME"), Item(), Item::text("B")});  // NAME is UPPER(A)
        EXPECT_TRUE(Since(from).empty());
        ASSERT_EQ(errors_.size(), 1u);
        EXPECT_EQ(errors_[0].subsystem, "KELNTX");
        EXPECT_EQ(errors_[0].subCode, 1254);
        EXPECT_EQ(errors_[0].operation, "OrdCreate");
        EXPECT_EQ(errors_[0].description, "General error  (DBOI_CONDITION not supported) ");
        kel::ClientArea* a = Current();
        ASSERT_EQ(a->orderCount, 2);
        EXPECT_STREQ(a->orders[0].keyExpr, "UPPER(A)");
        EXPECT_EQ(a->focusOrder, 0);
        EXPECT_EQ(Focus(), (std::vector<uint16_t>{0}));
    }
    // The refused creation used the condition up: the next one is plain and ascending.
    errors_.clear();
    Answer(kel::REQ_CREATE_ORDER, CreatedAt(1, 12));
    const size_t from = RequestCount();
    Fn("ORDCREATE", {Item::text("NAME"), Item(), Item::text("B")});
    EXPECT_TRUE(errors_.empty());
    const auto rq = Since(from);
    ASSERT_GE(rq.size(), 3u);
    EXPECT_EQ(rq[0], Request(kel::REQ_SET_ORDER, 0x0001, 0));
    EXPECT_EQ(rq[1], Request(kel::REQ_DROP_ORDER, 0, 0));
    EXPECT_EQ(Word(rq[2], 2), kel::REQ_CREATE_ORDER);
    EXPECT_EQ(Word(rq[2], 8), 0);
    EXPECT_EQ(Current()->orders[1].descending, 0u);
    EXPECT_EQ(Current()->orders[1].flags, 0);

    // Neither ALL nor a descending mark limits the records.
    std::vector<Item> all(11);
    all[2] = Item::logical(true);
    all[10] = Item::logical(true);
    Fn("ORDCONDSET", all);
    Answer(kel::REQ_CREATE_ORDER, CreatedAt(1, 13));
    Fn("ORDCREATE", {Item::text("D1"), Item(), Item::text("B")});
    EXPECT_TRUE(errors_.empty());
    EXPECT_EQ(Current()->orderCount, 3);
    EXPECT_EQ(Current()->orders[2].descending, 1u);
}

TEST_F(Orders, AKeyThatFailsLeavesTheOrderItWouldReplace)
{
    OpenT("KELNTX", kTwoNtx);
    struct Case {
        const char* what;
        Item key;
    } cases[] = {
        {"no key text", Item::integer(1)},
        {"syntax error", Item::text("A +")},
        {"error on evaluation", Item::text("NOSUCHFIELD")},
        {"key of no order type", Item::text("{1}")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        errors_.clear();
        const size_t from = RequestCount();
        Fn("ORDCREATE", {Item::text("NAME"), Item(), c.key});
        EXPECT_FALSE(errors_.empty());
        for (const Bytes& r : Since(from))
            EXPECT_NE(Word(r, 2), kel::REQ_DROP_ORDER);
        ASSERT_EQ(Current()->orderCount, 2);
        EXPECT_STREQ(Current()->orders[0].keyExpr, "UPPER(A)");
    }
}

TEST_F(Orders, AnOrderRecordWithoutTheClientKeyMarkNamesNoColumn)
{
    OpenT("KELNTX", kTwoNtx);
    Bytes record(22, 0);
    Put16(record, 2, 1);
    Put16(record, 4, 3);  // key length 3, flags 0
    Bytes p = Cat({Bytes{21, 0, 0, 0}, record, Bytes(6, 0)});
    Answer(kel::REQ_CREATE_ORDER, HeaderFrame({0, 0, 0, 0x0081, 0, 9, 0}, p));
    Fn("ORDCREATE", {Item::text("K3"), Item(), Item::text("A")});
    kel::ClientArea* a = Current();
    ASSERT_EQ(a->orderCount, 3);
    EXPECT_EQ(a->orders[2].keyColumn, kel::kNoKeyColumn);
    EXPECT_EQ(a->keyColumnCount, 0);
    // A scope is cut to the key length the record gave.
    const size_t from = RequestCount();
    Fn("ORDSCOPE", {Item::integer(0), Item::text("WXYZ")});
    EXPECT_EQ(Since(from), (std::vector<Bytes>{Request(kel::REQ_SCOPE_ITEMS, 0, 0, WireText("WXY"))}));
}

TEST_F(Orders, AnOrderOnAnExtraRecordWithoutTheKeyColumnMarkNamesNoColumn)
{
    Bytes records;
    for (const char* name : {"A", "B", "C", "K"}) {
        Bytes r(22, 0);
        Put16(r, 0, name[0] == 'K' ? 0x0001 : 0);  // an order, but no key column of the client's
        Put16(r, 2, 1);
        Put16(r, 4, name[0] == 'K' ? 4 : 2);
        r[10] = uint8_t(name[0]);
        records.insert(records.end(), r.begin(), r.end());
    }
    const Bytes orders = Cat({Bytes{1, 0, 7, 0, 0, 0}, TextBytes("KX"), TextBytes(""), TextBytes("LOWER(A)")});
    OpenT("KELNTX", {}, HeaderFrame({0, 0, 0, 0x0001, 3, 4, 5}, Cat({records, orders})));
    kel::ClientArea* a = Current();
    ASSERT_EQ(a->orderCount, 1);
    EXPECT_EQ(a->keyColumnCount, 0);
    EXPECT_EQ(a->orders[0].keyColumn, kel::kNoKeyColumn);
}

TEST_F(Orders, ACreationBeyondTheOrderLimitSendsNothing)
{
    OpenT("KELNTX", kTwoNtx);
    Current()->maxOrders = 2;
    const size_t from = RequestCount();
    Fn("ORDCREATE", {Item::text("N9"), Item(), Item::text("A")});
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_EQ(errors_[0].subCode, 1027);
    EXPECT_EQ(RequestCount(), from);
}

// With the list full, an order replaced by name needs its old order dropped first: a
// refused drop ends the creation, and nothing is written past the list.
TEST_F(Orders, AFullListWhoseDropIsRefusedCreatesNothing)
{
    OpenT("KELNTX", kTwoNtx);
    Answer(kel::REQ_CREATE_ORDER, CreatedAt(0, 11));
    kel::ClientArea* a = Current();
    ASSERT_EQ(a->maxOrders, 20);
    for (int i = 2; i < 20; ++i)
        Fn("ORDCREATE", {Item::text("N" + std::to_string(i)), Item(), Item::text("B")});
    ASSERT_TRUE(errors_.empty());
    ASSERT_EQ(a->orderCount, 20);
    uint8_t** slots = a->cacheSlots;

    Answer(kel::REQ_DROP_ORDER, AnswerFrame(0x0002, TextBytes("in use"), 0, kel::REQ_DROP_ORDER));
    const size_t from = RequestCount();
    Fn("ORDCREATE", {Item::text("NAME"), Item(), Item::text("C")});
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_EQ(errors_[0].subCode, 1401);  // the refused drop
    for (const Bytes& r : Since(from))
        EXPECT_NE(Word(r, 2), kel::REQ_CREATE_ORDER);
    EXPECT_EQ(a->orderCount, 20);
    EXPECT_EQ(a->cacheSlots, slots);
    EXPECT_STREQ(a->orders[0].keyExpr, "UPPER(A)");
    Fn("DBGOTOP");
    EXPECT_EQ(Fn("RECNO").asLong(), 1);
}

// The key type follows the key's value on the current record; the length hint is the
// value's length for a character key, 4 for any number, 0 otherwise.
TEST_F(Orders, TheKeyTypeAndLengthHintFollowTheKeyValue)
{
    OpenT("KELNTX", kTwoNtx);
    Answer(kel::REQ_CREATE_ORDER, CreatedAt(0, 11));
    struct Case {
        const char* key;
        uint16_t type, hint;
    } cases[] = {
        {"A+B", 1, 4}, {"LEN(A)", 2, 4}, {"LEN(A)/4", 2048, 4}, {"A == B", 4, 0}, {"STOD(\"20240131\")", 8, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const size_t from = RequestCount();
        Fn("ORDCREATE", {Item::text("H" + std::to_string(++n)), Item(), Item::text(c.key)});
        EXPECT_TRUE(errors_.empty());
        const auto rq = Since(from);
        const auto create =
            std::find_if(rq.begin(), rq.end(), [](const Bytes& r) { return Word(r, 2) == kel::REQ_CREATE_ORDER; });
        ASSERT_NE(create, rq.end());
        EXPECT_EQ(Word(*create, 12), c.type);
        EXPECT_EQ(Word(*create, 66), c.hint);
    }
}

// A key the server does not evaluate: the client fills its key column on every record,
// walking them by record number, each change riding on the go-to of the next record, and
// then reports the fill.
TEST_F(Orders, AKeyColumnIsFilledOnEveryRecordAndReported)
{
    serverOrders_ = true;
    OpenT("KELNTX", {});
    Fn("DBGOTO", {Item::integer(2)});
    size_t from = RequestCount();
    Fn("ORDCREATE", {Item::text("LK"), Item(), Item::text("LOWER(B)+A")});
    EXPECT_TRUE(errors_.empty());
    auto rq = Since(from);
    ASSERT_EQ(rq.size(), 8u);
    EXPECT_EQ(Word(rq[0], 2), kel::REQ_CREATE_ORDER);
    EXPECT_EQ(Word(rq[0], 12), 1);  // character key
    EXPECT_EQ(Word(rq[0], 66), 4);  // "b2a2"
    // The walk: to record 1, one record asked for.
    EXPECT_EQ(rq[1], HeaderFrame({kel::REQ_GO_TO, 7, 0, 0, 0, 0, 1}, {1, 0, 0, 0}));
    for (int r = 1; r <= 3; ++r) {
        SCOPED_TRACE(r);
        // To record r + 1 (the last one to the end of data), the change part of record r at
        // payload offset 4: one key column (id 4, after the three data columns), the data
        // columns unchanged (code 3), the key in short form.
        const std::string key = "b" + std::to_string(r) + "a" + std::to_string(r);
        Bytes goTo = {uint8_t(r + 1), 0, 0, 0};
        Bytes change = {1, 0, 4, 0};
        Bytes block = {uint8_t(r), 0, 0, 0, 4, 0, 18, 0, 0, 0, 0x7F, 0, 4};
        block.insert(block.end(), key.begin(), key.end());
        block.push_back(0);
        EXPECT_EQ(rq[size_t(1 + r)], HeaderFrame({kel::REQ_GO_TO, 7, 0, 0, 1, 4, 1}, Cat({goTo, change, block})));
    }
    EXPECT_EQ(rq[5], Request(kel::REQ_KEY_COLUMN_DONE, 0, 0, DefaultStorage()));
    EXPECT_EQ(rq[6], Request(kel::REQ_SET_ORDER, 0, 0));
    EXPECT_EQ(Word(rq[7], 2), kel::REQ_GO_TOP);
    kel::ClientArea* a = Current();
    ASSERT_EQ(a->keyColumnCount, 1);
    EXPECT_EQ(a->orders[0].keyColumn, 3);
    EXPECT_EQ(a->orders[0].flags & 0x0001, 0x0001);

    // A later change of the top record sends its recomputed key, which moves it to the end.
    ASSERT_EQ(Fn("RECNO").asLong(), 1);
    Fn("FIELDPUT", {Item::integer(2), Item::text("zz")});
    Fn("DBCOMMIT");
    {
        std::lock_guard lock(catalogue_->Find("", "T")->mutex);
        EXPECT_EQ(catalogue_->Find("", "T")->data.records[0].keyValues.at(0).text, "zza1");
    }
    Fn("DBGOTOP");
    EXPECT_EQ(Fn("RECNO").asLong(), 2);
    EXPECT_TRUE(Fn("DBSEEK", {Item::text("zz")}).asLogical());
    EXPECT_EQ(Fn("RECNO").asLong(), 1);
}

// Dropping the first of two orders with key columns gives its room back and moves the
// second key column down; a rebuild then walks the table by record number, sending that
// one column.
TEST_F(Orders, DroppingAKeyColumnOrderMovesTheOthersDownAndARebuildWalksTheTable)
{
    serverOrders_ = true;
    OpenT("KELNTX", {});
    kel::ClientArea* a = Current();
    const uint16_t room = a->keySpaceLeft;
    Fn("ORDCREATE", {Item::text("K1"), Item(), Item::text("LOWER(A)")});
    Fn("ORDCREATE", {Item::text("K2"), Item(), Item::text("LOWER(B+C)")});
    ASSERT_TRUE(errors_.empty());
    ASSERT_EQ(a->keyColumnCount, 2);
    EXPECT_EQ(a->keySpaceLeft, room - (2 + 3) - (4 + 3));
    EXPECT_EQ(a->orders[1].keyColumn, 4);

    size_t from = RequestCount();
    Fn("ORDDESTROY", {Item::text("K1")});
    ASSERT_TRUE(errors_.empty());
    EXPECT_EQ(Since(from), (std::vector<Bytes>{Request(kel::REQ_DROP_ORDER, 0, 0)}));
    ASSERT_EQ(a->keyColumnCount, 1);
    EXPECT_EQ(a->keySpaceLeft, room - (4 + 3));
    EXPECT_EQ(a->orders[0].keyColumn, 3);
    EXPECT_EQ(a->columns[3].keyOrder, 0);
    EXPECT_EQ(a->columns[3].serverId, 5u);  // K2's column, after K1's (4)

    from = RequestCount();
    EXPECT_EQ(Fn("ORDLISTREBUILD").isNil(), true);
    auto rq = Since(from);
    ASSERT_EQ(rq.size(), 4u);  // to record 1, then to each next one with the key of the one before
    EXPECT_EQ(rq[0], HeaderFrame({kel::REQ_GO_TO, 7, 0, 0, 0, 0, 1}, {1, 0, 0, 0}));
    for (size_t i = 1; i < rq.size(); ++i) {
        EXPECT_EQ(Word(rq[i], 2), kel::REQ_GO_TO);
        EXPECT_EQ(Word(rq[i], 16), i + 1);
        EXPECT_EQ(Word(rq[i], 16 + 4), 1);  // one key column
        EXPECT_EQ(Word(rq[i], 16 + 6), 5);
    }
    EXPECT_TRUE(Fn("EOF").asLogical());
}

// Another program made an order with a key column after the area opened: the change that
// leaves its column out is refused, the area opens the table again in its place, takes the
// order and its key column from the answer and sends the change again with the key.
TEST_F(Orders, AChangeRefusedForAKeyColumnOfANewOrderGoesAgainWithIt)
{
    serverOrders_ = true;
    OpenT("KELNTX", {});
    realReopen_ = true;
    const auto all = Requests();
    const auto open = *std::find_if(all.begin(), all.end(), [](const Bytes& f) { return Word(f, 2) == 3; });
    {
        auto& table = *catalogue_->Find("", "T");
        std::lock_guard lock(table.mutex);
        kelsrv::CreatedOrder made;
        std::string error;
        ASSERT_TRUE(
            kelsrv::CreateOrder(table.data, {"LO", "", "LOWER(A)", kel::ColumnType::Character, 2}, made, error));
        ASSERT_EQ(table.data.keyColumns.at(0).id, 4);
    }
    Fn("DBGOTO", {Item::integer(2)});
    const size_t from = RequestCount();
    Fn("FIELDPUT", {Item::integer(1), Item::text("Q2")});
    Fn("DBCOMMIT");
    EXPECT_TRUE(errors_.empty());
    auto rq = Since(from);
    ASSERT_EQ(rq.size(), 3u);
    // Record 2, three columns: A in short form (1), B and C unchanged (3).
    const Bytes without = {0, 0, 2, 0, 0, 0, 3, 0, 16, 0, 0, 0, 0x3D, 0, 2, 'Q', '2', 0};
    EXPECT_EQ(rq[0], HeaderFrame({kel::REQ_UPDATE_RECORD, 7, 0, 0, 1, 0, 0}, without));
    EXPECT_EQ(rq[1], open);
    // One key column, id 4, after the data columns; its key in short form too.
    const Bytes with = {1, 0, 4, 0, 2, 0, 0, 0, 4, 0, 20, 0, 0, 0, 0x7D, 0, 2, 'Q', '2', 0, 2, 'q', '2', 0};
    EXPECT_EQ(rq[2], HeaderFrame({kel::REQ_UPDATE_RECORD, 7, 0, 0, 1, 0, 0}, with));
    kel::ClientArea* a = Current();
    ASSERT_EQ(a->orderCount, 1);
    EXPECT_STREQ(a->orders[0].bagName, "LO");
    EXPECT_EQ(a->orders[0].keyColumn, 3);
    ASSERT_EQ(a->keyColumnCount, 1);
    EXPECT_EQ(a->columns[3].serverId, 4u);
    EXPECT_EQ(a->focusCount, 0);
    std::lock_guard lock(catalogue_->Find("", "T")->mutex);
    EXPECT_EQ(catalogue_->Find("", "T")->data.records[1].keyValues.at(0).text, "q2");
}

// A key column that the server describes as a memo column holds the text put into it
// until the area is closed (the leak check of the sanitizer build watches it; the fuzz
// target of the order answers drops such columns too).
TEST_F(Orders, AMemoKeyColumnHoldsItsTextUntilTheAreaCloses)
{
    OpenT("KELNTX", kTwoNtx);
    {  // the stand-in table takes the key column's values
        auto t = catalogue_->Find("", "T");
        std::lock_guard lock(t->mutex);
        t->data.keyColumns.push_back({9, {"K", kel::ColumnType::Memo, 10, 0, {}}});
    }
    Bytes record(22, 0);
    Put16(record, 0, 0x0002);
    Put16(record, 2, 64);
    record[10] = 'K';
    Answer(kel::REQ_CREATE_ORDER, HeaderFrame({0, 0, 0, 0x0081, 0, 9, 0}, Cat({Bytes{21, 0, 0, 0}, record})));
    Fn("ORDCREATE", {Item::text("M1"), Item(), Item::text("A")});
    kel::ClientArea* a = Current();
    ASSERT_EQ(a->keyColumnCount, 1);
    EXPECT_EQ(a->columns[3].type, kel::kColMemo);
    EXPECT_TRUE(a->columns[3].flags & kel::ColumnFlags::OwnsMemo);
    EXPECT_EQ(a->columns[3].value.memoLength, 2u);
    Fn("DBCLOSEAREA");
}

}  // namespace
