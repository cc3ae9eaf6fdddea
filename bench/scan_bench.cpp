// Scan benchmark: DBSKIP(1) through KELNTX from go-top to EOF over a table of 100 000
// records held by the stand-in server's table code on 127.0.0.1, DBSKIP(-1) from
// go-bottom to BOF, and the forward scan again with one field put in every record (the
// change rides on the skip that follows), 10 000 seeks of existing keys in a copy of the
// table keyed on ID, the forward scan through an order on a character key of a second
// table of 100 000 records, and 10 000 soft seeks through that order, each beside a raw replay of its own skip or seek
// requests and answers over the same socket (the peer then answers each recorded request with its recorded answer).
// Client runs and raw replays alternate; the ratios are those of the medians of five of
// each, in CPU time of the scanning thread and in wall time. Then a browse under a filter
// on a memory variable, which only the client evaluates, from DBGOTOP() to EOF over a
// table of 10 000 records of which it shows 5 000, beside the same scan showing ORDKEYNO()
// at every record (the ratios of their medians, bound 1.5). Last, the exchanges that an
// ORDKEYNO()/ORDKEYCOUNT() pair costs after DBGOTOP() on the scan's table, without a
// filter and under one only the client evaluates.
#include "bench/table_peer.h"
#include "client/drivers/client_area.h"
#include "client/drivers/ruzivare.h"
#include "client/session/session_state.h"
#include "client/timer/client_lock.h"
#include "client/transport/comm_buffers.h"
#include "client/transport/net.h"
#include "platform/runtime/db/areas.h"
#include "platform/runtime/db/dbfuncs.h"
#include "platform/runtime/error.h"
#include "platform/runtime/expr/expr.h"
#include "platform/runtime/expr/memvar.h"
#include "platform/runtime/stdfuncs.h"
#include "platform/runtime/symbols.h"
#include "server/tables/table_answers.h"
#include "tests/support/peer.h"
#include "wire/byte_order.h"
#include "wire/codes.h"
#include "wire/frame.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kRecords = 100000;
constexpr int kRuns = 5;
constexpr int kSeeks = 10000;
constexpr int kBrowsed = 10000;
constexpr double kKeyNoBound = 1.5;

kelsrv::Table ScanTable()
{
    kelsrv::Table t;
    t.name = "SCAN";
    t.columns = {{"NAME", kel::ColumnType::Character, 20, 0, {}},
                 {"ID", kel::ColumnType::Int32, 9, 0, {}},
                 {"BALANCE", kel::ColumnType::Double, 12, 2, {}}};
    t.records.resize(kRecords);
    for (int r = 0; r < kRecords; ++r) {
        t.records[size_t(r)].values.resize(3);
        t.records[size_t(r)].values[0].text = "Customer " + std::to_string(r + 1);
        t.records[size_t(r)].values[1].integer = r + 1;
        t.records[size_t(r)].values[2].number = r * 0.5;
    }
    return t;
}

// KEYED: the scan's records with an order on ID.
kelsrv::Table KeyedTable()
{
    kelsrv::Table t = ScanTable();
    t.name = "KEYED";
    t.orders = {{1, "ID", "ID", 1, nullptr}};
    return t;
}

// The key of record r (1-based) of the ordered table: eight hex digits of r times an odd
// constant, distinct for every record and far from record order.
std::string OrderedCode(int r)
{
    char code[9];
    std::snprintf(code, sizeof code, "%08X", unsigned(uint32_t(r) * 2654435761u));
    return code;
}

// SCANORD: the columns of SCAN, each NAME led by its record's code, and the order BYNAME
// on NAME.
kelsrv::Table OrderedTable()
{
    kelsrv::Table t = ScanTable();
    t.name = "SCANORD";
    for (int r = 0; r < kRecords; ++r)
        t.records[size_t(r)].values[0].text = OrderedCode(r + 1) + " Customer";
    t.orders = {{1, "BYNAME", "NAME", 0, nullptr}};
    return t;
}

// BROWSE: N from 0 to 9 over and over, so that the filter N > 4 shows every other five.
kelsrv::Table BrowseTable()
{
    kelsrv::Table t;
    t.name = "BROWSE";
    t.columns = {{"N", kel::ColumnType::Int32, 9, 0, {}}, {"NAME", kel::ColumnType::Character, 20, 0, {}}};
    t.records.resize(kBrowsed);
    for (int r = 0; r < kBrowsed; ++r) {
        t.records[size_t(r)].values.resize(2);
        t.records[size_t(r)].values[0].integer = r % 10;
        t.records[size_t(r)].values[1].text = "Customer " + std::to_string(r + 1);
    }
    return t;
}

// The server side: live answers from the table code, recording the skips when asked,
// or the recorded answers in order.
class Peer {
public:
    explicit Peer(kelsrv::Catalogue& catalogue) : session_(catalogue) {}
    bench::PeerConnection& connection() { return connection_; }
    bool Accept()
    {
        return connection_.Accept([this](int fd) { Serve(fd); });
    }
    void Record(bool on) { recording_ = on; }
    void Replay(bool on)
    {
        replayIndex_ = 0;
        replaying_ = on;
    }
    size_t moves() const { return moves_; }
    size_t exchanges() const { return exchanges_; }
    void CountMoves() { moves_ = 0; }
    const std::vector<Bytes>& requests() const { return requests_; }
    void Clear()
    {
        requests_.clear();
        answers_.clear();
    }

private:
    void Serve(int fd)
    {
        for (;;) {
            auto frame = peer::ReadFrame(fd, 60000);
            if (!frame)
                return;
            Bytes answer;
            if (replaying_) {
                answer = answers_[replayIndex_++ % answers_.size()];
            } else {
                kelsrv::Request rq{kel::DecodeRequestHeader(frame->data()), *frame, 1};
                const uint16_t code = rq.header.requestCode;
                ++exchanges_;
                if (code == kel::REQ_SKIP || code == kel::REQ_GO_TOP || code == kel::REQ_GO_BOTTOM ||
                    code == kel::REQ_SEEK)
                    ++moves_;
                answer = bench::LiveAnswer(session_, rq);
                if (recording_ && (code == kel::REQ_SKIP || code == kel::REQ_SEEK)) {
                    requests_.push_back(*frame);
                    answers_.push_back(answer);
                }
            }
            if (!peer::Write(fd, answer))
                return;
        }
    }

    kelsrv::TableSession session_;
    std::atomic<bool> recording_{false}, replaying_{false};
    std::atomic<size_t> moves_{0}, exchanges_{0};
    size_t replayIndex_ = 0;
    std::vector<Bytes> requests_, answers_;
    bench::PeerConnection connection_;
};

struct Clocks {
    int64_t cpuNs, wallNs;
};

int64_t Ns(clockid_t id)
{
    timespec t{};
    clock_gettime(id, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

Clocks Now() { return {Ns(CLOCK_THREAD_CPUTIME_ID), Ns(CLOCK_MONOTONIC)}; }

double Median(std::vector<int64_t> v)
{
    std::sort(v.begin(), v.end());
    return double(v[v.size() / 2]);
}

enum class Kind {
    Forward,
    Backward,
    Update
};

// Opens the table (go-top included) and skips to EOF, or from go-bottom to BOF; the
// update scan puts the ID column of every record before its skip. The scan's
// clocks, and the records seen.
bool Scan(Kind kind, Clocks& spent, int& records)
{
    if (!rt::db::useArea(true, "KELNTX", "SCAN", "", true, false))
        return false;
    rt::db::Area* a = rt::db::currentArea();
    const Clocks start = Now();
    if (kind == Kind::Backward && a->table->goBottom(a) != 0)
        return false;
    const int32_t step = kind == Kind::Backward ? -1 : 1;
    const auto atEnd = [&] { return kind == Kind::Backward ? a->bof : a->eof; };
    records = atEnd() ? 0 : 1;
    rt::Item value;
    while (!atEnd()) {
        if (kind == Kind::Update) {
            a->table->getValue(a, 2, &value);
            value = rt::Item::integer(int32_t(value.asLong()) + 1);
            if (a->table->putValue(a, 2, &value) != 0)
                return false;
        }
        if (a->table->skip(a, step) != 0)
            return false;
        records += atEnd() ? 0 : 1;
    }
    const Clocks end = Now();
    spent = {end.cpuNs - start.cpuNs, end.wallNs - start.wallNs};
    return rt::db::closeArea(rt::db::currentAreaNo()) == 0;
}

// Opens KEYED with its order in focus and seeks kSeeks existing keys spread over it; the
// peer counts the exchanges of the seeks alone, and every seek must find its key.
bool Seeks(Peer& peer, Clocks& spent, int& found)
{
    if (!rt::db::useArea(true, "KELNTX", "KEYED", "", true, false))
        return false;
    rt::db::Area* a = rt::db::currentArea();
    std::vector<rt::Item> bag{rt::Item::text("ID")};
    rt::callByName("ORDLISTADD", bag);
    if (kel::AsClient(a)->focusOrder != 0)
        return false;
    found = 0;
    peer.CountMoves();
    uint32_t next = 12345;
    const Clocks start = Now();
    for (int i = 0; i < kSeeks; ++i) {
        next = next * 1103515245u + 12345u;
        rt::Item key = rt::Item::integer(int32_t(next % kRecords) + 1);
        if (a->table->seek(a, false, &key, false) != 0)
            return false;
        found += a->found ? 1 : 0;
    }
    const Clocks end = Now();
    spent = {end.cpuNs - start.cpuNs, end.wallNs - start.wallNs};
    if (found != kSeeks)
        std::fprintf(stderr, "scan bench: %d of %d seeks found their key\n", found, kSeeks);
    return rt::db::closeArea(rt::db::currentAreaNo()) == 0 && found == kSeeks;
}

// Opens SCANORD with BYNAME controlling (go-top included); null when that fails.
rt::db::Area* OpenOrdered()
{
    if (!rt::db::useArea(true, "KELNTX", "SCANORD", "", true, false))
        return nullptr;
    rt::db::Area* a = rt::db::currentArea();
    rt::Item bag = rt::Item::text("BYNAME");
    rt::db::OrderInfo info{&bag, nullptr, nullptr, nullptr};
    return a->table->orderListAdd(a, &info) == 0 ? a : nullptr;
}

// Opens the ordered table with BYNAME controlling (go-top included) and skips to EOF.
bool ScanOrdered(Clocks& spent, int& records)
{
    rt::db::Area* a = OpenOrdered();
    if (!a)
        return false;
    const Clocks start = Now();
    records = a->eof ? 0 : 1;
    while (!a->eof) {
        if (a->table->skip(a, 1) != 0)
            return false;
        records += a->eof ? 0 : 1;
    }
    const Clocks end = Now();
    spent = {end.cpuNs - start.cpuNs, end.wallNs - start.wallNs};
    return rt::db::closeArea(rt::db::currentAreaNo()) == 0;
}

// Soft seeks through BYNAME for the first six characters of the codes of records spread
// over the table; `records` counts the seeks that land on a record.
bool SeekOrdered(Clocks& spent, int& records)
{
    rt::db::Area* a = OpenOrdered();
    if (!a)
        return false;
    std::vector<rt::Item> keys;
    for (int i = 0; i < kSeeks; ++i)
        keys.push_back(rt::Item::text(OrderedCode(int(uint32_t(i) * 7919u % kRecords) + 1).substr(0, 6)));
    const Clocks start = Now();
    records = 0;
    for (rt::Item& key : keys) {
        if (a->table->seek(a, true, &key, false) != 0)
            return false;
        records += a->eof ? 0 : 1;
    }
    const Clocks end = Now();
    spent = {end.cpuNs - start.cpuNs, end.wallNs - start.wallNs};
    return rt::db::closeArea(rt::db::currentAreaNo()) == 0;
}

// The exchanges of DBGOTOP() and of the ORDKEYNO()/ORDKEYCOUNT() pair after it, twice in a
// row, on SCAN in natural order; false when an answer is not the table's.
bool KeyPair(Peer& peer, const char* name)
{
    rt::db::Area* a = rt::db::currentArea();
    size_t top[2] = {}, pair[2] = {};
    for (int i = 0; i < 2; ++i) {
        const size_t from = peer.exchanges();
        if (a->table->goTop(a) != 0)
            return false;
        top[i] = peer.exchanges() - from;
        const size_t asked = peer.exchanges();
        const int64_t keyNo = rt::callByName("ORDKEYNO").asLong(), count = rt::callByName("ORDKEYCOUNT").asLong();
        pair[i] = peer.exchanges() - asked;
        if (keyNo != 1 || count != kRecords) {
            std::fprintf(stderr, "scan bench: ORDKEYNO() %lld, ORDKEYCOUNT() %lld\n", (long long)keyNo,
                         (long long)count);
            return false;
        }
    }
    std::printf("key pair %s: DBGOTOP() %zu exchanges, the pair after it %zu; again %zu and %zu\n", name, top[0],
                pair[0], top[1], pair[1]);
    return true;
}

bool KeyPairs(Peer& peer)
{
    if (!rt::db::useArea(true, "KELNTX", "SCAN", "", true, false) || !KeyPair(peer, "without a filter"))
        return false;
    std::vector<rt::Item> filter{rt::Item::block([](std::span<rt::Item>) { return rt::Item::logical(true); })};
    rt::callByName("DBSETFILTER", filter);
    return KeyPair(peer, "under a client filter") && rt::db::closeArea(rt::db::currentAreaNo()) == 0;
}

// BROWSE open under the filter N > LIM (LIM 4), which the server cannot evaluate.
bool OpenBrowse()
{
    if (!rt::db::useArea(true, "KELNTX", "BROWSE", "", true, false))
        return false;
    rt::memvarPut("LIM", rt::Item::integer(4));
    std::vector<rt::Item> filter{rt::expr::blockFor("N > LIM"), rt::Item::text("N > LIM")};
    rt::callByName("DBSETFILTER", filter);
    return (kel::AsClient(rt::db::currentArea())->areaFlags & kel::kAreaFlagServerFilter) == 0;
}

// From DBGOTOP() to EOF, showing ORDKEYNO() at every record when asked; the clocks, the
// exchanges and the records seen, each showing its key number.
bool Browse(Peer& peer, bool keyNumbers, Clocks& spent, size_t& exchanges, int& records)
{
    rt::db::Area* a = rt::db::currentArea();
    const size_t from = peer.exchanges();
    const Clocks start = Now();
    records = 0;
    if (rt::callByName("DBGOTOP"); a->eof)
        return false;
    while (!a->eof) {
        ++records;
        if (keyNumbers && rt::callByName("ORDKEYNO").asLong() != records)
            return false;
        if (a->table->skip(a, 1) != 0)
            return false;
    }
    const Clocks end = Now();
    spent = {end.cpuNs - start.cpuNs, end.wallNs - start.wallNs};
    exchanges = peer.exchanges() - from;
    return true;
}

// The browse without and with ORDKEYNO() in turns, five of each; prints both and the
// ratios of their medians against the bound.
bool MeasureBrowse(Peer& peer)
{
    if (!OpenBrowse())
        return false;
    std::vector<int64_t> cpu[2], wall[2];
    size_t exchanges[2] = {};
    int records[2] = {};
    for (int run = 0; run < kRuns; ++run)
        for (int shown = 0; shown < 2; ++shown) {
            Clocks spent{};
            if (!Browse(peer, shown == 1, spent, exchanges[shown], records[shown])) {
                std::fprintf(stderr, "scan bench: the browse%s failed\n", shown ? " with ORDKEYNO()" : "");
                return false;
            }
            cpu[shown].push_back(spent.cpuNs);
            wall[shown].push_back(spent.wallNs);
        }
    const double ratio = Median(cpu[1]) / Median(cpu[0]), wallRatio = Median(wall[1]) / Median(wall[0]);
    std::printf("browse filtered: %d records, %zu exchanges, %.1f ms\n", records[0], exchanges[0],
                Median(wall[0]) / 1e6);
    std::printf("browse filtered with ORDKEYNO(): %d records, %zu exchanges, %.1f ms, time ratio %.2f, wall ratio "
                "%.2f (bound %.1f: %s)\n",
                records[1], exchanges[1], Median(wall[1]) / 1e6, ratio, wallRatio, kKeyNoBound,
                std::max(ratio, wallRatio) <= kKeyNoBound ? "within" : "OVER");
    return rt::db::closeArea(rt::db::currentAreaNo()) == 0;
}

// The recorded skip requests as they stand, each answer read whole.
bool RawReplay(const std::vector<Bytes>& requests, Clocks& spent)
{
    const w32::SOCKET s = kel::Session().transport.serverSocket;
    Bytes in(65536);
    const Clocks start = Now();
    for (const Bytes& out : requests) {
        if (w32::send(s, reinterpret_cast<const char*>(out.data()), int(out.size()), 0) != int(out.size()))
            return false;
        size_t got = 0, length = 2;
        while (got < length) {
            const int r = w32::recv(s, reinterpret_cast<char*>(in.data() + got), int(in.size() - got), 0);
            if (r <= 0)
                return false;
            got += size_t(r);
            if (got >= 2)
                length = std::max<size_t>(kel::GetBE16(in.data()), 2);
        }
    }
    const Clocks end = Now();
    spent = {end.cpuNs - start.cpuNs, end.wallNs - start.wallNs};
    return true;
}

}  // namespace

// Runs one client run beside the raw replay of its frames and prints its line; `unit`
// names what the run counts (records or seeks).
bool Measure(Peer& peer, const char* name, const char* unit, const std::function<bool(Clocks&, int&)>& runClient)
{
    std::vector<int64_t> scanCpu, scanWall, rawCpu, rawWall;
    int records = 0;
    size_t exchanges = 0;
    peer.Clear();
    for (int run = 0; run < kRuns; ++run) {
        Clocks scan{}, raw{};
        peer.Record(run == 0);
        peer.CountMoves();
        if (!runClient(scan, records)) {
            std::fprintf(stderr, "scan bench: the %s run failed\n", name);
            return false;
        }
        peer.Record(false);
        if (run == 0)
            exchanges = peer.moves();
        peer.Replay(true);
        const bool replayed = RawReplay(peer.requests(), raw);
        peer.Replay(false);
        if (!replayed) {
            std::fprintf(stderr, "scan bench: the %s replay failed\n", name);
            return false;
        }
        scanCpu.push_back(scan.cpuNs);
        scanWall.push_back(scan.wallNs);
        rawCpu.push_back(raw.cpuNs);
        rawWall.push_back(raw.wallNs);
    }
    std::printf("%s: %d %s, %zu exchanges, time ratio %.2f, wall ratio %.2f\n", name, records, unit, exchanges,
                Median(scanCpu) / Median(rawCpu), Median(scanWall) / Median(rawWall));
    return true;
}

// Runs one kind of scan beside its raw replay and prints its line.
bool Measure(Peer& peer, Kind kind, const char* name)
{
    return Measure(peer, name, "records", [kind](Clocks& spent, int& records) { return Scan(kind, spent, records); });
}

int main()
{
    kelsrv::Catalogue catalogue({ScanTable(), KeyedTable(), OrderedTable(), BrowseTable()});
    Peer peer(catalogue);
    if (!bench::ConnectClient(peer.connection()) || !peer.Accept()) {
        std::fprintf(stderr, "scan bench: set-up failed\n");
        return 1;
    }
    const bool ok =
        Measure(peer, Kind::Forward, "scan forward") && Measure(peer, Kind::Backward, "scan backward") &&
        Measure(peer, Kind::Update, "update") &&
        Measure(peer, "seek", "seeks", [&peer](Clocks& spent, int& found) { return Seeks(peer, spent, found); }) &&
        Measure(peer, "scan ordered", "records", ScanOrdered) && Measure(peer, "seek ordered", "seeks", SeekOrdered) &&
        MeasureBrowse(peer) && KeyPairs(peer);
    kel::NetClose();
    return ok ? 0 : 1;
}
