// A client on both drivers logged in to an in-process stand-in server on 127.0.0.1 that
// holds the test's tables; errors are collected instead of ending the test.
#pragma once

#include "client/drivers/ruzivare.h"
#include "client/session/disconnect.h"
#include "client/session/session_state.h"
#include "client/startup/client_module.h"
#include "client/timer/timer.h"
#include "client/transport/comm_buffers.h"
#include "client/transport/net.h"
#include "platform/runtime/db/areas.h"
#include "platform/runtime/error.h"
#include "platform/runtime/set.h"
#include "platform/runtime/stdfuncs.h"
#include "platform/runtime/symbols.h"
#include "platform/win32/sync.h"
#include "server/server.h"
#include "tests/e2e/hex_port.h"
#include "tests/win32/watchdog.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace e2e {

// <name>: one int32 column N holding the record number.
inline kelsrv::Table Numbers(const std::string& name, int records)
{
    kelsrv::Table t;
    t.name = name;
    t.columns = {{"N", kel::ColumnType::Int32, 9, 0, {}}};
    for (int r = 1; r <= records; ++r) {
        kelsrv::Record rec;
        rec.values.resize(1);
        rec.values[0].integer = r;
        t.records.push_back(std::move(rec));
    }
    return t;
}

// SRV: the server refused the request.
constexpr uint16_t kServerError = 1401;

// A server that meets the nth request of `code` (0: every one) with `fault`.
inline kelsrv::ServerConfig Faulty(kelsrv::Fault fault, uint16_t code, unsigned nth = 0)
{
    kelsrv::ServerConfig config;
    config.fault = fault;
    config.faultCode = code;
    config.faultNth = nth;
    return config;
}

// The parameter of a test run on both drivers under several answers of the error handler.
struct DriverAnswer {
    const char* driver;
    uint16_t answer;  // what the error handler answers
};

inline const char* AnswerName(uint16_t answer)
{
    return answer == rt::kAnswerDefault ? "Default" : answer == rt::kAnswerRetry ? "Retry" : "Break";
}

inline std::ostream& operator<<(std::ostream& os, const DriverAnswer& r)
{
    return os << r.driver << " " << AnswerName(r.answer);
}

// A run's name: the driver and the answer, KELNTXDefault and the like.
inline std::string DriverAnswerName(const ::testing::TestParamInfo<DriverAnswer>& info)
{
    return std::string(info.param.driver) + AnswerName(info.param.answer);
}

inline rt::Item Call(const char* name, std::vector<rt::Item> args = {})
{
    rt::Function fn = rt::findFunction(name);
    EXPECT_NE(fn, nullptr) << name;
    return fn ? rt::call(fn, args) : rt::Item();
}

class ServerTablesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        rt::resetModules();
        rt::db::resetDb();
        rt::registerRuntimeModules();
        rt::registerModule(kel::ClientModule());
        rt::registerModule(kel::RuzivareModule());
        kel::Session() = kel::SessionState{};
        rt::setErrorHandler([this](rt::ErrorObject& e) {
            errors_.push_back(e);
            if (errorAnswer_ == rt::kAnswerDefault)  // granted whatever the error allows
                e.flags |= rt::kErrCanDefault;
            return errorAnswer_;
        });
        Call("KELPREINIT");
        Call("KELINITIAL");
        Call("RDDREGISTER", {rt::Item::text("KELNTX"), rt::Item::integer(1)});
        Call("RDDREGISTER", {rt::Item::text("KELCDX"), rt::Item::integer(1)});
    }
    void TearDown() override
    {
        EndSession();
        kel::TimerStop();
        kel::NetClose();
        kel::NetCleanup();
        kel::FreeCommBuffers();
        w32::CloseHandle(kel::Session().timer.tickMutex);  // lives as long as the process otherwise
        kel::Session() = kel::SessionState{};
        rt::db::resetDb();
        rt::setErrorHandler({});
        rt::resetSets();
        rt::resetModules();
    }
    // Starts the server with `tables` and logs in, scrambled when the seed is not 0.
    void Start(uint32_t scrambleSeed, std::vector<kelsrv::Table> tables)
    {
        kelsrv::ServerConfig config;
        config.scrambleSeed = scrambleSeed;
        config.tables = std::move(tables);
        StartWith(std::move(config));
    }
    // Starts the server configured so (on a free port) and logs in.
    void StartWith(kelsrv::ServerConfig config)
    {
        config.port = 0;
        server_ = std::make_unique<kelsrv::Server>(std::move(config));
        std::string error;
        ASSERT_TRUE(server_->Start(error)) << error;
        LogIn();
    }
    // Logs in to the running server.
    void LogIn()
    {
        rt::Item r =
            Call("KELLOGIN", {rt::Item::text(""), rt::Item::text("127.0.0.1"), rt::Item::text(Hex(server_->Port())),
                              rt::Item::text("ANNA"), rt::Item::text("pw"), rt::Item::text("DS")});
        ASSERT_EQ(r.asLong(), 0);
    }

    // Closes the areas, logs out and stops the server, so that the test may start another.
    void EndSession()
    {
        rt::db::closeAllAreas();
        kel::Disconnect(false);
        server_.reset();
    }

    static int Recno() { return int(Call("RECNO").asLong()); }
    static bool Eof() { return Call("EOF").asLogical(); }
    static bool Seek(rt::Item key, bool soft = false, bool last = false)
    {
        return Call("DBSEEK", {std::move(key), rt::Item::logical(soft), rt::Item::logical(last)}).asLogical();
    }
    // The record numbers from the top to the end, at most 20.
    static std::vector<int> Forward()
    {
        std::vector<int> out;
        for (Call("DBGOTOP"); !Eof() && out.size() < 20; Call("DBSKIP", {rt::Item::integer(1)}))
            out.push_back(Recno());
        return out;
    }
    void ExpectNoErrors() { EXPECT_TRUE(errors_.empty()) << (errors_.empty() ? "" : errors_[0].description); }

    std::unique_ptr<kelsrv::Server> server_;
    std::vector<rt::ErrorObject> errors_;
    uint16_t errorAnswer_ = rt::kAnswerBreak;  // what the error handler answers
    Watchdog watchdog_{std::chrono::seconds(60)};
};

}  // namespace e2e
