// The stand-in server: listens on 127.0.0.1 and serves each connection on its own thread.
#pragma once
#include "server/config.h"
#include "wire/hello.h"
#include "wire/login.h"
#include "wire/scramble.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelsrv {

// XOR with a password mask: masks a clear password and unmasks a masked one.
std::string ApplyPasswordMask(std::string_view text, const kel::PasswordMask& mask = kDefaultPasswordMask);

// What a hello carried, as the server read it; its passwords are kept XOR the configured mask.
struct SeenHello {
    uint16_t clientId = 0;
    uint16_t tick = 0;
    std::string userName;
    std::string maskedPassword;
    std::array<uint8_t, kel::kAppPasswordWidth + 1> maskedAppField{};
    kel::DateStampBytes date{};
    std::optional<kel::AddressBlock> addressBlock;
};

// What a log-in carried; the password as it came, masked.
struct SeenLogin {
    std::string userName;
    std::string maskedPassword;
    std::string dataSource;
};

// What the server saw, for tests: of each list only the latest kSeenLimit entries.
constexpr size_t kSeenLimit = 64;

struct Observations {
    std::vector<SeenHello> hellos;
    std::vector<SeenLogin> logins;
    std::vector<uint16_t> deletedModes;
    std::vector<uint16_t> logoutClientIds;
    unsigned keepAlives = 0;
    unsigned acks = 0;  // acknowledgements outside a long answer

    template <class T>
    static void Keep(std::vector<T>& list, T item)
    {
        if (list.size() >= kSeenLimit)
            list.erase(list.begin());
        list.push_back(std::move(item));
    }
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
    // A copy of a stored table as it stands now; none when there is no such table.
    std::optional<Table> Stored(std::string_view owner, std::string_view name) const;

private:
    std::unique_ptr<ServerContext> ctx_;
};

}  // namespace kelsrv
