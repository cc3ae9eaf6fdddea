// The ground of a test that runs a program as a child process: a fresh directory, the
// program's working directory, and an in-process kelsrv on a free port of 127.0.0.1; both
// go at the end of the test.
#pragma once

#include "child.h"
#include "hex_port.h"
#include "server/server.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

class ProgramServerTest : public testing::Test {
protected:
    void SetUp() override
    {
        dir_ = MakeTempDir();
        ASSERT_FALSE(dir_.empty());
        StartServer(Prepare());
    }
    void TearDown() override
    {
        if (server_)
            server_->Stop();
        RemoveTree(dir_);
    }

    // Runs once dir_ exists, before the server starts: fills the directory as the test
    // wants it and gives the server's settings (its port is set after).
    virtual kelsrv::ServerConfig Prepare() { return {}; }

    // Stops the server that runs and starts one configured so, on a free port.
    void StartServer(kelsrv::ServerConfig config)
    {
        if (server_)
            server_->Stop();
        config.port = 0;
        server_ = std::make_unique<kelsrv::Server>(std::move(config));
        std::string error;
        ASSERT_TRUE(server_->Start(error)) << error;
    }

    std::string dir_;
    std::unique_ptr<kelsrv::Server> server_;
};
