// Order-key benchmark: through KELNTX, appends 100 000 records to a table with two orders
// the server keeps (on ID and on NAME), then creates an order on UPPER(NAME), whose key
// column the client fills record by record. The table code answers on 127.0.0.1 in a
// thread of its own and counts its processor time; the lines give that time per 10 000
// records for the first and the last batch of the appends and of the fill, and the elapsed
// time of the whole creation.
#include "bench/table_peer.h"
#include "client/drivers/ruzivare.h"
#include "client/session/session_state.h"
#include "client/timer/client_lock.h"
#include "client/transport/comm_buffers.h"
#include "client/transport/net.h"
#include "platform/runtime/db/areas.h"
#include "platform/runtime/db/dbfuncs.h"
#include "platform/runtime/error.h"
#include "platform/runtime/stdfuncs.h"
#include "platform/runtime/symbols.h"
#include "server/tables/table_answers.h"
#include "tests/support/peer.h"
#include "wire/byte_order.h"
#include "wire/codes.h"
#include "wire/frame.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kRecords = 100000;
constexpr int kBatch = 10000;

int64_t ThreadCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// GROW: no records, orders on ID and on NAME.
kelsrv::Table GrowTable()
{
    kelsrv::Table t;
    t.name = "GROW";
    t.columns = {{"NAME", kel::ColumnType::Character, 20, 0, {}}, {"ID", kel::ColumnType::Int32, 9, 0, {}}};
    t.orders = {{1, "ID", "ID", 1, nullptr}, {2, "NAME", "NAME", 0, nullptr}};
    return t;
}

// The name of record r: a code far from record order, in mixed case.
std::string NameOf(int r)
{
    char name[21];
    std::snprintf(name, sizeof name, "%08xCustomer", unsigned(uint32_t(r) * 2654435761u));
    return name;
}

// The table code behind one connection. After every request it adds the processor time of
// its answer to `spent`, and while tracking keeps (area position, time so far) pairs.
class Peer {
public:
    explicit Peer(kelsrv::Catalogue& catalogue) : session_(catalogue) {}
    bench::PeerConnection& connection() { return connection_; }
    bool Accept()
    {
        return connection_.Accept([this](int fd) { Serve(fd); });
    }
    int64_t spent() const { return spent_; }
    void Track(bool on)
    {
        std::lock_guard lock(mutex_);
        tracking_ = on;
        track_.clear();
    }
    std::vector<std::pair<int32_t, int64_t>> Tracked()
    {
        std::lock_guard lock(mutex_);
        return track_;
    }

private:
    void Serve(int fd)
    {
        for (;;) {
            auto frame = peer::ReadFrame(fd, 600000);
            if (!frame)
                return;
            const int64_t start = ThreadCpuNs();
            kelsrv::Request rq{kel::DecodeRequestHeader(frame->data()), *frame, 1};
            Bytes answer = bench::LiveAnswer(session_, rq);
            spent_ += ThreadCpuNs() - start;
            {
                std::lock_guard lock(mutex_);
                const kelsrv::OpenArea* area = session_.Area(rq.header.areaIndex);
                if (tracking_ && area)
                    track_.emplace_back(area->position, spent_.load());
            }
            if (!peer::Write(fd, answer))
                return;
        }
    }

    kelsrv::TableSession session_;
    std::atomic<int64_t> spent_{0};
    std::mutex mutex_;
    bool tracking_ = false;
    std::vector<std::pair<int32_t, int64_t>> track_;
    bench::PeerConnection connection_;
};

double Ms(int64_t ns) { return double(ns) / 1e6; }

// Appends the records in batches; the server's time of each batch.
std::vector<int64_t> Append(Peer& peer)
{
    std::vector<int64_t> batches;
    int64_t before = peer.spent();
    for (int r = 1; r <= kRecords; ++r) {
        rt::callByName("DBAPPEND");
        std::vector<rt::Item> name{rt::Item::integer(1), rt::Item::text(NameOf(r))};
        rt::callByName("FIELDPUT", name);
        std::vector<rt::Item> id{rt::Item::integer(2), rt::Item::integer(r)};
        rt::callByName("FIELDPUT", id);
        if (r % kBatch == 0) {
            rt::callByName("DBCOMMIT");
            batches.push_back(peer.spent() - before);
            before = peer.spent();
        }
    }
    return batches;
}

// Creates the UPPER(NAME) order; the server's time over the fill of each batch of records,
// by the record the area stood on after each request. `wall` gets the creation's elapsed time.
std::vector<int64_t> Create(Peer& peer, double& wall)
{
    peer.Track(true);
    const int64_t before = peer.spent();
    std::vector<rt::Item> args{rt::Item::text("UPNAME"), rt::Item(), rt::Item::text("UPPER(NAME)")};
    const auto start = std::chrono::steady_clock::now();
    rt::callByName("ORDCREATE", args);
    wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto track = peer.Tracked();
    peer.Track(false);
    std::vector<int64_t> batches;
    int64_t last = before;
    for (const auto& [position, spent] : track) {
        if (position > 0 && position <= kRecords && position == int32_t(batches.size() + 1) * kBatch) {
            batches.push_back(spent - last);
            last = spent;
        }
    }
    return batches;
}

bool Print(const char* name, const std::vector<int64_t>& batches)
{
    if (batches.size() != size_t(kRecords / kBatch)) {
        std::fprintf(stderr, "order keys bench: %s gave %zu batches\n", name, batches.size());
        return false;
    }
    std::printf("%s: server time per %d records: first %.1f ms, last %.1f ms (last/first %.2f)\n", name, kBatch,
                Ms(batches.front()), Ms(batches.back()), double(batches.back()) / double(batches.front()));
    return true;
}

}  // namespace

int main()
{
    kelsrv::Catalogue catalogue({GrowTable()});
    Peer peer(catalogue);
    if (!bench::ConnectClient(peer.connection()) || !peer.Accept() ||
        !rt::db::useArea(true, "KELNTX", "GROW", "", false, false)) {
        std::fprintf(stderr, "order keys bench: set-up failed\n");
        return 1;
    }
    const auto appends = Append(peer);
    double wall = 0;
    const auto fill = Create(peer, wall);
    const bool ok = Print("append", appends) && Print("create UPPER(NAME)", fill);
    std::printf("create UPPER(NAME): %d records filled in %.1f s (elapsed, client and server)\n", kRecords, wall);
    rt::db::closeArea(rt::db::currentAreaNo());
    kel::NetClose();
    return ok ? 0 : 1;
}
