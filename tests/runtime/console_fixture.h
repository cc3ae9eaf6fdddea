// A console attached to two pipes: keys are written into one, the console's
// output is read from the other. Neither end is a terminal.
#pragma once

#include "platform/runtime/console/terminal.h"
#include "platform/runtime/set.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <string_view>
#include <unistd.h>

class PipeConsole : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(::pipe(in_), 0);
        ASSERT_EQ(::pipe(out_), 0);
        ::fcntl(out_[0], F_SETFL, O_NONBLOCK);
        rt::resetSets();
        rt::consoleAttach(in_[0], out_[1]);
    }
    void TearDown() override
    {
        for (int fd : {in_[0], in_[1], out_[0], out_[1]})
            if (fd >= 0)
                ::close(fd);
    }
    // Feeds the keys, then ends the input.
    void keys(std::string_view k)
    {
        ASSERT_EQ(::write(in_[1], k.data(), k.size()), static_cast<ssize_t>(k.size()));
        ::close(in_[1]);
        in_[1] = -1;
    }
    std::string output()
    {
        std::string s;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(out_[0], buf, sizeof buf)) > 0)
            s.append(buf, static_cast<size_t>(n));
        return s;
    }

    int in_[2] = {-1, -1};
    int out_[2] = {-1, -1};
};
