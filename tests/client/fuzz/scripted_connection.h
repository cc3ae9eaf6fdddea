// The connection of the loopback fuzz targets: the client's session connected to a peer that
// answers each request with the next of the script's frames and closes its side after the
// last (or after a frame cut short, whose rest the client would wait for). The area counts
// as busy while the connection stands, so that a lost connection leaves it open.
#pragma once

#include "client/drivers/client_area.h"
#include "client/session/session_state.h"
#include "client/transport/net.h"
#include "tests/support/peer.h"

#include <cstdio>
#include <cstdlib>
#include <span>
#include <thread>

class ScriptedConnection {
public:
    ScriptedConnection(peer::Listener& listener, std::span<const peer::Bytes> answers, kel::ClientArea* area)
        : area_(area)
    {
        if (kel::NetConnect(1, "127.0.0.1", listener.port()) != 0 || (fd_ = listener.Accept()) < 0) {
            std::fprintf(stderr, "scripted connection: not connected\n");
            std::abort();
        }
        server_ = std::thread([fd = fd_, answers] {
            for (const peer::Bytes& f : answers) {
                if (!peer::ReadFrame(fd))
                    return;
                peer::Write(fd, f);
                if (f.size() < 2)
                    break;
            }
            peer::ShutdownWrite(fd);
        });
        kel::Session().connected = 1;
        Slot() = area;
        ++area->methodDepth;
    }
    ~ScriptedConnection()
    {
        --area_->methodDepth;
        kel::NetClose();
        server_.join();
        kel::Session().connected = 0;
        Slot() = nullptr;
        peer::Close(fd_);
    }
    ScriptedConnection(const ScriptedConnection&) = delete;
    ScriptedConnection& operator=(const ScriptedConnection&) = delete;

private:
    kel::ClientArea*& Slot() { return kel::Session().areaTable[size_t(area_->area.areaNo - 1)]; }

    kel::ClientArea* area_;
    int fd_ = -1;
    std::thread server_;
};
