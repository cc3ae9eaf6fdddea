// Random steps of an application on one table, run through the language's database
// functions and on the model side by side; after each step the area must show what the
// model shows.
#pragma once

#include "platform/runtime/error.h"
#include "platform/runtime/expr/expr.h"
#include "platform/runtime/expr/memvar.h"
#include "platform/runtime/item.h"
#include "platform/runtime/set.h"
#include "platform/runtime/stdfuncs.h"
#include "server/store/table.h"
#include "tests/e2e/lock_peer_process.h"
#include "tests/e2e/model_children.h"
#include "tests/e2e/model_table.h"
#include "tests/e2e/server_tables_fixture.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace model {

using e2e::Call;
using rt::Item;

enum class Op {
    GoTop,
    GoBottom,
    GoTo,
    Skip,
    Seek,
    Append,
    Put,
    Delete,
    Recall,
    SetDeleted,
    SetFilter,
    ClearFilter,
    OrderCreate,
    OrderFocus,
    NaturalOrder,
    OrderDrop,
    Scope,
    Commit,
    Reopen,
    Pack,
    Zap,
    RefusedAppend,  // another area holds the file lock
    KeyInfo,        // ORDKEYNO() and ORDKEYCOUNT()
    KeyGoTo,
    Locate,
    Continue,
    OrderAdd,  // one more order open beside the controlling one
    // Another process holds the current record or the file lock: a refused lock, then a
    // write anyway, refused. Drawn apart from the others (MakeSteps).
    RefusedWrite,
    // A child area related by QTY (model_children.h), drawn apart too: asked first for a key
    // position after the parent moved; its change refused when the parent moves.
    ChildKeys,
    ChildRefused,
    // Drawn apart as well: another area of the table appends or changes a record and
    // commits; the filter on LIMIT is set, or LIMIT changes.
    OtherAreaWrite,
    LimitFilter,
};

// One step; what n, m and pick mean depends on the operation. Values that depend on the
// table (seek keys, scopes) are drawn from pick when the step runs.
struct Step {
    Op op;
    int n = 0;
    int m = 0;
    uint32_t pick = 0;
};

// How a run begins: the table, how the area is opened and how many records the client
// reads ahead.
struct Scenario {
    std::vector<Rec> recs;
    bool shared = true;
    uint16_t cacheSize = 5;
    bool unique = false;  // every order is created unique
};

const char* const kNames[] = {"Adams", "adams", "Miller",     "M",   "Mz",   "Millerxy", "Zed", "Cy",
                              "cy",    "Pat",   "Peterson12", "abc", "abcd", "",         "B1",  "Longer than ten"};

inline std::string NameFrom(uint32_t pick) { return kNames[pick % std::size(kNames)]; }
inline double PriceFrom(uint32_t pick) { return double(pick % 40000) / 100.0; }
inline std::string DateFrom(uint32_t pick)
{
    char s[9];
    std::snprintf(s, sizeof s, "%04u%02u%02u", 2019 + pick % 8, 1 + pick / 8 % 12, 1 + pick / 96 % 28);
    return s;
}
inline std::string NotesFrom(uint32_t pick)
{
    static const size_t kLengths[] = {0, 1, 7, 40, 300, 9000};
    std::string s(kLengths[pick % std::size(kLengths)], ' ');
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = char('a' + (i * 7 + pick / 8) % 26);
    return s;
}

// KIN, the table related to ITEMS by QTY: record r holds a name and is active when r is
// not a multiple of 3.
inline std::vector<Rec> KinRecs()
{
    std::vector<Rec> kin(24);
    for (size_t i = 0; i < kin.size(); ++i) {
        kin[i].name = Padded(kNames[(i * 7 + 3) % std::size(kNames)]);
        kin[i].qty = int32_t(i + 1);
        kin[i].active = (i + 1) % 3 != 0;
    }
    return kin;
}

inline Rec RandomRec(std::mt19937& rng)
{
    Rec r;
    r.name = Padded(NameFrom(rng()));
    r.qty = int32_t(rng() % 61) - 3;
    r.price = PriceFrom(rng());
    r.active = rng() % 2;
    r.since = rng() % 5 ? DateFrom(rng()) : "        ";
    r.notes = rng() % 3 ? NotesFrom(rng() % 4) : "";
    r.deleted = rng() % 6 == 0;
    return r;
}

inline Scenario MakeScenario(uint32_t seed)
{
    std::mt19937 rng(seed);
    Scenario s;
    static const int kSizes[] = {0, 0, 1, 2, 3, 4, 6, 9};
    const int count = rng() % 3 ? kSizes[rng() % std::size(kSizes)] : int(rng() % 61);
    for (int i = 0; i < count; ++i)
        s.recs.push_back(RandomRec(rng));
    s.shared = rng() % 2;
    static const uint16_t kCaches[] = {1, 2, 3, 5, 10};
    s.cacheSize = kCaches[rng() % std::size(kCaches)];
    s.unique = rng() % 4 == 0;
    return s;
}

inline std::vector<Step> MakeSteps(uint32_t seed, int count)
{
    std::mt19937 rng(seed ^ 0x9E3779B9u);
    // Operation weights, in the order of Op.
    static const int kWeights[] = {6, 6, 7, 26, 9, 5, 12, 4, 3, 3, 4, 4, 3, 5, 2, 1, 6, 2, 2, 1, 1, 2, 10, 2, 2, 2, 6};
    static_assert(std::size(kWeights) == size_t(Op::OrderAdd) + 1);
    // Refused writes come from a stream of their own, in between the others: the other
    // steps of a seed stay what they were.
    std::mt19937 refusals(seed ^ 0x10CCEDu);
    // Steps on the related child come on top of the count, from a stream of their own.
    std::mt19937 children(seed ^ 0xC41DC41Du);
    std::mt19937 others(seed ^ 0x07A1Bu);
    int total = 0;
    for (int w : kWeights)
        total += w;
    std::vector<Step> steps;
    size_t childSteps = 0;
    while (steps.size() - childSteps < size_t(count)) {
        if (children() % 16 == 0) {
            steps.push_back(Step{children() % 4 ? Op::ChildKeys : Op::ChildRefused, 0, 0, uint32_t(children())});
            ++childSteps;
            continue;
        }
        if (refusals() % 32 == 0) {
            steps.push_back(Step{Op::RefusedWrite, 0, 0, uint32_t(refusals())});
            continue;
        }
        int r = int(rng() % uint32_t(total));
        int op = 0;
        while (r >= kWeights[op])
            r -= kWeights[op++];
        Step s{Op(op), 0, 0, uint32_t(rng())};
        switch (s.op) {
        case Op::GoTo: s.n = int(rng() % 64); break;
        case Op::Skip: {
            static const int kSkips[] = {1, 1, 1, 1, 1, -1, -1, -1, -1, 0, 2, -2, 3, -3, 5, -7, 12, -12};
            s.n = kSkips[rng() % std::size(kSkips)];
            break;
        }
        case Op::Seek: s.m = int(rng() % 8); break;  // 1 soft, 2 last (hard only), 4 a prefix
        case Op::Put: s.n = 1 + int(rng() % 6); break;
        case Op::SetDeleted: s.n = int(rng() % 2); break;
        case Op::SetFilter: s.n = int(rng() % kLimitFilter); break;
        case Op::OrderCreate:
        case Op::OrderFocus:
        case Op::OrderAdd: s.n = int(rng() % std::size(kOrders)); break;
        case Op::Scope:
            s.n = int(rng() % 2);
            s.m = int(rng() % 4);  // 0 clears
            break;
        case Op::Reopen: s.n = int(rng() % 2); break;
        default: break;
        }
        steps.push_back(s);
        // After a step of the others now and then, from a stream of its own: the others
        // stay in their order.
        if (others() % 12 == 0)
            steps.push_back(Step{others() % 2 ? Op::OtherAreaWrite : Op::LimitFilter, 0, 0, uint32_t(others())});
    }
    steps.resize(size_t(count) + childSteps);
    return steps;
}

// LOG, where an error handler logs: MSG, CODE and a memo NOTE; two records.
inline kelsrv::Table LogTable()
{
    kelsrv::Table t;
    t.owner = "MODEL";
    t.name = "LOG";
    t.columns = {{"MSG", kel::ColumnType::Character, 24, 0, {}},
                 {"CODE", kel::ColumnType::Int32, 6, 0, {}},
                 {"NOTE", kel::ColumnType::Memo, 10, 0, {}}};
    for (int r = 1; r <= 2; ++r) {
        kelsrv::Record rec;
        rec.values.resize(t.columns.size());
        rec.values[0].text = "start " + std::to_string(r);
        t.records.push_back(std::move(rec));
    }
    return t;
}

inline kelsrv::Table TableOf(const std::vector<Rec>& recs, const char* name = "ITEMS")
{
    kelsrv::Table t;
    t.owner = "MODEL";
    t.name = name;
    t.columns = {{"NAME", kel::ColumnType::Character, kNameWidth, 0, {}},
                 {"QTY", kel::ColumnType::Int32, 6, 0, {}},
                 {"PRICE", kel::ColumnType::Double, 10, 2, {}},
                 {"ACTIVE", kel::ColumnType::Logical, 1, 0, {}},
                 {"SINCE", kel::ColumnType::Date, 8, 0, {}},
                 {"NOTES", kel::ColumnType::Memo, 10, 0, {}}};
    for (const Rec& r : recs) {
        kelsrv::Record rec;
        rec.values.resize(t.columns.size());
        rec.values[0].text = r.name;
        rec.values[1].integer = r.qty;
        rec.values[2].number = r.price;
        rec.values[3].logical = r.active;
        rec.values[4].text = r.since;
        rec.values[5].text = r.notes;
        rec.deleted = r.deleted;
        t.records.push_back(std::move(rec));
    }
    return t;
}

inline Item Field(int n) { return Call("FIELDGET", {Item::integer(n)}); }

// The current record of the selected area as the model holds one (the fields a filter reads).
inline Rec FilterFields()
{
    Rec r;
    r.name = Field(1).asText();
    r.qty = int32_t(Field(2).asLong());
    r.active = Field(4).asLogical();
    return r;
}

// Runs steps on one area and on the model; each answers what went wrong, or nothing.
class Runner {
public:
    // `peer`: another client process logged in to the server, nullptr when it cannot be had;
    // `errorAnswer`: what the error handler answers.
    Runner(const char* driver, std::vector<rt::ErrorObject>& errors, uint16_t& errorAnswer,
           std::function<e2e::PeerProcess*()> peer, Scenario setup)
        : driver_(driver), errors_(errors), errorAnswer_(errorAnswer), peer_(peer),
          children_(driver, errors, errorAnswer, std::move(peer))
    {
        m_.recs = std::move(setup.recs);
        m_.kin = KinRecs();
        m_.shared = setup.shared;
        m_.unique = setup.unique;
        limit = 0;
        rt::memvarPut("LIMIT", Item::integer(0));
    }
    static constexpr const char* kPath = "MODEL\\ITEMS";

    bool Cdx() const { return std::string(driver_) == "KELCDX"; }

    std::optional<std::string> Open()
    {
        rt::setSet(rt::Set::Deleted, Item::logical(m_.setDeleted));
        Use(m_.shared);
        if (Call("NETERR").asLogical())
            return "the open failed";
        Call("DBUSEAREA", {Item::logical(true), Item::text(driver_), Item::text("MODEL\\KIN"), Item::text("KIN"),
                           Item::logical(true), Item::logical(false)});
        if (Call("NETERR").asLogical())
            return "the open of KIN failed";
        Call("DBSELECTAREA", {Item::integer(1)});
        Relate();
        m_.ListOrder(-1);
        m_.GoTop();
        return Check();
    }

    // Runs `s`; `done` receives what was called.
    std::optional<std::string> Run(const Step& s, std::string& done)
    {
        errors_.clear();
        if (auto failure = Apply(s, done))
            return failure;
        if (!done.empty() && AsksKeysAnew(s))
            keysStale_ = false;
        return Check();
    }

private:
    void Use(bool shared, const char* alias = "")
    {
        Call("DBUSEAREA", {Item::logical(true), Item::text(driver_), Item::text(kPath), Item::text(alias),
                           Item::logical(shared), Item::logical(false)});
    }

    // A seek key or scope for the focus order: a key of one of the records (a part of it
    // when `prefix`), or another value.
    Key KeyFrom(uint32_t pick, bool prefix) const
    {
        const OrderDef& o = kOrders[m_.focus];
        Rec other;
        other.name = Padded(NameFrom(pick / 16));
        other.qty = int32_t(pick / 16 % 67) - 4;
        const Rec& r = m_.Count() > 0 && pick % 4 != 3 ? m_.At(1 + int(pick / 4 % uint32_t(m_.Count()))) : other;
        Key k = KeyOf(o, r);
        k.text = rt::trimRight(k.text);
        if (prefix && !k.text.empty())
            k.text.resize(1 + pick / 64 % k.text.size());
        return k;
    }
    static Item KeyItem(const OrderDef& o, const Key& k)
    {
        return o.kase == 0 ? Item::integer(int32_t(k.number)) : Item::text(k.text);
    }
    static std::string Show(const OrderDef& o, const Key& k)
    {
        return o.kase == 0 ? std::to_string(int(k.number)) : "\"" + k.text + "\"";
    }

    // KIN follows each record of ITEMS to the record numbered by its QTY.
    static void Relate() { Call("DBSETRELATION", {Item::text("KIN"), rt::expr::blockFor("QTY"), Item::text("QTY")}); }

    // An order made controlling through a new order list (KELNTX: its own bag; KELCDX:
    // the table's bag, opened again by the clear), then to the top.
    void ListAndFocus(int order)
    {
        Call("ORDLISTCLEAR");
        if (!Cdx())
            Call("ORDLISTADD", {Item::text(kOrders[order].tag)});
        Call("ORDSETFOCUS", {Item::text(kOrders[order].tag)});
        Call("DBGOTOP");
    }

    std::optional<std::string> Apply(const Step& s, std::string& done)
    {
        const int n = s.n;
        switch (s.op) {
        case Op::GoTop:
            done = "DBGOTOP()";
            Call("DBGOTOP");
            m_.GoTop();
            break;
        case Op::GoBottom:
            done = "DBGOBOTTOM()";
            Call("DBGOBOTTOM");
            m_.GoBottom();
            break;
        case Op::GoTo:
            done = "DBGOTO(" + std::to_string(n) + ")";
            Call("DBGOTO", {Item::integer(n)});
            m_.GoTo(n);
            break;
        case Op::Skip:
            // Re-reading a record the area does not show, perhaps at BOF, is left open by
            // the rules (a client filter walks on to the first record it accepts).
            if (n == 0 && !m_.Phantom() && !m_.Visible(m_.recno))
                break;
            done = "DBSKIP(" + std::to_string(n) + ")";
            Call("DBSKIP", {Item::integer(n)});
            m_.Skip(n);
            break;
        case Op::Seek: {
            if (m_.focus < 0)
                break;
            const OrderDef& o = kOrders[m_.focus];
            const Key k = KeyFrom(s.pick, s.m & 4);
            // The last of the keys that an empty text matches is left open by the rules.
            const bool last = (s.m & 2) && !(o.kase != 0 && k.text.empty()), soft = (s.m & 1) && !last;
            done = "DBSEEK(" + Show(o, k) + (soft ? ", .T." : ", .F.") + (last ? ", .T.)" : ")");
            const bool answer = Call("DBSEEK", {KeyItem(o, k), Item::logical(soft), Item::logical(last)}).asLogical();
            m_.Seek(k, soft, last);
            if (answer != *m_.found)
                return "DBSEEK() answered " + std::string(answer ? ".T." : ".F.");
            break;
        }
        case Op::Append:
            done = "DBAPPEND()";
            Call("DBAPPEND");
            if (Call("NETERR").asLogical())
                return "NETERR() after DBAPPEND()";
            m_.Append();
            held_ = m_.shared ? m_.recno : 0;
            break;
        case Op::Put: return Put(s, done);
        case Op::Delete:
        case Op::Recall:
            if (Rec* r = m_.Current()) {
                const bool del = s.op == Op::Delete;
                done = del ? "DBDELETE()" : "DBRECALL()";
                Call(del ? "DBDELETE" : "DBRECALL");
                r->deleted = del;
            }
            break;
        case Op::SetDeleted:
            done = n ? "SET DELETED ON" : "SET DELETED OFF";
            rt::setSet(rt::Set::Deleted, Item::logical(n));
            m_.setDeleted = n;
            break;
        case Op::SetFilter: {
            done = std::string("DBSETFILTER({|| ...}, '") + kFilters[n].text + "')";
            const auto accepts = kFilters[n].accepts;
            Item block =
                kFilters[n].compiled
                    ? rt::expr::blockFor(kFilters[n].text)
                    : Item::block([accepts](std::span<Item>) { return Item::logical(accepts(FilterFields(), Rec{})); });
            Call("DBSETFILTER", {block, Item::text(kFilters[n].text)});
            m_.filter = n;
            break;
        }
        case Op::ClearFilter:
            done = "DBCLEARFILTER()";
            Call("DBCLEARFILTER");
            m_.filter = -1;
            break;
        case Op::OrderCreate:
            done = std::string("ORDCREATE(") + (Cdx() ? ", \"" : "\"") + kOrders[n].tag + (Cdx() ? "\"" : "\", ") +
                   ", \"" + kOrders[n].key + (m_.unique ? "\", , .T.)" : "\")");
            Call("ORDCREATE", {Cdx() ? Item() : Item::text(kOrders[n].tag), Cdx() ? Item::text(kOrders[n].tag) : Item(),
                               Item::text(kOrders[n].key), Item(), Item::logical(m_.unique)});
            m_.orders.insert(n);
            m_.ListOrder(n);
            m_.GoTop();
            break;
        case Op::OrderFocus: {
            // Mostly an order open beside the controlling one, when there is one.
            int to = n;
            for (const int o : m_.open)
                if (s.pick % 4 && o != m_.focus)
                    to = o;
            if (m_.open.count(to)) {  // open in the area: the position stays
                done = std::string("ORDSETFOCUS(\"") + kOrders[to].tag + "\")";
                Call("ORDSETFOCUS", {Item::text(kOrders[to].tag)});
                m_.focus = to;
            } else if (m_.orders.count(to)) {
                done = std::string("ORDLISTCLEAR(); ORDLISTADD(); ORDSETFOCUS(\"") + kOrders[to].tag + "\"); DBGOTOP()";
                ListAndFocus(to);
                m_.ListOrder(to);
                m_.GoTop();
            }
            break;
        }
        case Op::NaturalOrder:
            done = "ORDSETFOCUS(0)";
            Call("ORDSETFOCUS", {Item::integer(0)});
            m_.focus = -1;
            if (s.pick % 2)
                return ClearList(s, done);
            break;
        case Op::OrderDrop:
            if (m_.focus < 0)
                break;
            done = std::string("ORDDESTROY(\"") + kOrders[m_.focus].tag + "\")";
            Call("ORDDESTROY", {Item::text(kOrders[m_.focus].tag)});
            m_.orders.erase(m_.focus);
            m_.open.erase(m_.focus);
            m_.scopes[m_.focus] = {};
            m_.focus = -1;
            break;
        case Op::Scope: {
            if (m_.focus < 0)
                break;
            std::optional<Key>& scope = n == 0 ? m_.scopes[m_.focus].top : m_.scopes[m_.focus].bottom;
            const std::string which = n == 0 ? "ORDSCOPE(0, " : "ORDSCOPE(1, ";
            if (s.m == 0) {
                done = which + "NIL)";
                Call("ORDSCOPE", {Item::integer(n), Item()});
                scope.reset();
            } else {
                const OrderDef& o = kOrders[m_.focus];
                scope = KeyFrom(s.pick, s.m == 1);
                done = which + Show(o, *scope) + ")";
                Call("ORDSCOPE", {Item::integer(n), KeyItem(o, *scope)});
            }
            break;
        }
        case Op::Commit:
            done = "DBCOMMIT()";
            Call("DBCOMMIT");
            break;
        case Op::Reopen:
            done = std::string("DBCLOSEAREA(); DBUSEAREA(") + (n ? "shared" : "exclusive") + ")";
            Call("DBCLOSEAREA");
            Use(n);
            if (Call("NETERR").asLogical())
                return "NETERR() after the open";
            Relate();
            children_.ParentClosed();
            m_.Reopen(n);
            locate_ = nullptr;
            held_ = 0;
            break;
        case Op::Pack:
        case Op::Zap: return PackOrZap(s.op == Op::Pack, done);
        case Op::RefusedAppend: return RefusedAppend(done);
        case Op::RefusedWrite: return RefusedWrite(s, done);
        case Op::ChildKeys: return children_.Keys(s.pick, m_, done);
        case Op::ChildRefused: return children_.Refused(s.pick, m_, done);
        case Op::OtherAreaWrite: return OtherAreaWrite(s, done);
        case Op::LimitFilter: return LimitFilter(s, done);
        case Op::KeyInfo: return KeyInfo(s, done);
        case Op::KeyGoTo: {
            // Natural order without a filter numbers its positions by record; 0 and the
            // positions past the last hold no record.
            const bool byRecord = m_.focus < 0 && m_.filter < 0;
            const int last = byRecord ? m_.Count() : m_.KeyCount();
            const int k = int(s.pick % uint32_t(last + 2));
            done = "ORDKEYGOTO(" + std::to_string(k) + ")";
            const Item moved = Call("ORDKEYGOTO", {Item::integer(k)});
            const bool held = k >= 1 && k <= last && (!byRecord || !(m_.setDeleted && m_.At(k).deleted));
            if (!held)
                m_.ToPhantom(std::nullopt);
            else if (byRecord)
                m_.Stand(k, false, false);
            else
                m_.KeyGoTo(k);
            if (!moved.isLogical() || moved.asLogical() != held)
                return std::string("ORDKEYGOTO() answered ") +
                       (moved.isLogical() ? (moved.asLogical() ? ".T." : ".F.") : "no logical");
            break;
        }
        case Op::Locate: return Locate(s, done);
        case Op::Continue: {
            if (!locate_)
                break;
            done = "__DBCONTINUE()";
            const bool found = Call("__DBCONTINUE").asLogical();
            m_.Continue(locate_);
            if (found != *m_.found)
                return "__DBCONTINUE() answered " + std::string(found ? ".T." : ".F.");
            break;
        }
        case Op::OrderAdd:
            // A KELNTX bag beside the controlling order, which keeps control. (A KELCDX area
            // opens the orders of the table's bag all at once.)
            if (Cdx() || m_.focus < 0 || m_.open.count(n) || !m_.orders.count(n))
                break;
            done = std::string("ORDLISTADD(\"") + kOrders[n].tag + "\")";
            Call("ORDLISTADD", {Item::text(kOrders[n].tag)});
            m_.open.insert(n);
            break;
        }
        return std::nullopt;
    }

    // The key position and count of the controlling order, or of natural order under a
    // filter, either asked first.
    std::optional<std::string> KeyInfo(const Step& s, std::string& done) const
    {
        if ((m_.focus < 0 && m_.filter < 0) || keysStale_)
            return std::nullopt;
        const bool countFirst = s.pick & 1;
        done = countFirst ? "ORDKEYCOUNT(); ORDKEYNO()" : "ORDKEYNO(); ORDKEYCOUNT()";
        int64_t count = countFirst ? Call("ORDKEYCOUNT").asLong() : 0;
        const int64_t no = Call("ORDKEYNO").asLong();
        if (!countFirst)
            count = Call("ORDKEYCOUNT").asLong();
        std::string out;
        if (count != m_.KeyCount())
            out = "ORDKEYCOUNT() is " + std::to_string(count) + ", the model says " + std::to_string(m_.KeyCount());
        if (const std::optional<int> want = m_.KeyNo(); want && no != *want)
            out += std::string(out.empty() ? "" : "; ") + "ORDKEYNO() is " + std::to_string(no) + ", the model says " +
                   std::to_string(*want);
        return out.empty() ? std::nullopt : std::optional(out);
    }

    // ORDLISTCLEAR in natural order closes the orders (KELCDX opens the table's bag again,
    // without a controlling order); on KELNTX an order listed next takes control.
    std::optional<std::string> ClearList(const Step& s, std::string& done)
    {
        done += "; ORDLISTCLEAR()";
        Call("ORDLISTCLEAR");
        m_.ListOrder(-1);
        const int64_t count = Call("ORDCOUNT").asLong();
        const int64_t want = Cdx() ? int64_t(m_.orders.size()) : 0;
        if (count != want)
            return "ORDCOUNT() is " + std::to_string(count) + ", the model says " + std::to_string(want);
        const int n = int(s.pick / 2 % std::size(kOrders));
        if (Cdx() || !m_.orders.count(n))
            return std::nullopt;
        done += std::string("; ORDLISTADD(\"") + kOrders[n].tag + "\")";
        Call("ORDLISTADD", {Item::text(kOrders[n].tag)});
        m_.ListOrder(n);
        m_.GoTop();
        return std::nullopt;
    }

    // LOCATE FOR a name of ITEMS or of the related KIN record compared with ==, with or
    // without the blanks that pad it to the field's width.
    std::optional<std::string> Locate(const Step& s, std::string& done)
    {
        const bool kin = s.pick & 1;
        std::string text = NameFrom(s.pick / 4);
        if (s.pick & 2)
            text = Padded(text);
        const std::string cond = std::string(kin ? "KIN->NAME" : "NAME") + " == \"" + text + "\"";
        done = "__DBLOCATE({|| " + cond + "})";
        const Model& m = m_;
        locate_ = [&m, kin, text](const Rec& r) { return (kin ? m.KinOf(r).name : r.name) == text; };
        const bool found = Call("__DBLOCATE", {rt::expr::blockFor(cond)}).asLogical();
        m_.Locate(locate_);
        if (found != *m_.found)
            return "__DBLOCATE() answered " + std::string(found ? ".T." : ".F.");
        return std::nullopt;
    }

    std::optional<std::string> Put(const Step& s, std::string& done)
    {
        Rec* r = m_.Current();
        if (!r)
            return std::nullopt;
        Item v;
        switch (s.n) {
        case 1: {
            const std::string name = NameFrom(s.pick);
            v = Item::text(name);
            r->name = Padded(name.substr(0, kNameWidth));
            break;
        }
        case 2: {
            const int32_t q = int32_t(s.pick % 64) - 3;
            v = s.pick & 64 ? Item::number(q + 0.25, 10, 2) : Item::integer(q);  // a double is rounded
            r->qty = q;
            break;
        }
        case 3:
            r->price = PriceFrom(s.pick);
            v = Item::number(r->price, 10, 2);
            break;
        case 4:
            r->active = s.pick & 1;
            v = Item::logical(r->active);
            break;
        case 5:
            r->since = DateFrom(s.pick);
            v = Item::dateText(r->since);
            break;
        default:
            r->notes = NotesFrom(s.pick);
            v = Item::text(r->notes);
            break;
        }
        const std::string shown = s.n == 6        ? "<memo of " + std::to_string(r->notes.size()) + " bytes>"
                                  : v.isString()  ? "\"" + v.asText() + "\""
                                  : v.isLogical() ? (v.asLogical() ? ".T." : ".F.")
                                  : v.isDate()    ? "STOD(\"" + r->since + "\")"
                                                  : std::to_string(v.asDouble());
        done = "FIELDPUT(" + std::to_string(s.n) + ", " + shown + ")";
        Call("FIELDPUT", {Item::integer(s.n), v});
        return std::nullopt;
    }

    std::optional<std::string> PackOrZap(bool pack, std::string& done)
    {
        done = pack ? "__DBPACK()" : "__DBZAP()";
        Call(pack ? "__DBPACK" : "__DBZAP");
        if (m_.shared) {
            if (errors_.size() != 1 || errors_[0].subCode != 1023)
                return done + " of a shared area was not refused with error 1023";
            errors_.clear();
            return std::nullopt;
        }
        pack ? m_.Pack() : m_.Zap();
        return std::nullopt;
    }

    // Another area of the table takes the file lock; this area's append is refused and
    // changes nothing.
    std::optional<std::string> RefusedAppend(std::string& done)
    {
        if (!m_.shared)
            return std::nullopt;
        done = "DBUNLOCK(); another area FLOCK(); DBAPPEND() refused";
        Call("DBUNLOCK");
        held_ = 0;
        Use(true, "RIVAL");
        if (Call("NETERR").asLogical() || !Call("FLOCK").asLogical())
            return "the other area could not take the file lock";
        Call("DBSELECTAREA", {Item::integer(1)});
        Call("DBAPPEND");
        const bool refused = Call("NETERR").asLogical();
        Call("DBSELECTAREA", {Item::text("RIVAL")});
        Call("DBCLOSEAREA");
        Call("DBSELECTAREA", {Item::integer(1)});
        if (!refused)
            return "DBAPPEND() was not refused";
        return std::nullopt;
    }

    // Another process takes the current record's lock (or the file lock) after this area has
    // flushed and let go its locks; this area's DBRLOCK() is refused, and a write anyway (a column or the deleted
    // mark, sent by DBCOMMIT() or riding on DBGOTO()) is refused with error 1401 under a
    // breaking or a default-granting handler, which may first log the error in the table LOG
    // of another area. The area then stands on the record as the server holds it, read again.
    std::optional<std::string> RefusedWrite(const Step& s, std::string& done)
    {
        Rec* current = m_.Current();
        if (!m_.shared || !current)
            return std::nullopt;
        const int recno = m_.recno;
        const bool file = s.pick & 1, onMove = s.pick & 2, mark = s.pick % 5 == 0, grant = s.pick & 8;
        const bool logs = s.pick & 0x10000000u;
        Call("DBUNLOCK");  // flushes, and lets go the records that appends locked
        held_ = 0;
        e2e::PeerProcess* peer = peer_();
        if (!peer)
            return "the other process could not log in";
        if (peer->Ask(std::string("use ") + driver_ + " " + kPath) != "T" ||
            peer->Ask("goto " + std::to_string(recno)) != std::to_string(recno) ||
            peer->Ask(file ? "flock" : "dbrlock " + std::to_string(recno)) != "T")
            return "the other process could not take the lock";
        const Rec before = *current;
        const bool locked = Call("DBRLOCK", {Item::integer(recno)}).asLogical();
        // The mark turned the other way: a mark set again is no change.
        std::string edit = before.deleted ? "DBRECALL()" : "DBDELETE()";
        if (mark)
            Call(before.deleted ? "DBRECALL" : "DBDELETE");
        else
            Put(Step{Op::Put, 1 + int(s.pick / 16 % 6), 0, s.pick / 128}, edit);
        done = std::string("DBUNLOCK(); other process ") + (file ? "FLOCK()" : "DBRLOCK()") + "; DBRLOCK(" +
               std::to_string(recno) + ") refused; " + edit + (onMove ? "; DBGOTO(RECNO())" : "; DBCOMMIT()") +
               " refused" + (grant ? " (default granted)" : "") + (logs ? " (logged in LOG)" : "");
        errorAnswer_ = grant ? rt::kAnswerDefault : rt::kAnswerBreak;
        const int logged = logs ? OpenLog() : 0;
        std::optional<rt::ErrorHandler> fixtureHandler;
        if (logs)
            fixtureHandler = rt::setErrorHandler([this](rt::ErrorObject& e) { return LogError(e); });
        onMove ? Call("DBGOTO", {Item::integer(recno)}) : Call("DBCOMMIT");
        if (fixtureHandler)
            rt::setErrorHandler(std::move(*fixtureHandler));
        const int logCount = logs ? CloseLog() : 0;
        errorAnswer_ = rt::kAnswerBreak;
        *current = before;
        m_.GoTo(recno);
        if (peer->Ask("close") != "ok")
            return "the other process could not close the table";
        if (locked)
            return "DBRLOCK() was granted";
        if (errors_.size() != 1 || errors_[0].subCode != 1401)
            return "the write was not refused with error 1401";
        if (logs && logCount != logged + 1)
            return "LOG holds " + std::to_string(logCount) + " records, not " + std::to_string(logged + 1);
        errors_.clear();
        return std::nullopt;
    }

    // LOG, open in a new area; the current area stays selected. Its record count.
    int OpenLog() const
    {
        const int64_t area = Call("SELECT").asLong();
        Call("DBUSEAREA", {Item::logical(true), Item::text(driver_), Item::text("MODEL\\LOG"), Item::text("LOG"),
                           Item::logical(true), Item::logical(false)});
        const int count = int(Call("LASTREC").asLong());
        Call("DBSELECTAREA", {Item::integer(area)});
        return count;
    }
    // Closes LOG; the record count it had.
    static int CloseLog()
    {
        const int64_t area = Call("SELECT").asLong();
        Call("DBSELECTAREA", {Item::text("LOG")});
        const int count = int(Call("LASTREC").asLong());
        Call("DBCLOSEAREA");
        Call("DBSELECTAREA", {Item::integer(area)});
        return count;
    }
    // An error handler that logs the first error in LOG: appends a record, writes the error
    // code and a note (a memo) into it and moves LOG to its first record, which sends the
    // record; then it answers as errorAnswer_ says.
    uint16_t LogError(rt::ErrorObject& e)
    {
        errors_.push_back(e);
        if (errorAnswer_ == rt::kAnswerDefault)
            e.flags |= rt::kErrCanDefault;
        if (errors_.size() > 1)
            return errorAnswer_;
        const int64_t area = Call("SELECT").asLong();
        Call("DBSELECTAREA", {Item::text("LOG")});
        Call("DBAPPEND");
        Call("FIELDPUT", {Item::integer(2), Item::integer(e.subCode)});
        Call("FIELDPUT", {Item::integer(3), Item::text(e.description)});
        Call("DBGOTO", {Item::integer(1)});
        Call("DBSELECTAREA", {Item::integer(area)});
        return errorAnswer_;
    }

    // Another area of the table in this program appends a record, or changes one this area
    // neither stands on nor holds, and commits: this area's moves and key positions see the
    // change, what it read ahead does not hide it. (At the end of data the area would stand
    // on the appended record's number: no append then.)
    std::optional<std::string> OtherAreaWrite(const Step& s, std::string& done)
    {
        const bool append = (s.pick & 1) && !m_.Phantom();
        const int target = append || m_.Count() == 0 ? 0 : 1 + int(s.pick / 2 % uint32_t(m_.Count()));
        if (!m_.shared || (!append && (target == 0 || target == m_.recno || target == held_)))
            return std::nullopt;
        Use(true, "OTHER");
        if (Call("NETERR").asLogical())
            return "the other area could not open the table";
        if (append) {
            Call("DBAPPEND");
            if (Call("NETERR").asLogical())
                return "NETERR() after the other area's DBAPPEND()";
            m_.recs.emplace_back();
        } else {
            Call("DBGOTO", {Item::integer(target)});
        }
        Rec& r = m_.recs[size_t(append ? m_.Count() : target) - 1];
        const std::string name = NameFrom(s.pick / 4);
        r.name = Padded(name.substr(0, kNameWidth));
        r.qty = int32_t(s.pick / 64 % 64) - 3;
        r.active = s.pick & 2;
        Call("FIELDPUT", {Item::integer(1), Item::text(name)});
        Call("FIELDPUT", {Item::integer(2), Item::integer(r.qty)});
        Call("FIELDPUT", {Item::integer(4), Item::logical(r.active)});
        Call("DBCOMMIT");
        Call("DBCLOSEAREA");
        Call("DBSELECTAREA", {Item::integer(1)});
        done = std::string("another area: ") + (append ? "DBAPPEND()" : "DBGOTO(" + std::to_string(target) + ")") +
               "; NAME \"" + name + "\", QTY " + std::to_string(r.qty) + ", ACTIVE " + (r.active ? ".T." : ".F.") +
               "; DBCOMMIT()";
        return std::nullopt;
    }

    // A filter only the application evaluates, on the memory variable LIMIT: set with
    // LIMIT's new value or, half the time once it is set, LIMIT changes under it.
    std::optional<std::string> LimitFilter(const Step& s, std::string& done)
    {
        limit = int32_t(s.pick % 64) - 3;
        rt::memvarPut("LIMIT", Item::integer(limit));
        done = "LIMIT := " + std::to_string(limit);
        if (m_.filter == kLimitFilter && s.pick & 64) {
            keysStale_ = true;
            return std::nullopt;
        }
        done += "; DBSETFILTER({|| QTY > LIMIT})";
        Call("DBSETFILTER", {rt::expr::blockFor(kFilters[kLimitFilter].text)});
        m_.filter = kLimitFilter;
        return std::nullopt;
    }

    // Steps after which the area asks the server for key positions anew, the filter's
    // walk included: a position request, a flush, a filter's change.
    static bool AsksKeysAnew(const Step& s)
    {
        switch (s.op) {
        case Op::GoTop:
        case Op::GoBottom:
        case Op::GoTo:
        case Op::Seek:
        case Op::Commit:
        case Op::Reopen:
        case Op::SetFilter:
        case Op::ClearFilter: return true;
        case Op::Skip: return s.n == 0;
        default: return false;
        }
    }

    // The area against the model: position, flags, count and every field.
    std::optional<std::string> Check() const
    {
        if (!errors_.empty()) {
            const rt::ErrorObject& e = errors_.front();
            return "error " + e.subsystem + "/" + std::to_string(e.subCode) + " " + e.description + " (" + e.operation +
                   ")";
        }
        std::string out;
        auto expect = [&out](const char* what, const std::string& got, const std::string& want) {
            if (got != want)
                out += std::string(out.empty() ? "" : "; ") + what + " is " + got + ", the model says " + want;
        };
        auto logical = [](bool b) { return std::string(b ? ".T." : ".F."); };
        expect("RECNO()", std::to_string(Call("RECNO").asLong()), std::to_string(m_.recno));
        expect("EOF()", logical(Call("EOF").asLogical()), logical(m_.eof));
        if (m_.bof)
            expect("BOF()", logical(Call("BOF").asLogical()), logical(*m_.bof));
        if (m_.found)
            expect("FOUND()", logical(Call("FOUND").asLogical()), logical(*m_.found));
        expect("RECCOUNT()", std::to_string(Call("RECCOUNT").asLong()), std::to_string(m_.Count()));
        const Rec blank;
        const Rec& r = m_.Phantom() ? blank : m_.At(m_.recno);
        expect("DELETED()", logical(Call("DELETED").asLogical()), logical(r.deleted));
        expect("NAME", "\"" + Field(1).asText() + "\"", "\"" + r.name + "\"");
        expect("QTY", std::to_string(Field(2).asLong()), std::to_string(r.qty));
        const double price = Field(3).asDouble();
        if (std::fabs(price - r.price) > 0.004)
            expect("PRICE", std::to_string(price), std::to_string(r.price));
        expect("ACTIVE", logical(Field(4).asLogical()), logical(r.active));
        expect("SINCE", Field(5).asDateText(), r.since);
        const std::string notes = Field(6).asText();
        if (notes != r.notes)
            expect("NOTES", std::to_string(notes.size()) + " bytes \"" + notes.substr(0, 12) + "\"",
                   std::to_string(r.notes.size()) + " bytes \"" + r.notes.substr(0, 12) + "\"");
        if (!errors_.empty())
            out += std::string(out.empty() ? "" : "; ") + "error " + std::to_string(errors_.front().subCode) + " " +
                   errors_.front().description + " (" + errors_.front().operation + ") while reading the area";
        return out.empty() ? std::nullopt : std::optional(out);
    }

    const char* driver_;
    std::vector<rt::ErrorObject>& errors_;
    uint16_t& errorAnswer_;
    std::function<e2e::PeerProcess*()> peer_;
    Model m_;
    ChildSteps children_;
    std::function<bool(const Rec&)> locate_;  // the condition of the last LOCATE
    int held_ = 0;                            // the record the area's last append locked
    // LIMIT changed under its filter since the area last asked for key positions: until
    // it asks again, the ones it remembers may still answer.
    bool keysStale_ = false;
};

}  // namespace model
