// A child area related to the model's table: CH, a fixed table whose order PID the
// relation seeks with QTY. Its steps ask the child first for a key position after the
// parent moved, and have the server refuse a change the child must send before it follows
// its parent; the child must stand where its relation puts it, with the values its
// accepted writes left.
#pragma once

#include "platform/runtime/error.h"
#include "platform/runtime/expr/expr.h"
#include "platform/runtime/item.h"
#include "server/store/table.h"
#include "tests/e2e/lock_peer_process.h"
#include "tests/e2e/model_table.h"
#include "tests/e2e/server_tables_fixture.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace model {

struct ChildRec {
    int pid;
    int q;  // the filters show Q = 1
    int v;
};

// Ties and holes: PIDs 1, 3 and 6 have two children, some hidden by the filters; PID 1
// none the filters show; most QTYs none at all.
inline std::vector<ChildRec> ChildRecs()
{
    const int pids[] = {6, 3, 1, 7, 4, 2, 5, 9, 3, 12, 0, 6, 20, 15, 1, -2};
    std::vector<ChildRec> out;
    for (int r = 1; r <= int(std::size(pids)); ++r)
        out.push_back({pids[r - 1], r % 3 == 0 ? 0 : 1, 10 * r});
    return out;
}

// CH with its order PID (KELCDX: a tag of the table's bag).
inline kelsrv::Table ChildTable(bool tags)
{
    kelsrv::Table t;
    t.owner = "MODEL";
    t.name = "CH";
    t.columns = {{"PID", kel::ColumnType::Int32, 4, 0, {}},
                 {"Q", kel::ColumnType::Int32, 2, 0, {}},
                 {"V", kel::ColumnType::Int32, 6, 0, {}}};
    for (const ChildRec& c : ChildRecs()) {
        kelsrv::Record rec;
        rec.values = {kelsrv::Value{"", c.pid}, kelsrv::Value{"", c.q}, kelsrv::Value{"", c.v}};
        t.records.push_back(std::move(rec));
    }
    t.orders = {{1, "PID", "PID", 0, nullptr}};
    t.orders[0].bag = tags ? "CH" : "";
    return t;
}

// The child's filters: none, Q = 1 as the server takes it, and the same as the
// application's own code, which only the client evaluates.
enum ChildFilter {
    kChildUnfiltered,
    kChildServerFilter,
    kChildClientFilter,
    kChildFilters
};

// CH as the application sees it.
struct Children {
    std::vector<ChildRec> recs = ChildRecs();
    int filter = kChildUnfiltered;

    int Count() const { return int(recs.size()); }
    // The records the filter shows in the order PID (ties by record number).
    std::vector<int> VisibleOrdered() const
    {
        std::vector<int> v;
        for (int r = 1; r <= Count(); ++r)
            if (filter == kChildUnfiltered || recs[size_t(r - 1)].q == 1)
                v.push_back(r);
        std::stable_sort(v.begin(), v.end(),
                         [&](int a, int b) { return recs[size_t(a - 1)].pid < recs[size_t(b - 1)].pid; });
        return v;
    }
    // The record the relation puts the child on for the parent's record (none: the
    // parent at the end of data); 0 for the end of data.
    int Target(const std::optional<int>& qty) const
    {
        if (!qty)
            return 0;
        for (const int r : VisibleOrdered())
            if (recs[size_t(r - 1)].pid == *qty)
                return r;
        return 0;
    }
    int KeyNo(int r) const
    {
        const std::vector<int> v = VisibleOrdered();
        return r ? int(std::find(v.begin(), v.end(), r) - v.begin()) + 1 : 0;
    }
};

class ChildSteps {
public:
    ChildSteps(const char* driver, std::vector<rt::ErrorObject>& errors, uint16_t& errorAnswer,
               std::function<e2e::PeerProcess*()> peer)
        : driver_(driver), errors_(errors), errorAnswer_(errorAnswer), peer_(std::move(peer))
    {}

    // The parent area was closed: its relations went with it.
    void ParentClosed() { related_ = false; }

    // The parent is read again (the child follows it only when it moves); the child is
    // asked first for its key count, key number or key value; then it is checked, perhaps
    // written, and given its filter for the next time (which forgets the key positions it
    // remembered). The first step opens and relates the child.
    std::optional<std::string> Keys(uint32_t pick, Model& parent, std::string& done)
    {
        if (!open_ || !related_) {
            done = Ready(pick);
            return std::nullopt;
        }
        done = ReadParentAgain(parent) + "; CH: ";
        Select("CH");
        static const char* const kFirst[] = {"ORDKEYCOUNT", "ORDKEYNO", "ORDKEYVAL"};
        const char* first = kFirst[pick % 3];
        const int target = ch_.Target(ParentQty(parent));
        const int64_t answer = e2e::Call(first).asLong();
        const int64_t want = pick % 3 == 0   ? int64_t(ch_.VisibleOrdered().size())
                             : pick % 3 == 1 ? ch_.KeyNo(target)
                             : target        ? ch_.recs[size_t(target - 1)].pid
                                             : 0;
        done += std::string(first) + "()";
        std::optional<std::string> out;
        if (answer != want)
            out = "CH " + std::string(first) + "() is " + std::to_string(answer) + ", the model says " +
                  std::to_string(want);
        if (!out)
            out = Check(parent);
        if (!out && target && pick / 3 % 2) {
            ChildRec& rec = ch_.recs[size_t(target - 1)];
            rec.v = int(pick / 36 % 100000);
            const bool commit = pick / 6 % 2;
            done += "; FIELDPUT(3, " + std::to_string(rec.v) + ")" + (commit ? "; DBCOMMIT()" : "");
            e2e::Call("FIELDPUT", {rt::Item::integer(3), rt::Item::integer(rec.v)});
            if (commit)
                e2e::Call("DBCOMMIT");
        }
        if (!out)
            done += "; " + SetFilter(int(pick / 12 % kChildFilters));
        Select(1);
        return out;
    }

    // The child, moved off its relation, stands on a record another process holds; its
    // change made without a lock is refused when the parent is read again (under a
    // breaking or a default-granting handler). The child follows its parent all the same,
    // and the refused change is dropped.
    std::optional<std::string> Refused(uint32_t pick, Model& parent, std::string& done)
    {
        if (!open_ || !related_)
            return std::nullopt;
        e2e::PeerProcess* peer = peer_();
        if (!peer)
            return "the other process could not log in";
        Select("CH");
        e2e::Call("DBCOMMIT");
        const int off = 1 + int(pick % uint32_t(ch_.Count()));
        e2e::Call("DBGOTO", {rt::Item::integer(off)});
        if (peer->Ask(std::string("use ") + driver_ + " " + kPath) != "T" ||
            peer->Ask("goto " + std::to_string(off)) != std::to_string(off) ||
            peer->Ask("dbrlock " + std::to_string(off)) != "T")
            return "the other process could not take the lock";
        e2e::Call("FIELDPUT", {rt::Item::integer(3), rt::Item::integer(-1)});
        const bool grant = pick / 64 % 2;
        errorAnswer_ = grant ? rt::kAnswerDefault : rt::kAnswerBreak;
        const std::string read = ReadParentAgain(parent);
        errorAnswer_ = rt::kAnswerBreak;
        done = "CH: DBCOMMIT(); DBGOTO(" + std::to_string(off) + "); other process DBRLOCK(); FIELDPUT(3, -1); " +
               read + ", the child's change refused" + (grant ? " (default granted)" : "");
        if (peer->Ask("close") != "ok")
            return "the other process could not close the table";
        if (errors_.size() != 1 || errors_[0].subCode != 1401)
            return "the child's change was not refused with error 1401";
        errors_.clear();
        Select("CH");
        std::optional<std::string> out = Check(parent);
        Select(1);
        return out;
    }

private:
    static constexpr const char* kPath = "MODEL\\CH";

    static void Select(const char* alias) { e2e::Call("DBSELECTAREA", {rt::Item::text(alias)}); }
    static void Select(int area) { e2e::Call("DBSELECTAREA", {rt::Item::integer(area)}); }
    static int64_t FieldOf(int n) { return e2e::Call("FIELDGET", {rt::Item::integer(n)}).asLong(); }
    static std::optional<int> ParentQty(const Model& parent)
    {
        return parent.Phantom() ? std::nullopt : std::optional<int>(parent.At(parent.recno).qty);
    }

    // The parent's changes sent and its record read again: its children follow it.
    static std::string ReadParentAgain(Model& parent)
    {
        Select(1);
        e2e::Call("DBCOMMIT");
        e2e::Call("DBGOTO", {rt::Item::integer(parent.recno)});
        parent.GoTo(parent.recno);
        return "parent: DBCOMMIT(); DBGOTO(" + std::to_string(parent.recno) + ")";
    }

    // Opens CH (once) with PID controlling, and relates it to the parent by QTY.
    std::string Ready(uint32_t pick)
    {
        std::string done;
        if (!open_) {
            e2e::Call("DBUSEAREA", {rt::Item::logical(true), rt::Item::text(driver_), rt::Item::text(kPath),
                                    rt::Item::text("CH"), rt::Item::logical(true), rt::Item::logical(false)});
            e2e::Call(std::string(driver_) == "KELCDX" ? "ORDSETFOCUS" : "ORDLISTADD", {rt::Item::text("PID")});
            done = "DBUSEAREA(CH); ORDSETFOCUS(\"PID\"); " + SetFilter(int(pick % kChildFilters)) + "; ";
            open_ = true;
        }
        Select(1);
        e2e::Call("DBSETRELATION", {rt::Item::text("CH"), rt::expr::blockFor("QTY"), rt::Item::text("QTY")});
        related_ = true;
        return done + "DBSETRELATION(\"CH\", {|| QTY}, \"QTY\")";
    }

    std::string SetFilter(int f)
    {
        ch_.filter = f;
        if (f == kChildUnfiltered) {
            e2e::Call("DBCLEARFILTER");
            return "CH: DBCLEARFILTER()";
        }
        const char* text = f == kChildServerFilter ? "Q = 1" : "Q = ONE";
        rt::Item block = f == kChildServerFilter
                             ? rt::expr::blockFor(text)
                             : rt::Item::block([](std::span<rt::Item>) { return rt::Item::logical(FieldOf(2) == 1); });
        e2e::Call("DBSETFILTER", {block, rt::Item::text(text)});
        return std::string("CH: DBSETFILTER({|| ...}, '") + text + "')";
    }

    // The selected child where its relation puts it for the parent's record, with the
    // values the model holds.
    std::optional<std::string> Check(const Model& parent) const
    {
        const int target = ch_.Target(ParentQty(parent));
        std::string out;
        auto expect = [&out](const char* what, int64_t got, int64_t want) {
            if (got != want)
                out += std::string(out.empty() ? "" : "; ") + "CH " + what + " is " + std::to_string(got) +
                       ", the model says " + std::to_string(want);
        };
        expect("RECNO()", e2e::Call("RECNO").asLong(), target ? target : ch_.Count() + 1);
        expect("EOF()", e2e::Call("EOF").asLogical(), target == 0);
        if (target) {
            expect("PID", FieldOf(1), ch_.recs[size_t(target - 1)].pid);
            expect("V", FieldOf(3), ch_.recs[size_t(target - 1)].v);
        }
        if (!errors_.empty())
            out += std::string(out.empty() ? "" : "; ") + "error " + std::to_string(errors_.front().subCode) + " " +
                   errors_.front().description + " in CH";
        return out.empty() ? std::nullopt : std::optional(out);
    }

    const char* driver_;
    std::vector<rt::ErrorObject>& errors_;
    uint16_t& errorAnswer_;
    std::function<e2e::PeerProcess*()> peer_;
    Children ch_;
    bool open_ = false, related_ = false;
};

}  // namespace model
