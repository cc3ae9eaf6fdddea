// Configuration of the stand-in server: one plain record, filled from the command line
// or directly by tests.
#pragma once
#include "server/store/table.h"
#include "wire/frame.h"
#include "wire/hello.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kelsrv {

using Bytes = std::vector<uint8_t>;

constexpr kel::PasswordMask kDefaultPasswordMask{0x5C, 0x1F, 0xA3, 0x77, 0x09, 0xE2, 0x4B, 0xD0, 0x36, 0x8E, 0x61,
                                                 0xF5, 0x12, 0xC9, 0x7A, 0x2D, 0xB4, 0x58, 0x03, 0xEE, 0x91, 0x46,
                                                 0x6B, 0xD7, 0x25, 0x88, 0x3F, 0xC1, 0x0A, 0x74, 0x9D, 0xE8};

// What the server does to the answers that a fault applies to.
enum class Fault {
    None,
    CloseMidFrame,   // send the first half of the answer, then close
    ResetMidFrame,   // send the first half of the answer, then reset the connection
    FirstByteAlone,  // send the first byte, pause, then the rest
    HeaderOnly,      // send the answer's 16-byte header alone, its flags kept
    BareHeader,      // send a 16-byte header with faultFlags in place of the answer
    ServerError,     // send a server error answer in place of the answer
    Refuse,          // answer with a server error without performing the request
};

constexpr const char* kFaultErrorText = "Refused by the server's fault";

// A request as the server sees it: the header and the whole frame in clear.
struct Request {
    kel::RequestHeader header;
    Bytes frame;
    uint32_t connection = 0;  // 1 for the first connection the server accepted
};

// Gives the answer frame for a request (its length bytes are written by the server);
// an empty answer closes the connection without one.
using Handler = std::function<Bytes(const Request&)>;

struct ServerConfig {
    uint16_t port = 6600;         // 0: pick a free port
    std::string portFile;         // written with the port as decimal text once listening
    std::string logPath;          // frame log; empty: none
    size_t maxConnections = 100;  // connections served at once; the log-in of a further one is refused
    // A connection that sends nothing, not even a keep-alive, for this long is ended as if
    // it had closed; 0: never. A few of the client's keep-alive periods (40 s).
    uint32_t idleLimitMs = 150000;
    std::string dataPath;       // seed file of the tables; empty: none
    std::vector<Table> tables;  // the tables the server starts with

    // Hello answer.
    std::array<uint8_t, 4> version{4, 3, 3, 0};  // major, minor, sub, fourth
    uint16_t platform = 2;
    uint32_t scrambleSeed = 0;  // 0: frames after the hello travel plain
    uint16_t firstClientId = 1;
    uint16_t helloRefusal = 0;     // 0: accept; else the refusal code (6, 75, 76, 500 ...)
    std::string helloRefusalText;  // sent with refusal 500
    kel::PasswordMask passwordMask = kDefaultPasswordMask;

    // Log-in answer.
    uint16_t loginRefusal = 0;  // 0: accept; 20 or 8 carry the number and text below
    uint16_t loginErrorNumber = 0;
    std::string loginErrorText;
    uint32_t sessionId = 1;
    uint16_t dbKind = 1;
    uint16_t maxColumns = 255;
    std::string dbUser = "KELVARAN";
    std::string loginText1;
    std::string loginText2;

    // Faults and long answers.
    Fault fault = Fault::None;
    uint16_t faultCode = 0;          // request code the fault applies to; 0: every answer
    unsigned faultNth = 0;           // 0: every answer of faultCode; else only the Nth (from 1)
    uint16_t faultFlags = 0;         // response flags of the bare header (Fault::BareHeader)
    unsigned firstByteDelayMs = 50;  // pause after the first byte (Fault::FirstByteAlone)
    bool waitForAcks = true;         // long answers go in 8192-byte pieces, each acknowledged

    // Scripted answers: a handler, else the next canned answer, else the built-in answer.
    std::map<uint16_t, Handler> handlers;
    std::map<uint16_t, std::deque<Bytes>> canned;
};

}  // namespace kelsrv
