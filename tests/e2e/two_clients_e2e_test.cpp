// Two sessions on one stand-in server on 127.0.0.1: the client library of this process,
// and a second client on a connection of its own that speaks the wire itself (the client
// library keeps one session per process). Both append to one shared table and each sees
// the other's committed records; an append is refused while the other holds the table's
// file lock; the record an append made stays locked for the client that made it.
#include "client/drivers/client_area.h"
#include "platform/runtime/db/areas.h"
#include "tests/e2e/server_tables_fixture.h"
#include "tests/server/loopback_client.h"
#include "wire/byte_order.h"
#include "wire/codes.h"
#include "wire/frame.h"
#include "wire/hello.h"
#include "wire/login.h"
#include "wire/record_block.h"
#include "wire/scramble.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {

using e2e::Call;
namespace ResponseFlags = kel::ResponseFlags;
using rt::Item;
using Bytes = std::vector<uint8_t>;

constexpr uint16_t kLockRecord = 0x0002;
constexpr uint16_t kLockFile = 0x0004;
constexpr uint16_t kOpenShared = 0x0400;

Bytes I32(int32_t v)
{
    Bytes b(4);
    kel::PutU32(b.data(), uint32_t(v));
    return b;
}

// The other client: hello, log-in and table requests of its one work area 0, frames
// laid out from the protocol's tables.
class WireClient {
public:
    explicit WireClient(uint16_t port) : c_(port) {}
    ~WireClient() { kel::FreeScramble(scramble_); }
    WireClient(const WireClient&) = delete;
    WireClient& operator=(const WireClient&) = delete;

    bool LogIn()
    {
        kel::HelloRequest hello;
        hello.tick = 0x1234;
        hello.userName = "BERT";
        hello.password = "pw";
        hello.date = {120, 126, 12, 15};
        Bytes f(kel::kHelloFrameSize);
        const size_t content = kel::BuildHelloFrame(hello, f);
        kel::ScrambleState rng;
        kel::ScrambleHello(rng, f.data(), content);
        if (!c_.SendFrame(f))
            return false;
        auto answer = c_.ReadFrame();
        if (!answer)
            return false;
        const kel::HelloAnswer h = kel::ParseHelloAnswer(*answer);
        if (h.result != 0)
            return false;
        clientId_ = h.clientId;
        scramble_.sessionSeed = h.sessionSeed;
        if (kel::InitSessionScramble(scramble_) != 0)
            return false;
        kel::LoginRequest login;
        login.clientId = clientId_;
        login.userName = "BERT";
        login.password = "pw";
        login.dataSource = "DS";
        login.mask = h.passwordMask;
        Bytes l(64);
        l.resize(kel::BuildLoginFrame(login, l));
        if (!c_.SendFrame(l, &scramble_))
            return false;
        auto loggedIn = c_.ReadFrame(&scramble_);
        return loggedIn && kel::ParseLoginAnswer(*loggedIn).result == 0;
    }

    // One request of area 0; the answer, or none when the connection failed.
    std::optional<Bytes> Exchange(uint16_t code, uint16_t flags, uint16_t a10, uint16_t a12, uint16_t a14,
                                  const Bytes& payload = {})
    {
        Bytes f(kel::kHeaderSize);
        kel::RequestHeader h;
        h.requestCode = code;
        h.clientId = clientId_;
        h.areaIndex = 0;
        h.requestFlags = flags;
        h.param1 = a10;
        h.param2 = a12;
        h.param3 = a14;
        kel::EncodeRequestHeader(h, f.data());
        f.insert(f.end(), payload.begin(), payload.end());
        if (!c_.SendFrame(f, &scramble_))
            return std::nullopt;
        return c_.ReadFrame(&scramble_);
    }
    static uint16_t Flags(const std::optional<Bytes>& a) { return a ? kel::GetU16(a->data() + 8) : 0; }
    static int32_t Number(const std::optional<Bytes>& a)
    {
        return a && a->size() >= 20 ? int32_t(kel::GetU32(a->data() + kel::kHeaderSize)) : -1;
    }

    // Open request: flags, then 8, 0 and the cache size; 0, 0, u32 0; owner, table, two
    // empty qualifiers.
    bool OpenShared(const std::string& table)
    {
        Bytes p(8, 0);
        for (const std::string& s : {std::string(), table, std::string(), std::string()}) {
            p.insert(p.end(), s.begin(), s.end());
            p.push_back(0);
        }
        auto a = Exchange(kel::REQ_OPEN_TABLE, kOpenShared, 8, 0, 1, p);
        return (Flags(a) & 0x0401) == 0x0001;
    }
    bool Lock(uint16_t kind, int32_t r)
    {
        return Flags(Exchange(kel::REQ_LOCK, kind, 0, 0, 0, I32(r))) & ResponseFlags::Granted;
    }
    bool UnlockAll() { return Flags(Exchange(kel::REQ_UNLOCK, 0, 0, 0, 0, I32(0))) & ResponseFlags::Done; }
    int32_t RecCount() { return Number(Exchange(kel::REQ_REC_COUNT, 0, 0, 0, 0)); }
    // A server-side append without release: the new record's number, 0 when refused.
    int32_t Append()
    {
        Bytes p = I32(0);
        p.push_back(0);
        p.push_back(0);
        auto a = Exchange(kel::REQ_APPEND, 0, 0, 0, 0, p);
        return Flags(a) & ResponseFlags::Yes ? Number(a) : 0;
    }
    // Sets N of record r: an update whose change part is no key columns, then the block.
    bool Put(int32_t r, int32_t n)
    {
        Bytes p(2, 0);
        Bytes block(32, 0);
        kel::RecordBlockWriter w(block, 1);
        w.Int32(n);
        block.resize(w.Finish(r, 0));
        p.insert(p.end(), block.begin(), block.end());
        return Flags(Exchange(kel::REQ_UPDATE_RECORD, 0, 1, 0, 0, p)) & ResponseFlags::Done;
    }
    // N of record r as a go-to brings it, or nullopt.
    std::optional<int32_t> Read(int32_t r)
    {
        auto a = Exchange(kel::REQ_GO_TO, 0, 0, 0, 1, I32(r));
        if (!a || a->size() < kel::kHeaderSize || kel::GetU16(a->data() + 14) == 0)
            return std::nullopt;
        const size_t at = kel::kHeaderSize + kel::GetU16(a->data() + 12);
        if (at > a->size())
            return std::nullopt;
        kel::RecordBlockReader reader(std::span<const uint8_t>(*a).subspan(at), kel::UnchangedForm::AsRecord);
        kel::ColumnValue v;
        if (!reader.ok() || reader.head().recNo != r || !reader.Next(kel::ColumnType::Int32, v))
            return std::nullopt;
        return v.Int32();
    }

private:
    kelsrv::test::LoopbackClient c_;
    kel::ScrambleState scramble_;
    uint16_t clientId_ = 0;
};

class TwoClients : public e2e::ServerTablesTest {
protected:
    std::unique_ptr<WireClient> other_;

    // A server with NUMBERS of `records` records, open shared by another client and by
    // this one on `driver`.
    void OpenBoth(const char* driver, int records)
    {
        errors_.clear();
        Start(0, {e2e::Numbers("NUMBERS", records)});
        other_ = std::make_unique<WireClient>(server_->Port());
        ASSERT_TRUE(other_->LogIn());
        ASSERT_TRUE(other_->OpenShared("NUMBERS"));
        Call("DBUSEAREA", {Item::logical(true), Item::text(driver), Item::text("NUMBERS"), Item(), Item::logical(true),
                           Item::logical(false)});
        ASSERT_FALSE(Call("NETERR").asLogical());
    }
    void CloseBoth()
    {
        Call("DBCLOSEAREA");
        EXPECT_TRUE(errors_.empty()) << (errors_.empty() ? "" : errors_[0].description + " " + errors_[0].operation);
        kel::Disconnect(false);
        other_.reset();
        server_.reset();
    }
};

TEST_F(TwoClients, AppendAndLockOneTableEachSeeingTheOthersRecords)
{
    for (const char* driver : {"KELNTX", "KELCDX"}) {
        SCOPED_TRACE(driver);
        OpenBoth(driver, 4);
        ASSERT_FALSE(HasFatalFailure());
        WireClient& bert = *other_;

        // While the other client holds the file lock, this client's append is refused.
        ASSERT_TRUE(bert.Lock(kLockFile, 0));
        Call("DBAPPEND");
        EXPECT_TRUE(Call("NETERR").asLogical());
        EXPECT_EQ(Call("RECCOUNT").asLong(), 4);
        EXPECT_EQ(bert.Append(), 5);  // the holder may append
        ASSERT_TRUE(bert.Put(5, 500));
        ASSERT_TRUE(bert.UnlockAll());

        // Its committed record is seen here; this client's append follows it.
        EXPECT_EQ(Call("RECCOUNT").asLong(), 5);
        Call("DBGOTO", {Item::integer(5)});
        EXPECT_EQ(Call("FIELDGET", {Item::integer(1)}).asLong(), 500);
        Call("DBAPPEND");
        EXPECT_FALSE(Call("NETERR").asLogical());
        EXPECT_EQ(Call("RECNO").asLong(), 6);
        Call("FIELDPUT", {Item::integer(1), Item::integer(600)});
        Call("DBCOMMIT");

        // ... and seen there; the new record is locked for this client, so neither that
        // record nor the file can be locked by the other.
        EXPECT_EQ(bert.RecCount(), 6);
        EXPECT_EQ(bert.Read(6), std::optional<int32_t>(600));
        EXPECT_FALSE(bert.Lock(kLockRecord, 6));
        EXPECT_FALSE(bert.Lock(kLockFile, 0));
        EXPECT_TRUE(bert.Lock(kLockRecord, 5));

        // Both append again, one after the other; each sees both records.
        EXPECT_EQ(bert.Append(), 7);
        ASSERT_TRUE(bert.Put(7, 700));
        Call("DBAPPEND");
        EXPECT_FALSE(Call("NETERR").asLogical());
        EXPECT_EQ(Call("RECNO").asLong(), 8);
        Call("FIELDPUT", {Item::integer(1), Item::integer(800)});
        Call("DBCOMMIT");
        EXPECT_EQ(bert.Read(8), std::optional<int32_t>(800));
        Call("DBGOTO", {Item::integer(7)});
        EXPECT_EQ(Call("FIELDGET", {Item::integer(1)}).asLong(), 700);
        EXPECT_EQ(Call("RECCOUNT").asLong(), 8);

        CloseBoth();
    }
}

// An append refused while the other client holds the file lock leaves this client on
// its record, and the next skip goes on from there.
TEST_F(TwoClients, ARefusedAppendLeavesTheNextSkipGoingOnFromTheRecord)
{
    for (const char* driver : {"KELNTX", "KELCDX"}) {
        SCOPED_TRACE(driver);
        OpenBoth(driver, 20);
        ASSERT_FALSE(HasFatalFailure());
        WireClient& bert = *other_;
        for (int i = 0; i < 4; ++i)
            Call("DBSKIP", {Item::integer(1)});
        ASSERT_EQ(Call("RECNO").asLong(), 5);

        ASSERT_TRUE(bert.Lock(kLockFile, 0));
        Call("DBAPPEND");
        EXPECT_TRUE(Call("NETERR").asLogical());
        EXPECT_EQ(Call("RECNO").asLong(), 5);
        for (int expected : {6, 7, 8}) {
            Call("DBSKIP", {Item::integer(1)});
            EXPECT_EQ(Call("RECNO").asLong(), expected);
            EXPECT_EQ(Call("FIELDGET", {Item::integer(1)}).asLong(), expected);
        }
        ASSERT_TRUE(bert.UnlockAll());

        CloseBoth();
    }
}

}  // namespace
