// The stand-in server: listens on 127.0.0.1 and serves each connection on its own thread.
#pragma once
#include "server/config.h"
#include "wire/hello.h"
#include "wire/login.h"
#include "wire/scramble.h"

#include <memory>
#include <string>
#include <vector>

namespace kelsrv {

// What a hello carried, as the server read it.
struct SeenHello {
    uint16_t clientId = 0;
    uint16_t tick = 0;
    std::string userName;
    std::string password;
    std::array<uint8_t, kel::kAppPasswordWidth + 1> appField{};
    kel::DateStampBytes date{};
    std::optional<kel::AddressBlock> addressBlock;
};

// What the server saw, for tests.
struct Observations {
    std::vector<SeenHello> hellos;
    std::vector<kel::LoginFields> logins;
    std::vector<uint16_t> deletedModes;
    std::vector<uint16_t> logoutClientIds;
    unsigned keepAlives = 0;
    unsigned acks = 0;  // acknowledgements outside a long answer
};

struct ServerContext;

class Server {
public:
    explicit Server(ServerConfig config);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds, listens, writes the port file and starts accepting; false with a reason on failure.
    bool Start(std::string& error);
    uint16_t Port() const;
    // Stops accepting, ends every connection and joins its thread.
    void Stop();
    Observations Seen() const;

private:
    std::unique_ptr<ServerContext> ctx_;
};

}  // namespace kelsrv
