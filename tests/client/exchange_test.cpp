/*
 * Tests the client's request and answer exchange, with the peer functions playing the server on
 * peerFd_. ExecCmd sends the request built in sendBuf, reads the answer into recvBuf and judges
 * it; errors raised on the way are collected in errors_. Covered are the frame layout and byte
 * order, the connection check, acknowledgements during long answers, broken answers and failed
 * sends that drop the connection, how ChkRspErr reads the answer flags, requests the error handler
 * sends during a refusal, scrambled frames checked against a reference table, and the allocation,
 * growth and wiping of the communication buffers.
 */
#include "client_fixture.h"
#include "mt_reference.h"
#include "release_scan.h"

#include "client/exchange/exec_cmd.h"
#include "wire/byte_order.h"
#include "wire/codes.h"
#include "wire/errors.h"

#include <cstring>
#include <thread>

using namespace clienttest;
using kel::Session;

namespace {

// Request: code, client id, area index, flags, param1-3.
Bytes RequestFrame(uint16_t code, uint16_t clientId, uint16_t area, uint16_t flags, uint16_t p1, uint16_t p2,
                   uint16_t p3, const Bytes& payload = {})
{
    // The payload follows the header at byte 16, the same offset BuildRequest copies it to in
    // sendBuf.
    return HeaderFrame({code, clientId, area, flags, p1, p2, p3}, payload);
}

Bytes Pattern(size_t n, uint8_t seed)
{
    // Byte i is seed + 7*i modulo 256, so seed 1 gives 1, 8, 15, ...; different seeds keep request
    // and answer bytes apart.
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(seed + i * 7);
    return b;
}

Bytes SendBufHead(size_t n) { return Bytes(Session().comm.sendBuf.get(), Session().comm.sendBuf.get() + n); }
Bytes RecvBufHead(size_t n) { return Bytes(Session().comm.recvBuf.get(), Session().comm.recvBuf.get() + n); }

// The answer as the client leaves it in recvBuf: length little-endian.
Bytes HostOrder(Bytes f)
{
    // Only the first two bytes, the length, are swapped; the header words after it are compared as
    // they came.
    std::swap(f[0], f[1]);
    return f;
}

void BuildRequest(uint16_t flags, const Bytes& payload)
{
    // Sets the flags and the parameters 1, 2, 3 that every expected frame here carries; ExecCmd
    // fills in the code, client id and area.
    kel::PutRequestArgs(flags, 1, 2, 3);
    std::copy(payload.begin(), payload.end(), Session().comm.sendBuf.get() + 16);
}

// One NET 1301 error at error severity, and the session fully dropped: not connected, no client id
// and no socket.
void ExpectConnectionLost(const std::vector<rt::ErrorObject>& errors, const char* description, const char* operation)
{
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].subsystem, "NET");
    EXPECT_EQ(errors[0].subCode, 1301);
    EXPECT_EQ(errors[0].genCode, 0);
    EXPECT_EQ(errors[0].flags, 0);
    EXPECT_EQ(errors[0].severity, rt::kSevError);
    EXPECT_EQ(errors[0].description, description);
    EXPECT_EQ(errors[0].operation, operation);
    EXPECT_EQ(Session().connected, 0);
    EXPECT_EQ(Session().clientId, kel::kNoClient);
    EXPECT_EQ(Session().transport.serverSocket, w32::INVALID_SOCKET);
}

TEST_F(ConnectedTest, RequestGoesOutAsBuiltAndTheFlagsWordReadsZeroAfterwards)
{
    const Bytes payload{0xAA, 0xBB, 0xCC, 0xDD};
    const Bytes answer = AnswerFrame(0x0001, {1, 2, 3});
    ASSERT_TRUE(peer::Write(peerFd_, answer));
    BuildRequest(0x0123, payload);
    // Area 4 and length 20, the 16 header bytes plus the 4 payload bytes; the code goes out as 13.
    EXPECT_EQ(kel::ExecCmd(kel::REQ_REC_COUNT, 4, 20), 0);
    EXPECT_EQ(peer::ReadFrame(peerFd_), RequestFrame(13, 7, 4, 0x0123, 1, 2, 3, payload));
    // The frame went out with flags 0x0123, but afterwards the flags word in sendBuf reads 0.
    EXPECT_EQ(SendBufHead(20), RequestFrame(13, 7, 4, 0, 1, 2, 3, payload));
    EXPECT_EQ(RecvBufHead(answer.size()), HostOrder(answer));
    EXPECT_TRUE(errors_.empty());
}

// While not connected the four other codes return kNotConnected, write nothing and raise no error;
// login still goes out, with area -1 sent as 0xFFFF.
TEST_F(ConnectedTest, WithoutAConnectionOnlyHelloAndLoginGoOut)
{
    Session().connected = 0;
    BuildRequest(0, {});
    for (uint16_t code : {kel::REQ_LOGOUT, kel::REQ_GO_TOP, kel::REQ_SET_DELETED, kel::REQ_SCOPE_ITEMS})
        EXPECT_EQ(kel::ExecCmd(code, -1, 16), kel::kNotConnected) << code;
    EXPECT_FALSE(peer::Readable(peerFd_, 100));
    EXPECT_TRUE(errors_.empty());

    ASSERT_TRUE(peer::Write(peerFd_, AnswerFrame(0x0001)));
    EXPECT_EQ(kel::ExecCmd(kel::REQ_LOGIN, -1, 16), 0);
    EXPECT_EQ(peer::ReadFrame(peerFd_), RequestFrame(1, 7, 0xFFFF, 0, 1, 2, 3));
}

// The peer sends the answer in 8192-byte pieces and waits for the acknowledgement
// between two pieces, so the client's count stands exactly at each multiple of 8192.
TEST_F(ConnectedTest, AcknowledgementsWhileALongAnswerArrives)
{
    struct Case {
        size_t length;
        int acks;
    };
    // 8192 bytes fit in one piece and need no acknowledgement, 8193 and 16384 need two pieces and
    // one, 20000 needs three and two; ascending lengths let the capacity be checked exactly as it
    // grows.
    for (Case c : {Case{8192, 0}, Case{8193, 1}, Case{16384, 1}, Case{20000, 2}}) {  // buffers only grow
        SCOPED_TRACE(c.length);
        Reconnect();
        // The payload is 16 bytes short of c.length, so the whole frame is exactly c.length bytes.
        const Bytes answer = AnswerFrame(0x0001, Pattern(c.length - 16, uint8_t(c.length)));
        int acks = 0;
        bool acksWellFormed = true;
        std::thread server([&] {
            if (!peer::ReadFrame(peerFd_))
                return;
            for (size_t at = 0; at < answer.size(); at += 8192) {
                size_t end = std::min(answer.size(), at + 8192);
                peer::Write(peerFd_, Bytes(answer.begin() + long(at), answer.begin() + long(end)));
                if (end < answer.size()) {
                    auto ack = peer::ReadExactly(peerFd_, 4, 3000);
                    // An acknowledgement is a bare 4-byte frame: a big-endian length of 4 and a
                    // zero word.
                    acksWellFormed = acksWellFormed && ack == Bytes{0x00, 0x04, 0x00, 0x00};
                    ++acks;
                }
            }
            // Any byte after the last piece counts as one more acknowledgement and so fails the
            // count.
            if (peer::Readable(peerFd_, 150))
                ++acks;  // nothing may follow the last piece
        });
        BuildRequest(0, Pattern(20, 1));
        // Code 32 with a 20-byte payload, length 36.
        EXPECT_EQ(kel::ExecCmd(kel::REQ_READ_MEMO, 2, 36), 0);
        server.join();
        EXPECT_EQ(acks, c.acks);
        EXPECT_TRUE(acksWellFormed);
        EXPECT_EQ(Session().comm.commCapacity, std::max<size_t>(c.length, 8192));
        EXPECT_EQ(RecvBufHead(answer.size()), HostOrder(answer));
        EXPECT_EQ(SendBufHead(36), RequestFrame(32, 7, 2, 0, 1, 2, 3, Pattern(20, 1)));
    }
}

// Each script is what the peer does after reading the request.
TEST_F(ConnectedTest, BadOrBrokenAnswersAreFailedReceives)
{
    struct Case {
        const char* name;
        std::vector<Bytes> pieces;  // written with a pause between them
        bool reset;
        bool works;
    };
    // A complete frame with four bytes more behind it.
    Bytes extra = AnswerFrame(0x0001);
    extra.insert(extra.end(), {0xFF, 0xFF, 0xFF, 0xFF});
    const Bytes full = AnswerFrame(0x0001, Pattern(84, 3));
    // The 100-byte frame is cut after 50 bytes for the close and reset cases; only the last case,
    // a first byte alone followed later by the rest, must be read to the end and succeed.
    const Case cases[] = {
        {"shorter than its header", {{0x00, 0x0A, 1, 0, 0, 0, 0, 0, 1, 0}}, false, false},
        {"length of 2", {{0x00, 0x02}}, false, false},
        {"more than the frame", {extra}, false, false},
        {"closed mid-frame", {Bytes(full.begin(), full.begin() + 50)}, false, false},
        {"reset mid-frame", {Bytes(full.begin(), full.begin() + 50)}, true, false},
        {"first byte alone, then closed", {{0x00}}, false, false},
        {"nothing, then closed", {}, false, false},
        {"first byte alone, then the rest", {{full[0]}, Bytes(full.begin() + 1, full.end())}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reconnect();
        errors_.clear();
        std::thread server([&] {
            if (!peer::ReadFrame(peerFd_))
                return;
            for (const Bytes& p : c.pieces) {
                peer::Write(peerFd_, p);
                std::this_thread::sleep_for(std::chrono::milliseconds(40));
            }
            if (c.works)
                return;
            c.reset ? peer::Reset(peerFd_) : peer::Close(peerFd_);
            peerFd_ = -1;
        });
        BuildRequest(0, {});
        const uint16_t r = kel::ExecCmd(kel::REQ_REC_COUNT, -1, 16);
        server.join();
        if (c.works) {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(RecvBufHead(full.size()), HostOrder(full));
            continue;
        }
        // A failed receive returns kAnswerBreak and drops the connection, so the next ExecCmd is
        // refused with kNotConnected without going out.
        EXPECT_EQ(r, rt::kAnswerBreak);
        ExpectConnectionLost(errors_, "Network connection lost  (Receive) ", "ExecCmd");
        EXPECT_EQ(kel::ExecCmd(kel::REQ_REC_COUNT, -1, 16), kel::kNotConnected);
    }
}

TEST_F(ConnectedTest, FailedSendLosesTheConnection)
{
    const w32::SOCKET real = Session().transport.serverSocket;
    // Each send fails here, which must be treated like a lost connection.
    Session().transport.serverSocket = real + 1000;  // no such socket: every send fails
    BuildRequest(0, {});
    EXPECT_EQ(kel::ExecCmd(kel::REQ_REC_COUNT, -1, 16), rt::kAnswerBreak);
    ExpectConnectionLost(errors_, "Network connection lost  (Send) ", "ExecCmd");
    Session().transport.serverSocket = real;
}

TEST_F(ConnectedTest, JudgingTheAnswerFlags)
{
    struct Case {
        uint16_t flags;
        Bytes payload;
        bool success;
        const char* subsystem;
        const char* description;
        bool staysConnected;
    };
    const std::string longText(300, 'x');
    // 0x0001 marks success whatever else is set; 0x0002 means the payload is server text, cut to
    // 250 characters and put in parentheses, with an empty text giving "Server Error" alone;
    // 0x8000 drops the connection and reports NET 1301 instead of SRV 1401.
    const Case cases[] = {
        {0x0001, {}, true, "", "", true},
        {0x8001, {}, true, "", "", true},
        {0x0003, TextBytes("ignored"), true, "", "", true},
        {0x0000, {}, false, "SRV", "Server Error (Unknown) ", true},
        {0x0002, TextBytes("no such table"), false, "SRV", "Server Error (no such table) ", true},
        {0x0002, TextBytes(longText), false, "SRV", "", true},
        {0x0002, TextBytes("abc", false), false, "SRV", "Server Error (abc) ", true},
        {0x0002, TextBytes(""), false, "SRV", "Server Error", true},
        {0x8000, {}, false, "NET", "Network connection lost ", false},
        {0x8002, TextBytes("server shut down"), false, "NET", "Network connection lost  (server shut down) ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.flags << " " << c.description);
        Session().connected = 1;
        errors_.clear();
        // The 'Z' fill must never reach the reported text, as for the "abc" payload built with
        // TextBytes(..., false).
        std::memset(Session().comm.recvBuf.get(), 'Z', 1024);  // stale bytes after the frame
        Bytes answer = HostOrder(AnswerFrame(c.flags, c.payload));
        std::memcpy(Session().comm.recvBuf.get(), answer.data(), answer.size());
        const uint16_t r = kel::ChkRspErr(nullptr);
        EXPECT_EQ(Session().connected, c.staysConnected ? 1 : 0);
        if (c.success) {
            EXPECT_EQ(r, 0);
            EXPECT_TRUE(errors_.empty());
            continue;
        }
        EXPECT_EQ(r, rt::kAnswerBreak);
        ASSERT_EQ(errors_.size(), 1u);
        EXPECT_EQ(errors_[0].subsystem, c.subsystem);
        EXPECT_EQ(errors_[0].subCode, std::string(c.subsystem) == "NET" ? 1301 : 1401);
        EXPECT_EQ(errors_[0].operation, "ChkRspErr");
        EXPECT_EQ(errors_[0].flags, 0);
        if (*c.description)
            EXPECT_EQ(errors_[0].description, c.description);
        else
            EXPECT_EQ(errors_[0].description, "Server Error (" + longText.substr(0, 250) + ") ");
    }
}

// The error handler sends a request of its own, which the server performs, and then answers
// default or retry: the refused request is judged on its own answer, never on the handler's.
TEST_F(ConnectedTest, ARefusalIsJudgedOnItsOwnAnswerWhateverTheHandlerSends)
{
    const Bytes refusal = AnswerFrame(0x0002, TextBytes("refused"));
    // Success with two more flag bits and four payload bytes; the refused exchange must show none
    // of them.
    const Bytes handlers = AnswerFrame(0x0001 | 0x0100 | 0x0010, {9, 0, 0, 0});
    const Bytes sent = RequestFrame(kel::REQ_APPEND, 7, 0xFFFF, 0x0005, 1, 2, 3, Pattern(4, 1));
    const Bytes own = RequestFrame(kel::REQ_REC_COUNT, 7, 0xFFFF, 0, 1, 2, 3);
    // With default the refusal stands after the handler's own exchange; with retry the frame is
    // sent again as first built, flags 0x0005 included, is refused again, and the second handler
    // call answers kAnswerBreak.
    for (const uint16_t answer : {rt::kAnswerDefault, rt::kAnswerRetry}) {
        SCOPED_TRACE(answer);
        errors_.clear();
        rt::setErrorHandler([&](rt::ErrorObject& e) {
            errors_.push_back(e);
            if (errors_.size() > 1)
                return rt::kAnswerBreak;
            BuildRequest(0, {});
            EXPECT_EQ(kel::ExecCmd(kel::REQ_REC_COUNT, -1, 16), 0);  // the handler's own request
            e.flags |= rt::kErrCanDefault | rt::kErrCanRetry;
            return answer;
        });
        // Each answer once its request came: the refusal, the handler's own, and after a
        // retry the frame as first sent, refused again.
        std::vector<std::pair<Bytes, Bytes>> script = {{sent, refusal}, {own, handlers}};
        if (answer == rt::kAnswerRetry)
            script.emplace_back(sent, refusal);
        std::thread server([&] {
            for (const auto& [request, reply] : script) {
                EXPECT_EQ(peer::ReadFrame(peerFd_), request);
                peer::Write(peerFd_, reply);
            }
        });
        BuildRequest(0x0005, Pattern(4, 1));
        const kel::Exchanged e = kel::Exchange(kel::REQ_APPEND, -1, 20);
        server.join();
        EXPECT_EQ(e.outcome, kel::Outcome::Refused);
        EXPECT_EQ(e.answer, HostOrder(refusal));
        EXPECT_FALSE(e.Has(0x0100));
        // The last answer the handler gave: kAnswerBreak on the second call after a retry.
        EXPECT_EQ(e.handlerAnswer, answer == rt::kAnswerRetry ? rt::kAnswerBreak : rt::kAnswerDefault);
        EXPECT_NE(e.result, 0);
        EXPECT_EQ(errors_.size(), answer == rt::kAnswerRetry ? 2u : 1u);
    }
}

// An area index past the AreaTable is no area: the server's refusal is raised without one.
TEST_F(ConnectedTest, AreaIndexBeyondTheTableMeansNoArea)
{
    // Both indexes go out unchanged in the frame, and the SRV error is raised with no area
    // attached.
    for (int16_t area : {int16_t(1024), int16_t(30000)}) {
        SCOPED_TRACE(area);
        errors_.clear();
        ASSERT_TRUE(peer::Write(peerFd_, AnswerFrame(0x0000)));
        BuildRequest(0, {});
        EXPECT_EQ(kel::ExecCmd(kel::REQ_REC_COUNT, area, 16), rt::kAnswerBreak);
        EXPECT_EQ(peer::ReadFrame(peerFd_), RequestFrame(13, 7, uint16_t(area), 0, 1, 2, 3));
        ASSERT_EQ(errors_.size(), 1u);
        EXPECT_EQ(errors_[0].subsystem, "SRV");
        EXPECT_EQ(errors_[0].description, "Server Error (Unknown) ");
    }
}

TEST_F(ConnectedTest, ScrambledExchangeFollowsTheReferenceTable)
{
    // A fixed seed, so ReferenceTable built from the same seed matches the session's scrambling.
    const uint32_t seed = 0x2F6A91C3;
    Session().scramble.sessionSeed = seed;
    ASSERT_EQ(kel::InitSessionScramble(Session().scramble), 0);
    const auto table = kel::test::ReferenceTable(seed);

    const Bytes answer = AnswerFrame(0x0001, Pattern(400, 9));
    Bytes onWire = answer;
    ReferenceScrambleFrame(table, onWire);
    ASSERT_TRUE(peer::Write(peerFd_, onWire));

    const Bytes payload = Pattern(300, 5);
    BuildRequest(0x0040, payload);
    // Code 29 with a 300-byte payload, length 316.
    EXPECT_EQ(kel::ExecCmd(kel::REQ_SET_FILTER, 0, uint16_t(16 + payload.size())), 0);
    Bytes expected = RequestFrame(29, 7, 0, 0x0040, 1, 2, 3, payload);
    Bytes sentInClear = expected;
    ReferenceScrambleFrame(table, expected);
    EXPECT_EQ(peer::ReadFrame(peerFd_), expected);
    // sendBuf keeps the request in clear with the flags word at byte 8 zeroed; only the copy on
    // the wire is scrambled.
    Put16(sentInClear, 8, 0);
    EXPECT_EQ(SendBufHead(sentInClear.size()), sentInClear);
    EXPECT_EQ(RecvBufHead(answer.size()), HostOrder(answer));

    // Once the scrambling state is gone, a scrambled session sends nothing at all.
    kel::FreeScramble(Session().scramble);
    // After FreeScramble the request fails as a send error, drops the connection, and the peer
    // receives no byte.
    BuildRequest(0, {});
    EXPECT_EQ(kel::ExecCmd(kel::REQ_REC_COUNT, -1, 16), rt::kAnswerBreak);
    ExpectConnectionLost(errors_, "Network connection lost  (Send) ", "ExecCmd");
    EXPECT_FALSE(peer::Readable(peerFd_, 100) && peer::ReadExactly(peerFd_, 1, 100));
}

// What FreeCommBuffers, or a fresh session record, gives back to the allocator is wiped,
// and it is everything: no block stays live.
TEST_F(ClientTest, BuffersGoBackWipedByFreeOrReset)
{
    const Bytes secret = TextBytes("a password left in a frame");
    for (bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "session reset" : "FreeCommBuffers");
        // liveBlocks is compared after each round, so each allocation here must be given back.
        const long before = rt::liveBlocks();
        ASSERT_EQ(kel::AllocCommBuffers(), 0);
        Session().loginErrorText = kel::RuntimeBlock<char>::Allocate(kel::kLoginErrorTextSize);
        auto& c = Session().comm;
        for (uint8_t* b :
             {c.recvBuf.get(), c.sendBuf.get(), reinterpret_cast<uint8_t*>(Session().loginErrorText.get())})
            std::copy(secret.begin(), secret.end(), b + 10);
        {
            ReleaseScan scan;
            if (reset) {
                Session() = kel::SessionState{};
                kel::ClientLockInit();
            } else {
                kel::FreeCommBuffers();
                Session().loginErrorText.reset();
            }
            // Exactly three releases, recvBuf, sendBuf and loginErrorText, and none of them still
            // holds the secret.
            EXPECT_EQ(scan.Count(), 3u);
            EXPECT_EQ(scan.BlocksHolding(secret), 0);
        }
        EXPECT_EQ(rt::liveBlocks(), before);
    }
}

TEST_F(ClientTest, CommBuffersAllOrNothing)
{
    const long before = rt::liveBlocks();
    // With the first or the second allocation failing, the result is 1, both buffers are null and
    // no block stays live.
    for (int failing : {1, 2}) {
        SCOPED_TRACE(failing);
        rt::failAllocation(failing);
        EXPECT_EQ(kel::AllocCommBuffers(), 1);
        const auto& c = Session().comm;
        EXPECT_EQ(c.recvBuf.get(), nullptr);
        EXPECT_EQ(c.sendBuf.get(), nullptr);
        EXPECT_EQ(rt::liveBlocks(), before);
    }
    rt::failAllocation(0);
    ASSERT_EQ(kel::AllocCommBuffers(), 0);
    // Success gives 8192 bytes of capacity and two live blocks.
    EXPECT_EQ(Session().comm.commCapacity, 8192);
    EXPECT_EQ(rt::liveBlocks(), before + 2);
}

TEST_F(ClientTest, EnsureCommCapacity)
{
    ASSERT_EQ(kel::AllocCommBuffers(), 0);
    const Bytes request = Pattern(8192, 1), answer = Pattern(8192, 2);
    std::memcpy(Session().comm.sendBuf.get(), request.data(), request.size());
    std::memcpy(Session().comm.recvBuf.get(), answer.data(), answer.size());
    struct Case {
        size_t needed;
        uint16_t operationKey;
        int failAllocation;
        int result;
        uint16_t capacity;
        const char* operation;
    };
    // Capacity only grows and keeps both buffers' contents; 65535 is the largest that succeeds,
    // while 65536 and 135536 fail instead of wrapping. A failure keeps 20000 and raises KEL 1252
    // named after operationKey, with key 0 named "Nofunction".
    const Case cases[] = {
        {100, 95, 0, 0, 8192, ""},
        {8192, 95, 0, 0, 8192, ""},
        {20000, 30, 0, 0, 20000, ""},
        {20000, 30, 0, 0, 20000, ""},
        {65535, 0, 2, 1, 20000, "Nofunction"},  // the send block cannot be had
        {65536, 95, 0, 1, 20000, "WapCreate"},  // never wraps to 0
        {70000 + 65536, 30, 0, 1, 20000, "dbOpenArea"},
        {65535, 0, 0, 0, 65535, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.needed);
        errors_.clear();
        rt::failAllocation(c.failAllocation);
        EXPECT_EQ(kel::EnsureCommCapacity(c.needed, c.operationKey), c.result);
        EXPECT_EQ(Session().comm.commCapacity, c.capacity);
        EXPECT_EQ(SendBufHead(request.size()), request);
        EXPECT_EQ(RecvBufHead(answer.size()), answer);
        if (c.result == 0) {
            EXPECT_TRUE(errors_.empty());
            continue;
        }
        ASSERT_EQ(errors_.size(), 1u);
        EXPECT_EQ(errors_[0].subsystem, "KEL");
        EXPECT_EQ(errors_[0].subCode, 1252);
        EXPECT_EQ(errors_[0].description, "Out of memory  (Unable to extend communication buffer) ");
        EXPECT_EQ(errors_[0].operation, c.operation);
    }
}

}  // namespace
