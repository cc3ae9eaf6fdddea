// Fixtures of the work-area tests: both client drivers registered with the runtime
// and a connected client whose peer answers table requests with the stand-in
// server's own table code, in-process. A test may script answers of its own; every
// request frame the peer received is kept as it came (lengths big-endian).
#pragma once

#include "client/drivers/client_area.h"
#include "client/drivers/ruzivare.h"
#include "client_fixture.h"
#include "platform/runtime/db/areas.h"
#include "platform/runtime/db/dbfuncs.h"
#include "platform/runtime/stdfuncs.h"
#include "platform/runtime/symbols.h"
#include "server/store/catalogue.h"
#include "server/tables/table_answers.h"
#include "wire/frame.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace clienttest {

// Little-endian words of expected frames, and their concatenation.
inline Bytes U16(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
inline Bytes U32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
inline Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A table of `columns` with `records` records, filled by `value(record, column)`.
inline kelsrv::Table MakeTable(std::string name, std::vector<kelsrv::Column> columns, int records,
                               std::function<kelsrv::Value(int, size_t)> value, std::string owner = "")
{
    kelsrv::Table t;
    t.owner = std::move(owner);
    t.name = std::move(name);
    t.columns = std::move(columns);
    for (int r = 1; r <= records; ++r) {
        kelsrv::Record rec;
        for (size_t c = 0; c < t.columns.size(); ++c)
            rec.values.push_back(value(r, c));
        t.records.push_back(std::move(rec));
    }
    return t;
}

// A table NUMBERS whose one int32 column N holds the record number.
inline kelsrv::Table Numbers(int records)
{
    return MakeTable("NUMBERS", {{"N", kel::ColumnType::Int32, 4, 0, {}}}, records, [](int r, size_t) {
        kelsrv::Value v;
        v.integer = r;
        return v;
    });
}

// NAMES: NAME (character, 10) with an order on it and AGE (int32, 20 + record number); the
// names out of key order, so key numbers differ from record numbers: Ada 2, Bo 4, Cy 5,
// Di 1, Ed 3.
inline kelsrv::Table Names()
{
    kelsrv::Table t =
        MakeTable("NAMES", {{"NAME", kel::ColumnType::Character, 10, 0, {}}, {"AGE", kel::ColumnType::Int32, 4, 0, {}}},
                  5, [](int r, size_t c) {
                      const char* names[] = {"Di", "Ada", "Ed", "Bo", "Cy"};
                      kelsrv::Value v;
                      if (c == 0)
                          v.text = names[r - 1];
                      else
                          v.integer = 20 + r;
                      return v;
                  });
    t.orders = {{1, "NAME", "NAME", 0, nullptr}};
    return t;
}

using Script = std::function<std::optional<Bytes>(const kelsrv::Request&)>;

class TableTest : public ConnectedTest {
protected:
    void SetUp() override
    {
        ConnectedTest::SetUp();
        rt::db::resetDb();
        rt::resetModules();
        rt::registerRuntimeModules();
        rt::registerModule(kel::RuzivareModule());
        ASSERT_EQ(rt::db::registerDriver("KELNTX"), rt::db::kSuccess);
        ASSERT_EQ(rt::db::registerDriver("KELCDX"), rt::db::kSuccess);
        auto& st = kel::Session();
        std::copy_n(".DBF", 5, st.defaultTableExt.begin());
        st.maxColumns = 255;
        rt::db::setNetErr(false);
    }
    void TearDown() override
    {
        script_ = nullptr;  // it may hold the test body's locals, which are gone
        rt::db::closeAllAreas();
        StopPeer();
        rt::db::resetDb();
        ConnectedTest::TearDown();
    }

    // Starts the peer with these tables.
    void Serve(std::vector<kelsrv::Table> tables)
    {
        catalogue_ = std::make_unique<kelsrv::Catalogue>(std::move(tables));
        session_ = std::make_unique<kelsrv::TableSession>(*catalogue_);
        stop_ = false;
        thread_ = std::thread([this] { Run(); });
    }
    void StopPeer()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        session_.reset();
    }

    std::vector<Bytes> Requests()
    {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    size_t RequestCount()
    {
        std::lock_guard lock(mutex_);
        return requests_.size();
    }
    static uint16_t Word(const Bytes& f, size_t at) { return uint16_t(f[at] | (f[at + 1] << 8)); }
    // The stand-in server's own answer to a table request (for a script that alters it).
    Bytes ServerAnswer(const kelsrv::Request& rq) { return kelsrv::AnswerTableRequest(*session_, rq); }

    bool Use(const char* driver, const char* path, bool shared = true, const char* alias = "")
    {
        return rt::db::useArea(true, driver, path, alias, shared, false);
    }
    kel::ClientArea* Current() { return kel::AsClient(rt::db::currentArea()); }
    // NAMES on KELNTX with NAME as the controlling order.
    void UseNames(bool shared = true)
    {
        Serve({Names()});
        ASSERT_TRUE(Use("KELNTX", "NAMES", shared));
        std::vector<rt::Item> args{rt::Item::text("NAME")};
        rt::callByName("ORDLISTADD", args);
        ASSERT_EQ(Current()->focusOrder, 0);
    }

    rt::Item FieldGet(uint16_t n)
    {
        rt::Item v;
        rt::db::Area* a = rt::db::currentArea();
        EXPECT_EQ(a->table->getValue(a, n, &v), 0);
        return v;
    }
    void SkipBy(int32_t n)
    {
        rt::db::Area* a = rt::db::currentArea();
        a->table->skip(a, n);
    }

    Script script_;
    std::unique_ptr<kelsrv::Catalogue> catalogue_;  // what another client's session would reach

private:
    void Run()
    {
        while (!stop_) {
            if (!peer::Readable(peerFd_, 20))
                continue;
            auto frame = peer::ReadFrame(peerFd_, 2000);
            if (!frame)
                return;
            kelsrv::Request rq{kel::DecodeRequestHeader(frame->data()), *frame, 1};
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(*frame);
            }
            std::optional<Bytes> answer = script_ ? script_(rq) : std::nullopt;
            if (!answer)
                answer = kelsrv::IsTableRequest(rq.header.requestCode)
                             ? kelsrv::AnswerTableRequest(*session_, rq)
                             : AnswerFrame(0x0001, {}, 0, rq.header.requestCode);
            kel::WriteFrameLength(answer->data(), uint16_t(answer->size()), kel::LengthOrder::Wire);
            if (!peer::Write(peerFd_, *answer))
                return;
        }
    }

    std::unique_ptr<kelsrv::TableSession> session_;
    std::thread thread_;
    std::atomic<bool> stop_{true};
    std::mutex mutex_;
    std::vector<Bytes> requests_;
};

}  // namespace clienttest
