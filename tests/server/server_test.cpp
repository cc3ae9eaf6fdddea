/*
 * Drives the kelsrv server end to end over loopback sockets. Each test builds a ServerConfig and
 * either starts an in-process Server on a port the system picks or spawns the kelsrv program, then
 * talks to it through LoopbackClient frames. Helpers build the hello and log-in frames and keep
 * each connection's scramble state, which is seeded from the hello answer, so DoHello must run
 * before any scrambled send or read on that ClientSide. Most assertions compare answers, and the
 * observations returned by Server::Seen, with what the client sent. The tests cover the handshake,
 * refusals, answers sent in pieces, injected faults, canned answers, malformed input, the frame
 * log, limits, idle time-outs and shared tables.
 */
#include "loopback_client.h"
#include "server/server.h"
#include "server/store/seed.h"
#include "table_fixture.h"
#include "wire/byte_order.h"
#include "wire/codes.h"
#include "wire/frame.h"
#include "wire/hello.h"
#include "wire/login.h"
#include "wire/memo_frames.h"
#include "wire/scramble.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Declared here so posix_spawn can hand the test's own environment to the spawned shell.
extern char** environ;

namespace kelsrv {
namespace {

using namespace kel;
using test::LoopbackClient;

// Forces port 0 so the system assigns a free port, which the tests then read through Port(). If
// Start fails, the error text is recorded as a test failure, but the server is still returned and
// the test goes on with it.
std::unique_ptr<Server> StartServer(ServerConfig config)
{
    config.port = 0;
    auto server = std::make_unique<Server>(std::move(config));
    std::string error;
    EXPECT_TRUE(server->Start(error)) << error;
    return server;
}

// A fixed date stamp sent in every hello, so the recorded hello can be compared against it field
// for field.
const DateStampBytes kDate{120, 126, 12, 14};

// Builds a hello frame of the fixed kHelloFrameSize. The password text is split by SplitPassword;
// in the tests "secret[app]" is recorded as the password "secret" and the application password
// "app". Only the first `content` bytes that BuildHelloFrame reports are scrambled, and they use a
// fresh ScrambleState, so the hello never depends on any session state.
Bytes Hello(const std::string& user, const std::string& passwordText)
{
    HelloRequest rq;
    rq.tick = 0x4321;
    rq.userName = user;
    auto split = SplitPassword(passwordText);
    rq.password = split.password;
    rq.appPassword = split.appPassword;
    rq.date = kDate;
    Bytes f(kHelloFrameSize);
    const size_t content = BuildHelloFrame(rq, f);
    ScrambleState rng;
    ScrambleHello(rng, f.data(), content);
    return f;
}

// The client's side of one connection: the answers and the scrambling state.
struct ClientSide {
    // Session scramble state. It is seeded by DoHello and then used for every scrambled send and
    // read on the connection.
    ScrambleState scramble;
    // The last hello answer. DoLogin takes the client id and the password mask from it.
    HelloAnswer hello;
};

// Sends the hello without scrambling and reads the answer the same way, then checks that the
// answer is a hello. The session seed is taken only when the result is 0, so a refused hello
// leaves the connection with a zero seed. InitSessionScramble is expected to return 0 in both
// cases.
HelloAnswer DoHello(LoopbackClient& c, ClientSide& side, const std::string& user = "ALICE",
                    const std::string& password = "secret[app]")
{
    EXPECT_TRUE(c.SendFrame(Hello(user, password)));
    auto answer = c.ReadFrame();
    EXPECT_TRUE(answer);
    // With no answer, the caller gets a default answer and `side` keeps whatever it held before.
    if (!answer)
        return {};
    EXPECT_EQ(DecodeResponseHeader(answer->data()).responseCode, REQ_HELLO);
    side.hello = ParseHelloAnswer(*answer);
    side.scramble.sessionSeed = side.hello.result == 0 ? side.hello.sessionSeed : 0;
    EXPECT_EQ(InitSessionScramble(side.scramble), 0);
    return side.hello;
}

// Logs in as ALICE on data source DS1, using the client id and password mask from side.hello.
// DoHello must therefore have run on the same side first. Both the frame and its answer go through
// the session scramble.
LoginAnswer DoLogin(LoopbackClient& c, ClientSide& side, const std::string& password = "secret")
{
    LoginRequest rq;
    rq.clientId = side.hello.clientId;
    rq.userName = "ALICE";
    rq.password = password;
    rq.dataSource = "DS1";
    rq.mask = side.hello.passwordMask;
    // Starts with a 64-byte buffer, then shrinks it to the length that BuildLoginFrame reports
    // having written.
    Bytes f(64);
    f.resize(BuildLoginFrame(rq, f));
    EXPECT_TRUE(c.SendFrame(f, &side.scramble));
    auto answer = c.ReadFrame(&side.scramble);
    EXPECT_TRUE(answer);
    return answer ? ParseLoginAnswer(*answer) : LoginAnswer{};
}

// A request that is only a header, kHeaderSize bytes long. The client id defaults to 1, and param1
// carries a small argument such as the SET DELETED mode.
Bytes RequestFrame(uint16_t code, uint16_t clientId = 1, uint16_t param1 = 0)
{
    Bytes f(kHeaderSize);
    RequestHeader h;
    h.requestCode = code;
    h.clientId = clientId;
    h.param1 = param1;
    EncodeRequestHeader(h, f.data());
    return f;
}

// One scrambled round trip that returns only the decoded answer header. A missing answer yields a
// default header, so the caller's flag checks fail instead of reading a null frame.
ResponseHeader Exchange(LoopbackClient& c, ClientSide& side, const Bytes& request)
{
    EXPECT_TRUE(c.SendFrame(request, &side.scramble));
    auto answer = c.ReadFrame(&side.scramble);
    EXPECT_TRUE(answer);
    return answer ? DecodeResponseHeader(answer->data()) : ResponseHeader{};
}

// A password XOR the default mask, byte by byte as the mask table gives it.
std::string Masked(const std::string& clear)
{
    std::string out = clear;
    // The mask is applied by position from index 0, and no NUL is added. The result therefore has
    // the same length as the clear text, which is the form the recorded masked passwords are
    // compared against.
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = char(uint8_t(out[i]) ^ kDefaultPasswordMask[i]);
    return out;
}

// Builds the application-password field: kAppPasswordWidth+1 zero bytes, the text copied from the
// start, then ScramblePassword applied in place. The first session test unmasks the recorded field
// and expects exactly this. The text must fit within the field.
Bytes AppField(const std::string& app)
{
    Bytes field(kAppPasswordWidth + 1, 0);
    std::copy(app.begin(), app.end(), field.begin());
    ScramblePassword(field.data());
    return field;
}

// A plain session (no seed is configured) through hello, log-in, two SET DELETED requests and a
// log-out, checked against the recorded observations.
TEST(KelsrvSession, PlainHelloLogInSetDeletedAndLogOut)
{
    ServerConfig cfg;
    // The first connection is answered with this client id, 5.
    cfg.firstClientId = 5;
    cfg.dbKind = 2;
    cfg.maxColumns = 300;
    cfg.dbUser = "SCOTT";
    cfg.loginText1 = "first";
    auto server = StartServer(cfg);
    LoopbackClient c(server->Port());
    ASSERT_TRUE(c.connected());
    ClientSide side;

    const HelloAnswer hello = DoHello(c, side);
    EXPECT_EQ(hello.responseFlags, ResponseFlags::Done);
    EXPECT_EQ(hello.result, 0);
    EXPECT_EQ(hello.clientId, 5);
    EXPECT_EQ(hello.version, (std::array<uint16_t, 4>{4, 3, 3, 0}));
    EXPECT_TRUE(HelloVersionAccepted(hello));
    EXPECT_EQ(hello.serverPlatform, 2);
    // No scrambleSeed was configured, so the session seed is zero.
    EXPECT_EQ(hello.sessionSeed, 0u);
    EXPECT_EQ(hello.passwordMask, cfg.passwordMask);

    const LoginAnswer login = DoLogin(c, side);
    EXPECT_EQ(login.responseFlags, ResponseFlags::Done);
    EXPECT_EQ(login.result, 0);
    EXPECT_EQ(login.dbKind, 2);
    EXPECT_EQ(login.maxColumns, 300);
    EXPECT_EQ(login.dbUser, "SCOTT");
    EXPECT_EQ(login.loginText1, "first");

    // Mode 1 is answered Done. Mode 2 gets an error-text answer and is not recorded, so
    // deletedModes holds only {1}.
    ResponseHeader h = Exchange(c, side, RequestFrame(REQ_SET_DELETED, 5, 1));
    EXPECT_EQ(h.responseCode, REQ_SET_DELETED);
    EXPECT_EQ(h.responseFlags, ResponseFlags::Done);
    h = Exchange(c, side, RequestFrame(REQ_SET_DELETED, 5, 2));
    EXPECT_EQ(h.responseFlags, ResponseFlags::ErrorText);
    // The log-out carries kNoClient instead of the session's id 5, and it is recorded as
    // kNoClient.
    h = Exchange(c, side, RequestFrame(REQ_LOGOUT, kNoClient));
    EXPECT_EQ(h.responseCode, REQ_LOGOUT);
    EXPECT_EQ(h.responseFlags, ResponseFlags::Done);

    const Observations seen = server->Seen();
    ASSERT_EQ(seen.hellos.size(), 1u);
    EXPECT_EQ(seen.hellos[0].userName, "ALICE");
    EXPECT_EQ(seen.hellos[0].maskedPassword, Masked("secret"));
    EXPECT_EQ(seen.hellos[0].tick, 0x4321);
    EXPECT_EQ(seen.hellos[0].date, kDate);
    // The recorded app field is still masked. XOR with the default mask from index 0 recovers the
    // scrambled field that AppField builds.
    Bytes appField(seen.hellos[0].maskedAppField.begin(), seen.hellos[0].maskedAppField.end());
    for (size_t i = 0; i < appField.size(); ++i)
        appField[i] ^= kDefaultPasswordMask[i];
    EXPECT_EQ(appField, AppField("app"));
    ASSERT_EQ(seen.logins.size(), 1u);
    EXPECT_EQ(seen.logins[0].maskedPassword, Masked("secret"));
    EXPECT_EQ(seen.logins[0].dataSource, "DS1");
    EXPECT_EQ(seen.deletedModes, (std::vector<uint16_t>{1}));
    EXPECT_EQ(seen.logoutClientIds, (std::vector<uint16_t>{kNoClient}));
}

TEST(KelsrvSession, ScrambledSessionAfterANonZeroSeed)
{
    ServerConfig cfg;
    // A non-zero seed comes back in the hello answer and turns on the session scramble for
    // everything after it.
    cfg.scrambleSeed = 0x01234567;
    cfg.firstClientId = 40;
    Request seenSkip;
    // The handler keeps a copy of the request it receives. It returns a 20-byte answer coded
    // RSP_SKIP_DONE with a marker byte at 16, so the test can check both directions of the
    // exchange.
    cfg.handlers[REQ_SKIP] = [&seenSkip](const Request& rq) {
        seenSkip = rq;
        Bytes a(20, 0);
        ResponseHeader h;
        h.responseCode = RSP_SKIP_DONE;
        h.responseFlags = ResponseFlags::Done;
        EncodeResponseHeader(h, a.data());
        a[16] = 0xAB;
        return a;
    };
    auto server = StartServer(cfg);
    LoopbackClient c(server->Port());
    ClientSide side;
    EXPECT_EQ(DoHello(c, side).sessionSeed, 0x01234567u);

    // The log-in answer arrives scrambled: read raw, it does not parse as accepted.
    LoginRequest rq;
    rq.clientId = 40;
    rq.userName = "BOB";
    rq.password = "pw";
    rq.dataSource = "DS";
    rq.mask = side.hello.passwordMask;
    Bytes f(64);
    f.resize(BuildLoginFrame(rq, f));
    ASSERT_TRUE(c.SendFrame(f, &side.scramble));
    // This read takes no scramble state, so it returns the bytes exactly as they crossed the wire.
    // Unscrambling a copy with the session state must change them and must yield an accepted
    // log-in.
    auto raw = c.ReadFrame();
    ASSERT_TRUE(raw);
    Bytes clear = *raw;
    ASSERT_TRUE(ApplySessionScramble(side.scramble, clear.data(), clear.size()));
    EXPECT_NE(*raw, clear);
    EXPECT_EQ(ParseLoginAnswer(clear).result, 0);
    EXPECT_EQ(ParseLoginAnswer(clear).responseFlags, ResponseFlags::Done);
    ASSERT_EQ(server->Seen().logins.size(), 1u);
    // ApplyPasswordMask undoes the mask on the recorded password and gives back the clear "pw".
    EXPECT_EQ(ApplyPasswordMask(server->Seen().logins[0].maskedPassword), "pw");

    // The SKIP request is widened to 20 bytes, with an all-ones word at 16. The handler must see
    // the whole frame, with that word unchanged after unscrambling.
    Bytes skip = RequestFrame(REQ_SKIP, 40);
    skip.resize(20);
    PutU32(skip.data() + 16, 0xFFFFFFFF);
    EXPECT_TRUE(c.SendFrame(skip, &side.scramble));
    auto answer = c.ReadFrame(&side.scramble);
    ASSERT_TRUE(answer);
    EXPECT_EQ(DecodeResponseHeader(answer->data()).responseCode, RSP_SKIP_DONE);
    EXPECT_EQ((*answer)[16], 0xAB);
    EXPECT_EQ(seenSkip.header.requestCode, REQ_SKIP);
    EXPECT_EQ(GetU32(seenSkip.frame.data() + 16), 0xFFFFFFFFu);

    // A second connection gets the next client id.
    LoopbackClient c2(server->Port());
    ClientSide side2;
    // Client ids count up per connection on one server: 40 and then 41.
    EXPECT_EQ(DoHello(c2, side2).clientId, 41);
}

TEST(KelsrvSession, HelloRefusals)
{
    struct Case {
        uint16_t code;
        std::string text;
        std::string expectText;
    };
    // Codes 6, 75 and 76 carry no text. Code 500 carries its text cut to 250 characters, so 300
    // 'm' arrive as 250. Code 123 has its text dropped. In every case the flags stay Done and the
    // result is the code.
    const Case cases[] = {{6, "", ""},
                          {75, "", ""},
                          {76, "", ""},
                          {500, "maintenance", "maintenance"},
                          {500, std::string(300, 'm'), std::string(250, 'm')},
                          {123, "ignored", ""}};
    for (const auto& k : cases) {
        ServerConfig cfg;
        cfg.helloRefusal = k.code;
        cfg.helloRefusalText = k.text;
        // A seed is configured, but DoHello takes it only on result 0, so each refused session
        // goes on with a zero seed.
        cfg.scrambleSeed = 99;
        auto server = StartServer(cfg);
        LoopbackClient c(server->Port());
        ClientSide side;
        const HelloAnswer a = DoHello(c, side);
        EXPECT_EQ(a.responseFlags, ResponseFlags::Done) << k.code;
        EXPECT_EQ(a.result, k.code);
        EXPECT_EQ(a.refusalText, k.expectText);
    }
}

TEST(KelsrvSession, VersionIsConfigurable)
{
    ServerConfig cfg;
    cfg.version = {4, 3, 2, 7};
    auto server = StartServer(cfg);
    LoopbackClient c(server->Port());
    ClientSide side;
    const HelloAnswer a = DoHello(c, side);
    EXPECT_EQ(a.version, (std::array<uint16_t, 4>{4, 3, 2, 7}));
    EXPECT_FALSE(HelloVersionAccepted(a));
}

TEST(KelsrvSession, LogInRefusals)
{
    struct Case {
        uint16_t code;
        uint16_t number;
        std::string text;
    };
    // Each case pairs a refusal result with a server error number and text, all of which come back
    // in the log-in answer. The last case has neither a number nor a text.
    const Case cases[] = {{20, 1017, "invalid username/password"}, {8, 28000, "account locked"}, {5, 0, ""}};
    for (const auto& k : cases) {
        ServerConfig cfg;
        cfg.loginRefusal = k.code;
        cfg.loginErrorNumber = k.number;
        cfg.loginErrorText = k.text;
        cfg.scrambleSeed = 12345;
        auto server = StartServer(cfg);
        LoopbackClient c(server->Port());
        ClientSide side;
        DoHello(c, side);
        const LoginAnswer a = DoLogin(c, side);
        EXPECT_EQ(a.responseFlags, ResponseFlags::Done);
        EXPECT_EQ(a.result, k.code);
        EXPECT_EQ(a.serverErrorNumber, k.number);
        EXPECT_EQ(a.errorText, k.text);
        // Not logged in: SET DELETED is refused.
        EXPECT_EQ(Exchange(c, side, RequestFrame(REQ_SET_DELETED, 1, 1)).responseFlags, ResponseFlags::ErrorText);
    }
}

TEST(KelsrvSession, KeepAliveAndAcknowledgementGetNoAnswer)
{
    ServerConfig cfg;
    cfg.scrambleSeed = 777;
    auto server = StartServer(cfg);
    LoopbackClient c(server->Port());
    ClientSide side;
    DoHello(c, side);
    DoLogin(c, side);
    // Keep-alive and acknowledgement frames go out raw, not through the session scramble, even
    // though seed 777 scrambles everything else.
    ASSERT_TRUE(c.SendBytes(Bytes(KeepAliveFrame.begin(), KeepAliveFrame.end())));
    ASSERT_TRUE(c.SendBytes(Bytes(AckFrame.begin(), AckFrame.end())));
    ASSERT_TRUE(c.SendBytes(Bytes(KeepAliveFrame.begin(), KeepAliveFrame.end())));
    const ResponseHeader h = Exchange(c, side, RequestFrame(REQ_LOGOUT, kNoClient));
    EXPECT_EQ(h.responseCode, REQ_LOGOUT);
    // The log-out answer is the only answer; nothing further arrives within 50 ms for the three
    // frames sent before it.
    EXPECT_FALSE(c.DataWithin(50));
    const Observations seen = server->Seen();
    EXPECT_EQ(seen.keepAlives, 2u);
    EXPECT_EQ(seen.acks, 1u);
}

TEST(KelsrvSession, ClientIdsSkipZeroAndNoClient)
{
    ServerConfig cfg;
    // Starting at 0xFFFE, the next values would be 0xFFFF and then 0. The expected ids show that
    // neither is handed out and that numbering wraps on to 1.
    cfg.firstClientId = 0xFFFE;
    auto server = StartServer(cfg);
    std::vector<uint16_t> ids;
    for (int i = 0; i < 3; ++i) {
        LoopbackClient c(server->Port());
        ClientSide side;
        ids.push_back(DoHello(c, side).clientId);
    }
    EXPECT_EQ(ids, (std::vector<uint16_t>{0xFFFE, 1, 2}));
}

TEST(KelsrvSession, WhatTheServerKeepsIsBoundedAndMasked)
{
    auto server = StartServer({});
    // Six more sessions than kSeenLimit, so the records of sessions 0 to 5 must drop out, and the
    // oldest kept hello is U6.
    const size_t sessions = kSeenLimit + 6;
    for (size_t i = 0; i < sessions; ++i) {
        LoopbackClient c(server->Port());
        ClientSide side;
        DoHello(c, side, "U" + std::to_string(i), "pw" + std::to_string(i));
        DoLogin(c, side, "pw" + std::to_string(i));
        // Every session logs out, so the recorded log-out ids are bounded by the same limit.
        Exchange(c, side, RequestFrame(REQ_LOGOUT, kNoClient));
    }
    const Observations seen = server->Seen();
    ASSERT_EQ(seen.hellos.size(), kSeenLimit);
    ASSERT_EQ(seen.logins.size(), kSeenLimit);
    EXPECT_EQ(seen.logoutClientIds.size(), kSeenLimit);
    // The latest are kept, each password only in its masked form.
    const std::string last = std::to_string(sessions - 1);
    EXPECT_EQ(seen.hellos.front().userName, "U6");
    EXPECT_EQ(seen.hellos.back().userName, "U" + last);
    EXPECT_EQ(seen.hellos.back().maskedPassword, Masked("pw" + last));
    EXPECT_EQ(seen.logins.back().maskedPassword, Masked("pw" + last));
    EXPECT_EQ(ApplyPasswordMask(seen.logins.back().maskedPassword), "pw" + last);
}

// An n-byte answer whose body is i % 251. The 251-byte cycle does not line up with 8192, so a
// repeated or misordered piece would change the bytes. The header is overwritten with the code and
// Done, and the length is set to n in wire order, which must fit 16 bits.
Bytes Pattern(size_t n, uint16_t code)
{
    Bytes a(n);
    for (size_t i = 0; i < n; ++i)
        a[i] = uint8_t(i % 251);
    ResponseHeader h;
    h.responseCode = code;
    h.responseFlags = ResponseFlags::Done;
    EncodeResponseHeader(h, a.data());
    WriteFrameLength(a.data(), uint16_t(n), LengthOrder::Wire);
    return a;
}

// A 20000-byte answer goes out as 8192, 8192 and then 20000-16384 = 3616 bytes, with an
// acknowledgement awaited after each full piece. An answer of exactly 8192 bytes is a single
// piece.
TEST(KelsrvPieces, LongAnswerWaitsForAnAcknowledgementAfterEach8192Bytes)
{
    ServerConfig cfg;
    cfg.handlers[REQ_READ_MEMO] = [](const Request&) { return Pattern(20000, REQ_READ_MEMO); };
    cfg.handlers[REQ_REC_COUNT] = [](const Request&) { return Pattern(8192, REQ_REC_COUNT); };
    auto server = StartServer(cfg);
    LoopbackClient c(server->Port());
    ClientSide side;
    DoHello(c, side);
    DoLogin(c, side);

    ASSERT_TRUE(c.SendFrame(RequestFrame(REQ_READ_MEMO)));
    // The session is plain (no seed), so the pieces are read as raw byte counts; a piece is not a
    // frame of its own.
    Bytes got = c.ReadExactly(8192);
    ASSERT_EQ(got.size(), 8192u);
    EXPECT_FALSE(c.DataWithin(100)) << "the second piece came before the acknowledgement";
    ASSERT_TRUE(c.SendBytes(Bytes(AckFrame.begin(), AckFrame.end())));
    Bytes second = c.ReadExactly(8192);
    ASSERT_EQ(second.size(), 8192u);
    EXPECT_FALSE(c.DataWithin(100)) << "the last piece came before the acknowledgement";
    // A keep-alive while the server waits is ignored; the acknowledgement releases the rest.
    ASSERT_TRUE(c.SendBytes(Bytes(KeepAliveFrame.begin(), KeepAliveFrame.end())));
    ASSERT_TRUE(c.SendBytes(Bytes(AckFrame.begin(), AckFrame.end())));
    Bytes last = c.ReadExactly(20000 - 16384);
    got.insert(got.end(), second.begin(), second.end());
    got.insert(got.end(), last.begin(), last.end());
    EXPECT_EQ(got, Pattern(20000, REQ_READ_MEMO));

    // Exactly 8192 bytes: one piece, no acknowledgement awaited.
    ASSERT_TRUE(c.SendFrame(RequestFrame(REQ_REC_COUNT)));
    auto whole = c.ReadFrame();
    ASSERT_TRUE(whole);
    EXPECT_EQ(*whole, Pattern(8192, REQ_REC_COUNT));
    // Acknowledgements consumed while an answer was being sent are not counted in Seen().acks;
    // only stray ones are.
    EXPECT_EQ(server->Seen().acks, 0u) << "acknowledgements inside an answer are not stray ones";
}

TEST(KelsrvPieces, WithoutAckWaitTheAnswerComesWhole)
{
    ServerConfig cfg;
    // With waitForAcks off, the 20000 bytes arrive as one frame. No hello or log-in is sent, and
    // the configured handler still answers.
    cfg.waitForAcks = false;
    cfg.handlers[REQ_READ_MEMO] = [](const Request&) { return Pattern(20000, REQ_READ_MEMO); };
    auto server = StartServer(cfg);
    LoopbackClient c(server->Port());
    ASSERT_TRUE(c.SendFrame(RequestFrame(REQ_READ_MEMO)));
    auto whole = c.ReadFrame();
    ASSERT_TRUE(whole);
    EXPECT_EQ(*whole, Pattern(20000, REQ_READ_MEMO));
}

// Outcome of one fault run. `received` holds the first read (and the rest of the header for
// FirstByteAlone), `ended` is true when a second read returned nothing, and `error` is the
// client's last error.
struct FaultRun {
    Bytes received;
    bool ended = false;
    int error = 0;
};

// Injects the fault on the log-out answer, after a hello but without a log-in. For FirstByteAlone
// it reads the remaining header bytes and returns without probing for an end. Every other fault
// gets a second 100 ms read to see whether the stream ended.
FaultRun RunFault(Fault fault)
{
    ServerConfig cfg;
    cfg.fault = fault;
    cfg.faultCode = REQ_LOGOUT;
    auto server = StartServer(cfg);
    LoopbackClient c(server->Port());
    ClientSide side;
    DoHello(c, side);
    FaultRun run;
    EXPECT_TRUE(c.SendFrame(RequestFrame(REQ_LOGOUT)));
    run.received = c.ReadOnce(100);
    if (fault == Fault::FirstByteAlone) {
        Bytes rest = c.ReadExactly(kHeaderSize - 1);
        run.received.insert(run.received.end(), rest.begin(), rest.end());
        return run;
    }
    Bytes more = c.ReadOnce(100);
    run.ended = more.empty();
    run.error = c.lastError();
    return run;
}

TEST(KelsrvFaults, CloseAndResetMidFrame)
{
    FaultRun closed = RunFault(Fault::CloseMidFrame);
    // A close mid-frame delivers half a header and then an orderly end with error 0. A reset
    // delivers less than a header and then ECONNRESET.
    EXPECT_EQ(closed.received.size(), kHeaderSize / 2);
    EXPECT_TRUE(closed.ended);
    EXPECT_EQ(closed.error, 0) << "an orderly end, not an error";

    FaultRun reset = RunFault(Fault::ResetMidFrame);
    EXPECT_LT(reset.received.size(), kHeaderSize);
    EXPECT_TRUE(reset.ended);
    EXPECT_EQ(reset.error, ECONNRESET);
}

TEST(KelsrvFaults, FirstByteAloneThenTheRest)
{
    FaultRun run = RunFault(Fault::FirstByteAlone);
    // The lone byte plus the kHeaderSize-1 bytes read after it make one header-only log-out
    // answer, whose length field equals kHeaderSize.
    ASSERT_EQ(run.received.size(), kHeaderSize);
    const ResponseHeader h = DecodeResponseHeader(run.received.data());
    EXPECT_EQ(h.frameLength, kHeaderSize);
    EXPECT_EQ(h.responseCode, REQ_LOGOUT);
}

TEST(KelsrvFaults, FirstReadGetsTheLoneByte)
{
    ServerConfig cfg;
    cfg.fault = Fault::FirstByteAlone;
    cfg.faultCode = REQ_LOGOUT;
    // No hello is sent; the first 100 ms read after the request must return just the one byte.
    cfg.firstByteDelayMs = 250;  // room for a loaded machine to read the lone byte first
    auto server = StartServer(cfg);
    LoopbackClient c(server->Port());
    ASSERT_TRUE(c.SendFrame(RequestFrame(REQ_LOGOUT)));
    EXPECT_EQ(c.ReadOnce(100).size(), 1u);
}

// The answer-damaging faults hit only the Nth answer of their code; the others pass whole.
TEST(KelsrvFaults, DamagedAnswersReplaceOnlyTheNthAnswerOfTheCode)
{
    constexpr uint16_t kCode = 77;  // a code no client sends
    const Bytes whole = Pattern(40, kCode);
    // The HeaderOnly fault's answer: the first kHeaderSize bytes of `whole`, with the length
    // rewritten to kHeaderSize.
    Bytes header(whole.begin(), whole.begin() + kHeaderSize);
    WriteFrameLength(header.data(), kHeaderSize, LengthOrder::Wire);
    // A bare header: length 16 (big-endian), the code, then zeros but the flags word at
    // bytes 8-9 (little-endian).
    const Bytes bare = {0x00, 0x10, kCode, 0x00, 0, 0, 0, 0, 0x11, 0x80, 0, 0, 0, 0, 0, 0};
    Bytes error = {0x00, 0x00, kCode, 0x00, 0, 0, 0, 0, 0x02, 0x00, 0, 0, 0, 0, 0, 0};
    // The error text is appended with its NUL, and the length field is patched to the total size
    // afterwards.
    error.insert(error.end(), kFaultErrorText, kFaultErrorText + std::strlen(kFaultErrorText) + 1);
    WriteFrameLength(error.data(), uint16_t(error.size()), LengthOrder::Wire);
    const struct {
        Fault fault;
        Bytes damaged;
    } cases[] = {{Fault::HeaderOnly, header}, {Fault::BareHeader, bare}, {Fault::ServerError, error}};
    for (const auto& k : cases) {
        SCOPED_TRACE(int(k.fault));
        ServerConfig cfg;
        cfg.fault = k.fault;
        cfg.faultCode = kCode;
        // With faultNth 2, only the second answer of the code is replaced. The first and third are
        // the handler's `whole`.
        cfg.faultNth = 2;
        cfg.faultFlags = ResponseFlags::ConnectionEnded | 0x11;
        // The handler captures `whole` by reference. This is valid because `whole` outlives every
        // server started in the loop.
        cfg.handlers[kCode] = [&](const Request&) { return whole; };
        auto server = StartServer(cfg);
        LoopbackClient c(server->Port());
        for (const Bytes& expected : {whole, k.damaged, whole}) {
            ASSERT_TRUE(c.SendFrame(RequestFrame(kCode)));
            EXPECT_EQ(c.ReadFrame(), expected);
        }
    }
}

// A refusal answers the Nth request of its code with a server error and does not perform
// it: neither a handler nor the server's own answer runs; the requests around it are served.
TEST(KelsrvFaults, RefuseAnswersTheNthRequestWithAnErrorWithoutPerformingIt)
{
    constexpr uint16_t kCode = 77;  // a code no client sends
    const Bytes whole = Pattern(40, kCode);
    // Length (big-endian), the code, flags 0x0002 (error text) at bytes 8-9, the rest of the
    // header zero, then the text with its NUL.
    Bytes refused = {0x00, 0x00, kCode, 0x00, 0, 0, 0, 0, 0x02, 0x00, 0, 0, 0, 0, 0, 0};
    refused.insert(refused.end(), kFaultErrorText, kFaultErrorText + std::strlen(kFaultErrorText) + 1);
    WriteFrameLength(refused.data(), uint16_t(refused.size()), LengthOrder::Wire);
    ServerConfig cfg;
    cfg.fault = Fault::Refuse;
    cfg.faultCode = kCode;
    cfg.faultNth = 2;
    // Atomic because the handler runs on the server's side while the test reads the count.
    std::atomic<int> performed{0};
    cfg.handlers[kCode] = [&](const Request&) {
        ++performed;
        return whole;
    };
    auto server = StartServer(cfg);
    LoopbackClient c(server->Port());
    for (const Bytes& expected : {whole, refused, whole}) {
        ASSERT_TRUE(c.SendFrame(RequestFrame(kCode)));
        EXPECT_EQ(c.ReadFrame(), expected);
    }
    // Three requests but only two performed: the refused second one never reached the handler.
    EXPECT_EQ(performed, 2);
}

TEST(KelsrvFaults, RefusedSetDeletedLeavesTheServersMode)
{
    ServerConfig cfg;
    cfg.fault = Fault::Refuse;
    cfg.faultCode = REQ_SET_DELETED;
    // The first SET DELETED (mode 1) is refused and not recorded. The following mode-0 request is
    // performed, so deletedModes holds only {0}.
    cfg.faultNth = 1;
    auto server = StartServer(cfg);
    LoopbackClient c(server->Port());
    ClientSide side;
    DoHello(c, side);
    DoLogin(c, side);
    ResponseHeader h = Exchange(c, side, RequestFrame(REQ_SET_DELETED, side.hello.clientId, 1));
    EXPECT_EQ(h.responseCode, REQ_SET_DELETED);
    EXPECT_EQ(h.responseFlags, ResponseFlags::ErrorText);
    h = Exchange(c, side, RequestFrame(REQ_SET_DELETED, side.hello.clientId, 0));
    EXPECT_EQ(h.responseFlags, ResponseFlags::Done);
    EXPECT_EQ(server->Seen().deletedModes, (std::vector<uint16_t>{0}));
}

TEST(KelsrvScript, CannedAnswersInOrderThenTheBuiltInAnswer)
{
    constexpr uint16_t kNoSuchRequest = 77;  // a code no client sends
    ServerConfig cfg;
    Bytes first = Pattern(20, kNoSuchRequest);
    Bytes second = Pattern(24, kNoSuchRequest);
    // Canned answers for code 77 are used up in order. The third request falls back to the
    // built-in answer, an error text that names the code.
    cfg.canned[kNoSuchRequest] = {first, second};
    auto server = StartServer(cfg);
    LoopbackClient c(server->Port());
    ClientSide side;
    for (const Bytes& expected : {first, second}) {
        ASSERT_TRUE(c.SendFrame(RequestFrame(kNoSuchRequest)));
        EXPECT_EQ(c.ReadFrame(), expected);
    }
    ASSERT_TRUE(c.SendFrame(RequestFrame(kNoSuchRequest)));
    auto answer = c.ReadFrame();
    ASSERT_TRUE(answer);
    EXPECT_EQ(DecodeResponseHeader(answer->data()).responseFlags, ResponseFlags::ErrorText);
    // The text starts after the 16-byte header, and end()-1 leaves out its terminating NUL.
    EXPECT_EQ(std::string(answer->begin() + 16, answer->end() - 1), "Unsupported request 77");
}

// Every request of the client's catalogue reaches an answer of its own after the log-in
// (one with no payload is refused as malformed, not as unknown); kelsrv --help says so.
TEST(KelsrvScript, EveryRequestTheClientSendsIsServed)
{
    const uint16_t catalogue[] = {REQ_LOGOUT,       REQ_OPEN_TABLE,    REQ_CLOSE_TABLE,
                                  REQ_CREATE_TABLE, REQ_DROP_TABLE,    REQ_GO_TOP,
                                  REQ_GO_BOTTOM,    REQ_UPDATE_RECORD, REQ_SKIP,
                                  REQ_LOCK,         REQ_UNLOCK,        REQ_REC_COUNT,
                                  REQ_GO_TO,        REQ_SET_DELETED,   REQ_CREATE_ORDER,
                                  REQ_DROP_ORDER,   REQ_SET_ORDER,     REQ_SEEK,
                                  REQ_TABLE_EXISTS, REQ_PACK,          REQ_ZAP,
                                  REQ_RENAME_TABLE, REQ_SET_FILTER,    REQ_WRITE_MEMO,
                                  REQ_READ_MEMO,    REQ_APPEND,        REQ_LOCK_LIST,
                                  REQ_REC_STATUS,   REQ_INDEX_EXISTS,  REQ_KEY_COLUMN_DONE,
                                  REQ_KEY_NO,       REQ_KEY_COUNT,     REQ_ORDER_KEY_VALUE,
                                  REQ_KEY_GO_TO,    REQ_LOCK_OWNER,    REQ_SCOPE_ITEMS};
    auto server = StartServer({});
    // Each code gets a fresh connection with hello and log-in, then a header-only request. The
    // answer's bytes after the header must not contain "Unsupported request".
    for (uint16_t code : catalogue) {
        LoopbackClient c(server->Port());
        ClientSide side;
        DoHello(c, side);
        ASSERT_EQ(DoLogin(c, side).result, 0);
        ASSERT_TRUE(c.SendFrame(RequestFrame(code), &side.scramble));
        auto answer = c.ReadFrame(&side.scramble);
        ASSERT_TRUE(answer) << code;
        EXPECT_EQ(std::string(answer->begin() + kHeaderSize, answer->end()).find("Unsupported request"),
                  std::string::npos)
            << code;
    }
}

TEST(KelsrvRobustness, MalformedFrames)
{
    auto server = StartServer({});
    {
        LoopbackClient c(server->Port());
        // The length is below 2: the server closes the connection without answering.
        ASSERT_TRUE(c.SendBytes({0x00, 0x01}));  // length below 2
        EXPECT_TRUE(c.ReadOnce(16).empty());
    }
    {
        LoopbackClient c(server->Port());
        // Six bytes, fewer than a header: again closed with no answer.
        ASSERT_TRUE(c.SendBytes({0x00, 0x06, 1, 2, 3, 4}));  // too short for a header
        EXPECT_TRUE(c.ReadOnce(16).empty());
    }
    {
        LoopbackClient c(server->Port());
        // A hello header padded with zeros to 100 bytes gets an error-text answer instead of a
        // closed connection.
        Bytes shortHello = RequestFrame(REQ_HELLO);
        shortHello.resize(100);
        ASSERT_TRUE(c.SendFrame(shortHello));
        auto answer = c.ReadFrame();
        ASSERT_TRUE(answer);
        EXPECT_EQ(DecodeResponseHeader(answer->data()).responseFlags, ResponseFlags::ErrorText);
    }
    {
        // An answer too long for the 16-bit length ends the connection instead of wrapping.
        ServerConfig cfg;
        // 70000 bytes exceed the 16-bit length field. This needs its own server, since the handler
        // is part of the configuration.
        cfg.handlers[REQ_READ_MEMO] = [](const Request&) { return Bytes(70000, 0); };
        auto big = StartServer(cfg);
        LoopbackClient c(big->Port());
        ASSERT_TRUE(c.SendFrame(RequestFrame(REQ_READ_MEMO)));
        EXPECT_TRUE(c.ReadOnce(16).empty());
    }
    {
        // A log-in frame whose password length runs past the frame.
        LoopbackClient c(server->Port());
        ClientSide side;
        DoHello(c, side);
        Bytes bad = RequestFrame(REQ_LOGIN);
        // The word at 12 is the password length (see the understated log-in below). Here it claims
        // 500, while the frame carries only a few bytes after the header.
        PutU16(bad.data() + 12, 500);
        bad.insert(bad.end(), {'U', 0, 'p', 0, 'D', 0});
        EXPECT_EQ(Exchange(c, side, bad).responseFlags, ResponseFlags::ErrorText);
    }
}

// Returns an empty string when the file cannot be opened or is still empty. SpawnedKelsrv polls
// for the port file through this.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Two lowercase hex digits per byte, separated by single spaces and with no trailing space, as the
// log writes them; "AB" gives "41 42". The text must not be empty, because pop_back would then run
// on an empty string.
std::string Hex(const std::string& text)
{
    std::string out;
    char buf[4];
    for (unsigned char ch : text) {
        std::snprintf(buf, sizeof buf, "%02x ", ch);
        out += buf;
    }
    out.pop_back();
    return out;
}

// Each search resumes one past the last match, so overlapping matches count. The space-separated
// "**" tokens of a log line never overlap, so each one counts once.
size_t Count(const std::string& s, const std::string& what)
{
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1))
        ++n;
    return n;
}

// "YYYY-MM-DDThh:mm:ss.mmmZ #1 <length>" and then <length> tokens, each two hex digits or "**".
bool WellFormedLogLine(const std::string& line)
{
    // sscanf must fill all ten fields. It also requires the 'Z' suffix and connection number 1,
    // since every log test uses a single connection.
    int y, mo, d, h, mi, sec, ms, conn;
    unsigned length;
    char z;
    if (std::sscanf(line.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d%c #%d %u", &y, &mo, &d, &h, &mi, &sec, &ms, &z, &conn,
                    &length) != 10 ||
        z != 'Z' || conn != 1)
        return false;
    std::istringstream tokens(line);
    std::string token;
    // Skips the timestamp, "#1" and the length, then counts the byte tokens. A line ending "#1 2
    // 00 02" passes with a count of 2.
    for (int i = 0; i < 3; ++i)
        tokens >> token;
    unsigned count = 0;
    while (tokens >> token) {
        const bool hex = token.size() == 2 && std::isxdigit(token[0]) && std::isxdigit(token[1]) &&
                         !std::isupper(token[0]) && !std::isupper(token[1]);
        if (!hex && token != "**")
            return false;
        ++count;
    }
    return count == length;
}

TEST(KelsrvLog, OneLinePerFrameWithPasswordsMasked)
{
    // mkdtemp replaces the XXXXXX in place, so dir then holds the created directory's path.
    char dir[] = "/tmp/kelsrv-log-XXXXXX";
    ASSERT_TRUE(::mkdtemp(dir));
    const std::string path = std::string(dir) + "/frames.log";
    ServerConfig cfg;
    cfg.logPath = path;
    cfg.scrambleSeed = 31337;
    {
        auto server = StartServer(cfg);
        LoopbackClient c(server->Port());
        ClientSide side;
        DoHello(c, side, "ALICE", "secret[app]");
        DoLogin(c, side, "secret");
        ASSERT_TRUE(c.SendBytes(Bytes(KeepAliveFrame.begin(), KeepAliveFrame.end())));
        Exchange(c, side, RequestFrame(REQ_LOGOUT, kNoClient));
        // The server is stopped and destroyed inside the block before the log file is read.
        server->Stop();
    }
    const std::string log = ReadFile(path);
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    // One line for each frame the client sent: hello, log-in, keep-alive and log-out.
    ASSERT_EQ(lines.size(), 4u);
    for (const auto& line : lines)
        EXPECT_TRUE(WellFormedLogLine(line)) << line;
    EXPECT_EQ(Count(log, Hex("secret")), 0u);
    EXPECT_NE(lines[0].find(Hex("ALICE")), std::string::npos) << "the hello is logged in clear but for its secrets";
    EXPECT_EQ(Count(lines[0], "**"), 7u + 31u);  // password and NUL, application-password field
    EXPECT_NE(lines[1].find(Hex("ALICE")), std::string::npos);
    EXPECT_EQ(Count(lines[1], "**"), 7u);  // masked password and its NUL
    // The third line is the keep-alive: length 2, followed by its two bytes.
    EXPECT_NE(lines[2].find(" 2 00 02"), std::string::npos);
    std::remove(path.c_str());
    ::rmdir(dir);
}

TEST(KelsrvLog, ALogInThatUnderstatesItsPasswordStillHidesItWhole)
{
    char dir[] = "/tmp/kelsrv-log-XXXXXX";
    ASSERT_TRUE(::mkdtemp(dir));
    const std::string path = std::string(dir) + "/frames.log";
    ServerConfig cfg;
    cfg.logPath = path;
    const std::string password = "longsecret";
    {
        auto server = StartServer(cfg);
        LoopbackClient c(server->Port());
        ClientSide side;
        DoHello(c, side, "ALICE", password);
        // The log-in frame by its table, its password length word claiming 1.
        Bytes f = RequestFrame(REQ_LOGIN, side.hello.clientId);
        // The frame is built by hand: the words at 6, 12 and 14 are set directly. The
        // password-length word claims 1, while the full ten-character password and its NUL follow
        // the user name.
        PutU16(f.data() + 6, 0xFFFF);
        PutU16(f.data() + 12, 1);
        PutU16(f.data() + 14, 3);
        for (char ch : std::string("ALICE"))
            f.push_back(uint8_t(ch));
        f.push_back(0);
        // The loop runs to i == size inclusive, so the NUL is masked too, with mask byte `size`.
        // That makes password.size()+1 masked bytes.
        for (size_t i = 0; i <= password.size(); ++i)
            f.push_back(uint8_t(i < password.size() ? password[i] : 0) ^ cfg.passwordMask[i]);
        for (char ch : std::string("DS1"))
            f.push_back(uint8_t(ch));
        f.push_back(0);
        Exchange(c, side, f);
        server->Stop();
    }
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(path));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 2u);
    // All eleven password bytes are hidden, not just the one the length claimed. The bytes around
    // them, the name's NUL and then DS1, stay in clear.
    EXPECT_EQ(Count(lines[1], "**"), password.size() + 1) << lines[1];
    EXPECT_NE(lines[1].find(Hex("ALICE") + " 00 **"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("** " + Hex("DS1") + " 00"), std::string::npos) << lines[1];
    std::remove(path.c_str());
    ::rmdir(dir);
}

// kelsrv as its own process, its descriptors limited when `fdLimit` is given.
class SpawnedKelsrv {
public:
    // Runs kelsrv under /bin/sh so that `ulimit -n` can apply first. The exec then replaces the
    // shell, so the pid is kelsrv's own. The port is read from the port file, polled up to 500
    // times at 10 ms (about 5 s). It stays 0 if the spawn failed or no port appeared, and the
    // tests assert it is non-zero.
    explicit SpawnedKelsrv(std::vector<std::string> options, int fdLimit = 0)
    {
        ::mkdtemp(dir_);
        portFile_ = std::string(dir_) + "/port";
        std::vector<std::string> args = {
            "/bin/sh",
            "-c",
            (fdLimit ? "ulimit -n " + std::to_string(fdLimit) + " && " : "") + "exec \"$0\" \"$@\"",
            KELSRV_PATH,
            "--port",
            "0",
            "--port-file",
            portFile_};
        args.insert(args.end(), options.begin(), options.end());
        std::vector<char*> argv;
        // The argv pointers point into `args`, which stays alive through the posix_spawn call.
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, "/bin/sh", nullptr, nullptr, argv.data(), environ) != 0)
            pid_ = 0;
        std::string port;
        for (int i = 0; pid_ && i < 500 && port.empty(); ++i) {
            port = ReadFile(portFile_);
            if (port.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        port_ = port.empty() ? 0 : uint16_t(std::stoi(port));
    }
    ~SpawnedKelsrv()
    {
        // Stops kelsrv only if Stop has not already reaped it, then removes the port file and the
        // directory.
        if (pid_)
            Stop();
        std::remove(portFile_.c_str());
        ::rmdir(dir_);
    }
    uint16_t port() const { return port_; }
    // SIGTERM; the wait status.
    int Stop()
    {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        // Clearing the pid stops the destructor from signalling and waiting a second time.
        pid_ = 0;
        return status;
    }

private:
    // The mkdtemp template; 32 bytes hold it and its NUL.
    char dir_[32] = "/tmp/kelsrv-prog-XXXXXX";
    std::string portFile_;
    pid_t pid_ = 0;
    uint16_t port_ = 0;
};

// The sanitizer build checks vtable pointers through a pipe of its own, which it cannot open
// while kelsrv's descriptors are used up; it then stops kelsrv with a report of its own making.
#if defined(__SANITIZE_ADDRESS__)
#define KELSRV_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELSRV_SANITIZED 1
#endif
#endif

TEST(KelsrvLoad, AcceptGoesOnOnceDescriptorsComeBack)
{
#ifdef KELSRV_SANITIZED
    GTEST_SKIP() << "the sanitizers need descriptors of their own";
#endif
    // Caps descriptors at 40 while allowing 1000 connections, so descriptors run out first. The 45
    // idle connections go past that limit.
    SpawnedKelsrv server({"--max-connections", "1000"}, 40);
    ASSERT_NE(server.port(), 0);
    {
        std::vector<std::unique_ptr<LoopbackClient>> idle;
        for (int i = 0; i < 45; ++i)
            idle.push_back(std::make_unique<LoopbackClient>(server.port()));
        ASSERT_TRUE(idle.back()->SendFrame(Hello("ALICE", "pw")));
        // The last connection's hello gets no answer while the descriptors are used up.
        EXPECT_FALSE(idle.back()->DataWithin(300)) << "served beyond the descriptor limit";
    }
    LoopbackClient c(server.port());
    ClientSide side;
    // Once the block has closed all 45 connections, a new connection is served, and kelsrv still
    // exits with status 0 on SIGTERM.
    EXPECT_EQ(DoHello(c, side).responseFlags, ResponseFlags::Done);
    const int status = server.Stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// True when a new connection gets its hello answered within `tries` attempts.
bool ServedAgain(uint16_t port, int tries)
{
    // Each try uses a new connection. Any answer frame to its hello counts as served, and failed
    // tries wait 10 ms before the next one.
    for (int i = 0; i < tries; ++i) {
        LoopbackClient c(port);
        if (c.SendFrame(Hello("ALICE", "pw")) && c.ReadFrame())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A connection beyond the cap has its hello answered and its log-in refused with result 20,
// a server error number and a text naming the cap, which the client reports as a refused
// log-in; then the server closes it.
TEST(KelsrvLoad, ConnectionsBeyondTheCapAreRefusedAtTheirLogIn)
{
    ServerConfig cfg;
    cfg.maxConnections = 2;
    auto server = StartServer(cfg);
    // Held by pointer so it can be closed partway through the test, freeing a slot.
    auto first = std::make_unique<LoopbackClient>(server->Port());
    LoopbackClient second(server->Port());
    ClientSide s1, s2;
    EXPECT_EQ(DoHello(*first, s1).responseFlags, ResponseFlags::Done);
    EXPECT_EQ(DoHello(second, s2).responseFlags, ResponseFlags::Done);

    LoopbackClient third(server->Port());
    ClientSide s3;
    EXPECT_EQ(DoHello(third, s3).result, 0);
    // This log-in frame names no data source. It is sent unscrambled because no seed is
    // configured.
    LoginRequest rq;
    rq.clientId = s3.hello.clientId;
    rq.userName = "ALICE";
    rq.password = "pw";
    rq.mask = s3.hello.passwordMask;
    Bytes f(64);
    f.resize(BuildLoginFrame(rq, f));
    ASSERT_TRUE(third.SendFrame(f));
    const auto answer = third.ReadFrame();
    ASSERT_TRUE(answer);
    const std::string text = "Too many connections: the server's limit is 2";
    // The answer is a 16-byte header, the text and its NUL, and nothing more.
    ASSERT_EQ(answer->size(), 16 + text.size() + 1);
    const uint8_t* a = answer->data();
    EXPECT_EQ(GetU16(a + 2), REQ_LOGIN);
    EXPECT_EQ(GetU16(a + 8), ResponseFlags::Done);
    EXPECT_EQ(GetU16(a + 10), 20);  // refused with the server's error number and text
    // The word at 12 is the server error number, which is 1 here.
    EXPECT_EQ(GetU16(a + 12), 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(a + 16)), text);
    EXPECT_TRUE(third.ReadOnce(16).empty()) << "the refused connection ends";

    first.reset();
    // The server notices the closed connection asynchronously, so new connections are retried up
    // to 200 times.
    EXPECT_TRUE(ServedAgain(server->Port(), 200));
}

TEST(KelsrvProgram, ListensOnTheChosenPortAndStopsOnSigterm)
{
    SpawnedKelsrv server({"--seed", "0x77"});
    ASSERT_NE(server.port(), 0);
    {
        LoopbackClient c(server.port());
        ClientSide side;
        // The program's --seed option is the session seed carried in the hello answer.
        EXPECT_EQ(DoHello(c, side).sessionSeed, 0x77u);
    }
    const int status = server.Stop();
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Several clients at once over sockets: the sample table open shared by two connections,
// each with its own position and SET DELETED mode; an exclusive open is refused meanwhile.
TEST(KelsrvTables, TwoClientsReadTheSampleTable)
{
    ServerConfig config;
    std::string error;
    // The seed file's tables go straight into the in-process server's configuration.
    ASSERT_TRUE(LoadSeedFile(KEL_SAMPLE_DATA, config.tables, error)) << error;
    auto server = StartServer(std::move(config));
    LoopbackClient c1(server->Port()), c2(server->Port());
    ClientSide s1, s2;
    for (auto [c, s] : {std::pair{&c1, &s1}, std::pair{&c2, &s2}}) {
        DoHello(*c, *s);
        ASSERT_EQ(DoLogin(*c, *s).result, 0);
        // Both connections open the table under the lower-case name "customer". The later open
        // under "CUSTOMER" shows the name matches either way.
        EXPECT_EQ(Exchange(*c, *s, test::OpenFrame(0, 0x0400, 5, "", "customer")).responseFlags, 0x0101);
    }
    // The second, non-shared open on a different area gets different flags while both shared opens
    // are held. After both are closed, the same request gets 0x0101.
    EXPECT_EQ(Exchange(c2, s2, test::OpenFrame(1, 0, 5, "", "CUSTOMER")).responseFlags, 0x0401);
    EXPECT_EQ(Exchange(c2, s2, RequestFrame(REQ_SET_DELETED, 1, 1)).responseFlags, ResponseFlags::Done);

    // Record 37 is deleted: the first connection reads it, the second passes over it.
    auto skipTo36 = [](LoopbackClient& c, ClientSide& s) {
        Exchange(c, s, test::Frame(REQ_GO_TOP, 0, 0, 0, 0, 1));
        Exchange(c, s, test::SkipFrame(0, 35, 0, 1));
        EXPECT_TRUE(c.SendFrame(test::SkipFrame(0, 1, 0, 1), &s.scramble));
        auto a = c.ReadFrame(&s.scramble);
        return a && a->size() >= 24 ? int32_t(GetU32(a->data() + 20)) : -1;
    };
    EXPECT_EQ(skipTo36(c1, s1), 37);
    EXPECT_EQ(skipTo36(c2, s2), 38);
    for (auto [c, s] : {std::pair{&c1, &s1}, std::pair{&c2, &s2}})
        EXPECT_EQ(Exchange(*c, *s, test::Frame(REQ_CLOSE_TABLE, 0, 0, 0, 0, 0)).responseFlags, ResponseFlags::Done);
    EXPECT_EQ(Exchange(c2, s2, test::OpenFrame(1, 0, 5, "", "CUSTOMER")).responseFlags, 0x0101);
}

// A connection that sends nothing, not even a keep-alive, for longer than the idle limit is
// ended and its locks go with it; one that sends keep-alives keeps its own.
TEST(KelsrvSession, ASilentConnectionIsEndedAfterTheIdleLimitAndItsLocksGo)
{
    ServerConfig config;
    config.tables = {test::People()};
    // An idle limit of 1.5 s; the loop below allows up to 400 × 25 ms = 10 s for the silent peer
    // to be ended.
    config.idleLimitMs = 1500;
    auto server = StartServer(std::move(config));
    const Bytes keepAlive(KeepAliveFrame.begin(), KeepAliveFrame.end());
    // A REQ_LOCK frame whose 4-byte payload is the record number.
    auto lock = [](int32_t r) {
        Bytes n(4);
        PutU32(n.data(), uint32_t(r));
        return test::Frame(REQ_LOCK, 0, 0x0002, 1, 100, 0, n);
    };
    struct Peer {
        LoopbackClient c;
        ClientSide side;
    };
    std::vector<std::unique_ptr<Peer>> peers;
    for (int i = 0; i < 3; ++i) {
        // Peers are held by pointer, so the references taken below point to fixed objects.
        peers.push_back(std::unique_ptr<Peer>(new Peer{LoopbackClient(server->Port()), {}}));
        Peer& p = *peers.back();
        DoHello(p.c, p.side);
        ASSERT_EQ(DoLogin(p.c, p.side).result, 0);
        ASSERT_EQ(Exchange(p.c, p.side, test::OpenFrame(0, 0x0400, 5, "DATA", "PEOPLE")).responseFlags, 0x0101);
    }
    Peer &silent = *peers[0], &talker = *peers[1], &other = *peers[2];
    ASSERT_EQ(Exchange(silent.c, silent.side, lock(3)).responseFlags, 0x0041);
    ASSERT_EQ(Exchange(talker.c, talker.side, lock(4)).responseFlags, 0x0041);
    // While the silent peer holds record 3, the third peer's lock gets 0x0001 instead of the
    // 0x0041 the first two got.
    ASSERT_EQ(Exchange(other.c, other.side, lock(3)).responseFlags, 0x0001);
    bool granted = false;
    for (int i = 0; i < 400 && !granted; ++i) {
        // Only the talker keeps its connection alive. The lock on 3 is retried until the silent
        // peer is ended and its lock released.
        ASSERT_TRUE(talker.c.SendBytes(keepAlive));
        granted = Exchange(other.c, other.side, lock(3)).responseFlags & ResponseFlags::Granted;
        if (!granted)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_TRUE(granted);
    // The server has closed the silent connection: its end of the stream, not a time-out.
    EXPECT_TRUE(silent.c.ReadOnce(1).empty());
    EXPECT_EQ(silent.c.lastError(), 0);
    // The talker's keep-alives kept its connection, so its lock on record 4 still holds against
    // the third peer.
    EXPECT_EQ(Exchange(other.c, other.side, lock(4)).responseFlags, 0x0001);
}

// Memo texts over the connection, plain and scrambled: the write's go-aheads with a
// keep-alive between two frames, the read's continuation requests.
TEST(KelsrvTables, MemoWriteAndReadInPiecesOverTheConnection)
{
    // The same memo exchange runs once plain and once with a session seed.
    for (uint32_t seed : {0u, 0x5EEDu}) {
        ServerConfig config;
        config.tables = {test::People()};
        config.scrambleSeed = seed;
        auto server = StartServer(std::move(config));
        LoopbackClient c(server->Port());
        ClientSide side;
        DoHello(c, side);
        ASSERT_EQ(DoLogin(c, side).result, 0);
        ASSERT_EQ(Exchange(c, side, test::OpenFrame(0, 0x0400, 5, "DATA", "PEOPLE")).responseFlags, 0x0101);

        Bytes text(20000);
        for (size_t i = 0; i < text.size(); ++i)
            text[i] = uint8_t(i % 251);
        Bytes f(8192);
        f.resize(BuildMemoWriteFirst(f, MemoRequest{1, 0, kMemoLastFlag, 4, 0, 2}, text));
        // The first write frame carries kMemoFirstPieceMax bytes of text and is 8190 bytes long.
        ASSERT_EQ(f.size(), 8190u);
        ASSERT_TRUE(c.SendFrame(f, &side.scramble));
        size_t sent = kMemoFirstPieceMax;
        while (sent < text.size()) {
            auto goAhead = c.ReadFrame(&side.scramble);
            ASSERT_TRUE(goAhead);
            ASSERT_EQ(goAhead->size(), 4u);
            // A raw keep-alive is sent between the go-ahead and the next piece; the server must
            // skip it without losing the piece.
            ASSERT_TRUE(c.SendBytes(Bytes(KeepAliveFrame.begin(), KeepAliveFrame.end())));
            const size_t k = std::min(kMemoNextPieceMax, text.size() - sent);
            Bytes piece(8192);
            piece.resize(BuildPieceFrame(piece, std::span(text).subspan(sent, k)));
            ASSERT_TRUE(c.SendFrame(piece, &side.scramble));
            sent += k;
        }
        auto done = c.ReadFrame(&side.scramble);
        ASSERT_TRUE(done);
        EXPECT_EQ(DecodeResponseHeader(done->data()).responseCode, RSP_MEMO_SET);
        EXPECT_EQ(DecodeResponseHeader(done->data()).responseFlags, ResponseFlags::Done);

        Bytes rq(20);
        BuildMemoReadRequest(rq, MemoRequest{1, 0, 0, 4, 0, 2});
        ASSERT_TRUE(c.SendFrame(rq, &side.scramble));
        auto first = c.ReadFrame(&side.scramble);
        ASSERT_TRUE(first);
        auto answer = ParseMemoReadAnswer(*first);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->length, 20000);
        MemoChain chain(answer->length);
        chain.Add(answer->piece, false);
        for (int i = 0; i < 2; ++i) {
            const Bytes more(MemoReadContinuation.begin(), MemoReadContinuation.end());
            // With a seed, the continuation frame is scrambled. With a zero seed, a literal
            // four-byte frame is sent raw.
            ASSERT_TRUE(seed ? c.SendFrame(more, &side.scramble) : c.SendBytes(Bytes{0x00, 0x04, 0x20, 0x00}));
            auto piece = c.ReadFrame(&side.scramble);
            ASSERT_TRUE(piece);
            // The test expects the text to be complete after exactly two continuation pieces.
            EXPECT_TRUE(chain.Add(PieceOf(*piece)));
        }
        EXPECT_TRUE(chain.complete());
        EXPECT_EQ(chain.text(), text);
        // The connection goes on with ordinary requests.
        EXPECT_EQ(Exchange(c, side, test::Frame(REQ_GO_TOP, 0, 0, 0, 0, 1)).responseFlags, 0x0005);
    }
}

// Two connections append to one table at once: every append gets its own record, locked
// for its area, and each connection counts the other's records.
TEST(KelsrvTables, TwoClientsAppendToTheSameTableAtOnce)
{
    ServerConfig config;
    config.tables = {test::People()};
    auto server = StartServer(std::move(config));
    constexpr int kAppends = 150;
    // Each thread writes only its own vector; they are read only after both threads have joined.
    std::vector<int32_t> numbers[2];
    auto client = [&](int i) {
        LoopbackClient c(server->Port());
        ClientSide side;
        DoHello(c, side);
        ASSERT_EQ(DoLogin(c, side).result, 0);
        // Both connections open PEOPLE on area 3. The ASSERTs inside the lambda end only that
        // thread's lambda.
        ASSERT_EQ(Exchange(c, side, test::OpenFrame(3, 0x0400, 5, "DATA", "PEOPLE")).responseFlags, 0x0101);
        for (int n = 0; n < kAppends; ++n) {
            Bytes payload(6, 0);
            payload[4] = uint8_t(n % 2);
            ASSERT_TRUE(c.SendFrame(test::Frame(REQ_APPEND, 3, 0, 0, 0, 0, payload), &side.scramble));
            auto a = c.ReadFrame(&side.scramble);
            ASSERT_TRUE(a && a->size() == 20);
            ASSERT_EQ(DecodeResponseHeader(a->data()).responseFlags, 0x0101);
            // Each append answer is 20 bytes, with the new record number at 16.
            numbers[i].push_back(int32_t(GetU32(a->data() + 16)));
        }
        ASSERT_TRUE(c.SendFrame(test::Frame(REQ_REC_COUNT, 3, 0, 0, 0, 0), &side.scramble));
        auto count = c.ReadFrame(&side.scramble);
        ASSERT_TRUE(count && count->size() == 20);
        // Each count must include the table's 7 records plus at least this connection's own 150
        // appends.
        EXPECT_GE(int32_t(GetU32(count->data() + 16)), 7 + kAppends);
    };
    std::thread t0(client, 0), t1(client, 1);
    t0.join();
    t1.join();
    std::vector<int32_t> all = numbers[0];
    all.insert(all.end(), numbers[1].begin(), numbers[1].end());
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), size_t(2 * kAppends));
    // The 300 numbers, once sorted, must be exactly 8 to 307: no record given out twice and none
    // skipped.
    for (size_t i = 0; i < all.size(); ++i)
        EXPECT_EQ(all[i], int32_t(8 + i));
}

TEST(KelsrvTables, TableRequestsBeforeTheLogInAreRefused)
{
    auto server = StartServer(ServerConfig{});
    LoopbackClient c(server->Port());
    ClientSide side;
    DoHello(c, side);
    // A hello alone is not enough: opening a table before the log-in gets an error-text answer.
    EXPECT_EQ(Exchange(c, side, test::OpenFrame(0, 0x0400, 5, "", "CUSTOMER")).responseFlags, ResponseFlags::ErrorText);
}

TEST(KelsrvProgram, ServesTheTablesOfItsSeedFile)
{
    // The program loads its tables from --data and serves them, and exits with status 0 on
    // SIGTERM.
    SpawnedKelsrv server({"--data", KEL_SAMPLE_DATA});
    ASSERT_NE(server.port(), 0);
    {
        LoopbackClient c(server.port());
        ClientSide side;
        DoHello(c, side);
        ASSERT_EQ(DoLogin(c, side).result, 0);
        EXPECT_EQ(Exchange(c, side, test::OpenFrame(0, 0x0400, 5, "", "CUSTOMER")).responseFlags, 0x0101);
    }
    const int status = server.Stop();
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace kelsrv
