// An order whose creator ends during its key fill: another program (lock_peer<line>, a
// process of its own) creates an order on UPPER(NAME) and is killed while it fills the key
// column; this program then creates the order of that name again and seeks on it.
#include "server/store/table_orders.h"
#include "tests/e2e/lock_peer_process.h"
#include "tests/e2e/server_tables_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

using e2e::Call;
using rt::Item;

constexpr int kRecords = 30000;

// NAMES: NAME "name00001" ... in record order.
kelsrv::Table Names()
{
    kelsrv::Table t;
    t.name = "NAMES";
    t.columns = {{"NAME", kel::ColumnType::Character, 10, 0, {}}};
    for (int r = 1; r <= kRecords; ++r) {
        char name[16];
        std::snprintf(name, sizeof name, "name%05d", r);
        kelsrv::Record rec;
        rec.values = {kelsrv::Value{name}};
        t.records.push_back(std::move(rec));
    }
    return t;
}

// How far the fill of the order `name` has come: the records whose key the client has put,
// -1 while there is no unfinished order of that name.
int Filled(const kelsrv::Table& t, const std::string& name)
{
    for (const kelsrv::Order& o : t.orders) {
        if (o.name != name || o.dropped || o.keys || o.keyColumnId == 0)
            continue;
        const size_t k = kelsrv::KeyColumnPlace(t, o.keyColumnId);
        int n = 0;
        for (const kelsrv::Record& r : t.records)
            n += k < r.keyValues.size() && r.keyValues[k].text.find_first_not_of(' ') != std::string::npos ? 1 : 0;
        return n;
    }
    return -1;
}

class UnfinishedOrderE2E : public e2e::ServerTablesTest, public ::testing::WithParamInterface<const char*> {
protected:
    kelsrv::Table Stored() const { return *server_->Stored("", "NAMES"); }
    // Waits (within a bound that only catches a hang) until `done` holds for the stored table.
    template <class Done>
    bool WaitFor(Done done)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            if (done(Stored()))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
};

// The killed creator's order does not stay half-filled: the name can be created again, and
// every seek of the new order finds its record.
TEST_P(UnfinishedOrderE2E, AnOrderWhoseCreatorDiesDuringTheFillCanBeCreatedAgain)
{
    Start(0, {Names()});
    e2e::PeerProcess creator;
    ASSERT_NO_FATAL_FAILURE(creator.LogInAndUse(Hex(server_->Port()), GetParam(), "NAMES"));
    creator.Send("ordcreate OU UPPER(NAME)");
    ASSERT_TRUE(WaitFor([](const kelsrv::Table& t) { return Filled(t, "OU") >= 100; })) << "the fill never started";
    const int filled = Filled(Stored(), "OU");
    creator.Kill();
    ASSERT_LT(filled, kRecords) << "the fill ended before the creator could be killed";
    // The server learns of the end when it reads the closed connection.
    WaitFor([](const kelsrv::Table& t) { return Filled(t, "OU") < 0; });

    Call("DBUSEAREA", {Item::logical(true), Item::text(GetParam()), Item::text("NAMES"), Item(), Item::logical(true),
                       Item::logical(false)});
    ASSERT_FALSE(Call("NETERR").asLogical());
    Call("ORDCREATE", {Item::text("OU"), Item::text("OU"), Item::text("UPPER(NAME)")});
    EXPECT_EQ(Call("ORDKEYCOUNT").asLong(), kRecords);
    for (int r : {1, filled / 2 + 1, filled + 1, kRecords}) {
        char key[16];
        std::snprintf(key, sizeof key, "NAME%05d", r);
        EXPECT_TRUE(Seek(Item::text(key))) << key;
        EXPECT_EQ(Recno(), r) << key;
    }
    ExpectNoErrors();
}

INSTANTIATE_TEST_SUITE_P(Drivers, UnfinishedOrderE2E, ::testing::Values("KELNTX", "KELCDX"));

}  // namespace
