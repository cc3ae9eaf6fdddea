#include "client_fixture.h"
#include "mt_reference.h"
#include "release_scan.h"

#include "client/login/connect_and_login.h"
#include "platform/runtime/set.h"
#include "wire/scramble_constants.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <thread>

using namespace clienttest;
using kel::Session;

namespace {

constexpr uint16_t kAssignedId = 0x0042;
const kel::PasswordMask kMask{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB,
                              0xCC, 0xDD, 0xEE, 0xF0, 0x0F, 0x1E, 0x2D, 0x3C, 0x4B, 0x5A, 0x69,
                              0x78, 0x87, 0x96, 0xA5, 0xB4, 0xC3, 0xD2, 0xE1, 0x01, 0x80};

std::string HexPort(uint16_t port)
{
    char text[8];
    std::snprintf(text, sizeof text, "%X", port);
    return text;
}

void PutText(Bytes& f, size_t at, const std::string& s)
{
    std::copy(s.begin(), s.end(), f.begin() + long(at));
    f[at + s.size()] = 0;
}

// The plain hello frame by its table, for user u, password p, an empty application
// password (30 blanks) and no address block; `tick` is what the client put at byte 16.
Bytes ExpectedHello(const std::string& u, const std::string& p, uint16_t tick)
{
    Bytes f(201, 0);
    f[0] = 0x00;
    f[1] = 0xC9;
    Put16(f, 2, 999);
    Put16(f, 4, 0xFFFF);
    Put16(f, 6, 0xFFFF);
    Put16(f, 8, 0x0001);
    Put16(f, 10, 0);
    Put16(f, 12, 1024);
    Put16(f, 14, 3);
    Put16(f, 16, tick);
    PutText(f, 18, u);
    PutText(f, 19 + u.size(), p);
    PutText(f, 20 + u.size() + p.size(), std::string(30, ' '));
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    const int year = utc.tm_year + 1900;
    const size_t date = 51 + u.size() + p.size();
    f[date] = uint8_t(year / 100 + 100);
    f[date + 1] = uint8_t(year % 100 + 100);
    f[date + 2] = uint8_t(utc.tm_mon + 1);
    f[date + 3] = uint8_t(utc.tm_mday);
    // Scrambled from byte 18 to the date's end with the stream seeded by the header words.
    uint16_t seed = 0;
    for (size_t at = 2; at <= 16; at += 2)
        seed ^= uint16_t(f[at] | f[at + 1] << 8);
    auto mt = kel::test::ReferenceMt(seed ? seed : kel::scramble::kZeroSeedDefault);
    for (size_t i = 18; i < 55 + u.size() + p.size(); ++i)
        f[i] ^= uint8_t(mt());
    return f;
}

Bytes HelloAnswer(uint32_t seed, uint8_t minor = 3)
{
    Bytes payload(52, 0);  // bytes 16..67
    payload[0] = 2;        // platform
    payload[4] = minor;
    payload[5] = 4;  // major
    payload[6] = 9;  // fourth, not compared
    payload[7] = 3;  // sub
    for (int i = 0; i < 4; ++i)
        payload[16 + i] = uint8_t(seed >> (8 * i));
    std::copy(kMask.begin(), kMask.end(), payload.begin() + 20);
    Bytes f = AnswerFrame(0x0041, payload);
    Put16(f, 4, kAssignedId);
    return f;
}

Bytes ExpectedLogin(const std::string& u, const std::string& p, const std::string& d)
{
    Bytes f(19 + u.size() + p.size() + d.size(), 0);
    f[0] = uint8_t(f.size() >> 8);
    f[1] = uint8_t(f.size());
    Put16(f, 2, 1);
    Put16(f, 4, kAssignedId);
    Put16(f, 6, 0xFFFF);
    Put16(f, 12, uint16_t(p.size() + 1));
    Put16(f, 14, 3);
    PutText(f, 16, u);
    PutText(f, 17 + u.size(), p);
    for (size_t i = 0; i <= p.size(); ++i)
        f[17 + u.size() + i] ^= kMask[i];
    PutText(f, 18 + u.size() + p.size(), d);
    return f;
}

Bytes LoginAnswer()
{
    Bytes payload{0x78, 0x56, 0x34, 0x12, 0x05, 0x00, 0xFF, 0x00};  // session id, kind 5, 255 columns
    for (const char* t : {"SCOTT TIGER", "first text", "second text"}) {
        Bytes b = TextBytes(t);
        payload.insert(payload.end(), b.begin(), b.end());
    }
    return AnswerFrame(0x0001, payload);
}

// The answer made 65535 bytes long: the client grows its buffers to receive it.
Bytes Longest(Bytes f)
{
    f.resize(65535, 0);
    f[0] = 0xFF;
    f[1] = 0xFF;
    return f;
}

// The next frame from the client that is not an acknowledgement of a long answer.
std::optional<Bytes> ReadPastAcks(int fd)
{
    auto f = peer::ReadFrame(fd);
    while (f && f->size() == 4)
        f = peer::ReadFrame(fd);
    return f;
}

class LoginExchangeTest : public ClientTest {
protected:
    void TearDown() override
    {
        peer::Close(peerFd_);
        ClientTest::TearDown();
        rt::resetSets();
    }
    peer::Listener listener_;
    int peerFd_ = -1;
};

// The peer's side of a log-in: the hello in clear, the log-in frame scrambled with the
// connection's table when the seed is not 0.
TEST_F(LoginExchangeTest, HelloAndLoginFramesByteExactPlainAndScrambled)
{
    const std::string user = "ANNA", password = "secret", source = "SALES";
    for (uint32_t seed : {0u, 0x1234ABCDu}) {
        SCOPED_TRACE(seed);
        Bytes hello, login, setDeleted;
        std::thread server([&] {
            peerFd_ = listener_.Accept();
            auto h = peer::ReadFrame(peerFd_);
            if (!h || h->size() != 201)
                return;
            hello = *h;
            peer::Write(peerFd_, HelloAnswer(seed));
            auto l = peer::ReadFrame(peerFd_);
            if (!l)
                return;
            login = *l;
            Bytes answer = LoginAnswer();
            Bytes ok = AnswerFrame(0x0001);
            if (seed) {
                const auto t = kel::test::ReferenceTable(seed);
                ReferenceScrambleFrame(t, login);  // back to clear
                ReferenceScrambleFrame(t, answer);
                ReferenceScrambleFrame(t, ok);
            }
            peer::Write(peerFd_, answer);
            if (auto d = peer::ReadFrame(peerFd_, 300)) {
                setDeleted = *d;
                peer::Write(peerFd_, ok);
            }
        });
        rt::setSet(rt::Set::Deleted, rt::Item::logical(seed != 0));
        const int result = kel::ConnectAndLogin("", "127.0.0.1", HexPort(listener_.port()).c_str(), "ANNA", "secret",
                                                "SALES extra", kel::kModeAuto);
        server.join();
        EXPECT_EQ(result, 0);
        ASSERT_EQ(hello.size(), 201u);
        const uint16_t tick = uint16_t(hello[16] | hello[17] << 8);
        EXPECT_EQ(hello, ExpectedHello(user, password, tick));
        const Bytes expectedLogin = ExpectedLogin(user, password, source);
        EXPECT_EQ(login.size(), expectedLogin.size());
        EXPECT_EQ(login, expectedLogin);
        // SET DELETED reaches the server only when it is on.
        if (seed) {
            ReferenceScrambleFrame(kel::test::ReferenceTable(seed), setDeleted);
            Bytes expected(16, 0);
            expected[1] = 16;
            Put16(expected, 2, 15);
            Put16(expected, 4, kAssignedId);
            Put16(expected, 6, 0xFFFF);
            Put16(expected, 10, 1);
            EXPECT_EQ(setDeleted, expected);
        } else {
            EXPECT_TRUE(setDeleted.empty());
        }

        const auto& st = Session();
        EXPECT_EQ(st.connected, 1);
        EXPECT_EQ(st.clientId, kAssignedId);
        EXPECT_EQ(st.scramble.sessionSeed, seed);
        EXPECT_TRUE(st.serverInfo.flag0040);
        EXPECT_EQ(st.sessionId, 0x12345678u);
        EXPECT_EQ(st.dbKind, 5);
        EXPECT_EQ(st.maxColumns, 255);
        EXPECT_STREQ(st.dbUser.data(), "SCOTT");
        EXPECT_STREQ(st.loginText1.data(), "first text");
        EXPECT_STREQ(st.userName.data(), "ANNA");
        EXPECT_STREQ(st.dataSource.data(), "SALES");
        EXPECT_EQ(st.serverVersion, (std::array<uint16_t, 4>{4, 3, 3, 9}));
        EXPECT_EQ(st.firstLogin, 0);

        // Neither the password nor its masked form stays in the send buffer.
        const uint8_t* sb = st.comm.sendBuf.get();
        const Bytes sent(sb, sb + 201);
        EXPECT_EQ(std::search(sent.begin(), sent.end(), password.begin(), password.end()), sent.end());
        const Bytes masked(expectedLogin.begin() + 17 + 4, expectedLogin.begin() + 17 + 4 + 7);
        EXPECT_EQ(std::search(sent.begin(), sent.end(), masked.begin(), masked.end()), sent.end());
        EXPECT_TRUE(std::all_of(sb + 21, sb + 28, [](uint8_t b) { return b == 0; }));

        peer::Close(peerFd_);
        peerFd_ = -1;
        kel::NetClose();
        Session().connected = 0;
        Session().clientId = kel::kNoClient;
    }
}

// Refusals end with the socket closed, the client id back at 0xFFFF and nothing connected.
TEST_F(LoginExchangeTest, FailedLoginLeavesNoClientIdAndNoScrambleTable)
{
    std::thread server([&] {
        peerFd_ = listener_.Accept();
        if (!peer::ReadFrame(peerFd_))
            return;
        peer::Write(peerFd_, HelloAnswer(0x55AA55AA));
        if (!peer::ReadFrame(peerFd_))
            return;
        Bytes refusal = AnswerFrame(0x0001, TextBytes("ORA-01017 invalid username"), 20);
        Put16(refusal, 12, 1017);
        ReferenceScrambleFrame(kel::test::ReferenceTable(0x55AA55AA), refusal);
        peer::Write(peerFd_, refusal);
    });
    Session().loginErrorText = kel::RuntimeBlock<char>::Allocate(251);
    Session().loginErrorText.get()[0] = 0;
    const int result = kel::ConnectAndLogin(nullptr, "127.0.0.1", HexPort(listener_.port()).c_str(), "ANNA", "pw[app]",
                                            "DS", kel::kModeTcp);
    server.join();
    EXPECT_EQ(result, 20);
    const auto& st = Session();
    EXPECT_EQ(st.connected, 0);
    EXPECT_EQ(st.clientId, kel::kNoClient);
    EXPECT_EQ(st.transport.serverSocket, w32::INVALID_SOCKET);
    EXPECT_EQ(st.scramble.sessionTable, nullptr);
    EXPECT_EQ(st.serverErrorNumber, 1017u);
    EXPECT_STREQ(st.loginErrorText.get(), "ORA-01017 invalid username");
    EXPECT_TRUE(errors_.empty());
}

// An accepting log-in answer of the header alone carries no session: the log-in fails
// with the general server error and leaves no connection.
TEST_F(LoginExchangeTest, AnAcceptingAnswerWithoutItsFieldsIsAGeneralError)
{
    std::thread server([&] {
        peerFd_ = listener_.Accept();
        if (!peer::ReadFrame(peerFd_))
            return;
        peer::Write(peerFd_, HelloAnswer(0x55AA55AA));
        if (!peer::ReadFrame(peerFd_))
            return;
        Bytes bare = AnswerFrame(0x0001);
        ReferenceScrambleFrame(kel::test::ReferenceTable(0x55AA55AA), bare);
        peer::Write(peerFd_, bare);
    });
    const int result = kel::ConnectAndLogin(nullptr, "127.0.0.1", HexPort(listener_.port()).c_str(), "ANNA", "pw", "DS",
                                            kel::kModeTcp);
    server.join();
    EXPECT_EQ(result, 8);
    const auto& st = Session();
    EXPECT_EQ(st.connected, 0);
    EXPECT_EQ(st.clientId, kel::kNoClient);
    EXPECT_EQ(st.transport.serverSocket, w32::INVALID_SOCKET);
    EXPECT_EQ(st.scramble.sessionTable, nullptr);
    EXPECT_TRUE(errors_.empty());
}

// A long answer to the hello or to the log-in grows the buffers while the old send buffer
// still holds the scrambled password or the masked one: the freed block must not.
TEST_F(LoginExchangeTest, NoPasswordStaysInBuffersFreedByGrowth)
{
    const std::string user = "ANNA", password = "fourteen-chars";
    const size_t lu = user.size(), lp = password.size();
    for (bool longHello : {true, false}) {
        SCOPED_TRACE(longHello ? "long hello answer" : "long log-in answer");
        Bytes hello, login;
        std::thread server([&] {
            peerFd_ = listener_.Accept();
            auto h = peer::ReadFrame(peerFd_);
            if (!h)
                return;
            hello = *h;
            peer::Write(peerFd_, longHello ? Longest(HelloAnswer(0)) : HelloAnswer(0));
            auto l = ReadPastAcks(peerFd_);
            if (!l)
                return;
            login = *l;
            peer::Write(peerFd_, longHello ? LoginAnswer() : Longest(LoginAnswer()));
        });
        std::optional<ReleaseScan> scan(std::in_place);
        const int result = kel::ConnectAndLogin("", "127.0.0.1", HexPort(listener_.port()).c_str(), user.c_str(),
                                                password.c_str(), "DS", kel::kModeTcp);
        server.join();
        EXPECT_EQ(result, 0);
        ASSERT_EQ(hello.size(), 201u);
        ASSERT_EQ(login.size(), 19 + lu + lp + 2);
        // The password and the application-password field as the hello scrambled them,
        // and the password as the log-in masked it.
        const Bytes scrambled(hello.begin() + long(19 + lu), hello.begin() + long(51 + lu + lp));
        const Bytes masked(login.begin() + long(17 + lu), login.begin() + long(18 + lu + lp));
        EXPECT_EQ(scan->Count(), 2u);  // the old receive and send buffers
        EXPECT_EQ(scan->BlocksHolding(scrambled), 0);
        EXPECT_EQ(scan->BlocksHolding(masked), 0);
        EXPECT_EQ(Session().comm.commCapacity, 65535);
        scan.reset();

        peer::Close(peerFd_);
        peerFd_ = -1;
        kel::NetClose();
        kel::FreeCommBuffers();  // the next log-in starts again with 8192 bytes
        Session().connected = 0;
        Session().clientId = kel::kNoClient;
    }
}

}  // namespace
