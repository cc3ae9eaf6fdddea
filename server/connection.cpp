// One client connection: reads frames, answers them and applies the configured faults.
#include "server/answer.h"
#include "server/context.h"
#include "server/socket_io.h"
#include "server/tables/memo_transfer.h"
#include "server/tables/table_answers.h"
#include "wire/byte_order.h"
#include "wire/codes.h"
#include "wire/frame.h"
#include "wire/hello.h"
#include "wire/login.h"
#include "wire/scramble.h"
#include "wire/wire_text.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <sys/socket.h>
#include <thread>

namespace kelsrv {

namespace {

using namespace kel;

// The refusal a fault sends for a request of `code`; a memo write is refused, as the server
// refuses one itself, with the answer that ends a write.
Bytes RefusalOf(uint16_t code)
{
    return ErrorAnswer(code == REQ_WRITE_MEMO ? uint16_t(RSP_MEMO_SET) : code, kFaultErrorText);
}

// The server error number that a connection beyond the cap is refused with.
constexpr uint16_t kConnectionLimitError = 1;

// The clear texts of a hello frame, the frame as it is logged (unscrambled up to the date)
// and where its secrets stand.
struct HelloRead {
    SeenHello seen;
    Bytes clear;
    std::vector<ByteRange> secrets;
};

std::optional<HelloRead> ReadHello(const Bytes& frame, ScrambleState& rng, const PasswordMask& mask)
{
    // A frame shorter than the fixed hello size is rejected before anything is unscrambled; the
    // unscrambling works on a copy, so `frame` keeps the received bytes.
    if (frame.size() < kHelloFrameSize)
        return std::nullopt;
    Bytes clear = frame;
    if (!ScrambleHello(rng, clear.data(), clear.size()))
        return std::nullopt;
    std::span<const uint8_t> f(clear);
    HelloRead r;
    const RequestHeader h = DecodeRequestHeader(clear.data());
    r.seen.clientId = h.clientId;
    // The two bytes right after the header hold the tick; the user name starts at offset 18, and
    // the password follows it.
    r.seen.tick = GetU16(clear.data() + 16);
    const WireText user = TakeText(f, 18, kMaxUserName + 1);
    const WireText pass = TakeText(f, user.next, kMaxPassword + 1);
    // Each text is read with room for one byte more than its limit, so an over-long name or
    // password shows up here and makes the hello unreadable.
    if (user.text.size() > kMaxUserName || pass.text.size() > kMaxPassword)
        return std::nullopt;
    const auto l = HelloLayout::For(user.text.size(), pass.text.size());
    r.seen.userName = user.text;
    r.seen.maskedPassword = ApplyPasswordMask(pass.text, mask);
    // The application field is stored masked: each byte is XORed with the password mask byte at
    // the same position.
    for (size_t i = 0; i < r.seen.maskedAppField.size(); ++i)
        r.seen.maskedAppField[i] = clear[l.appField + i] ^ mask[i];
    std::copy_n(clear.begin() + std::ptrdiff_t(l.date), r.seen.date.size(), r.seen.date.begin());
    if (h.requestFlags & kHelloAddressFlag) {
        // The address block sits at param1 past the header. It must start no earlier than the end
        // of the hello's content and must fit in the frame; it is copied from the frame as
        // received.
        const size_t at = kHeaderSize + h.param1;
        if (at < l.contentEnd || at + kAddressBlockSize > frame.size())
            return std::nullopt;
        AddressBlock block;
        std::copy_n(frame.begin() + std::ptrdiff_t(at), kAddressBlockSize, block.begin());
        r.seen.addressBlock = block;
    }
    // These ranges are hidden in the log: the password and the application field, each with its
    // terminating byte.
    r.secrets = {{l.password, pass.text.size() + 1}, {l.appField, kAppPasswordWidth + 1}};
    // The logged frame has its first contentEnd bytes unscrambled and keeps the rest, such as an
    // address block, as received.
    r.clear = frame;
    std::copy_n(clear.begin(), l.contentEnd, r.clear.begin());
    return r;
}

// Serves one socket on the calling thread and owns none of it. Its per-connection state (the
// session scramble, hello and log-in flags, and the table session with any memo transfer in
// progress) is shared only through ctx_.
class Connection {
public:
    Connection(int fd, uint32_t id, ServerContext& ctx)
        : fd_(fd), id_(id), ctx_(ctx), cfg_(ctx.config), tables_(ctx.catalogue)
    {}

    void Run()
    {
        Bytes frame;
        // The frame buffer is reused; the loop ends when a read fails or when Handle asks for the
        // connection to end.
        while (ReadFrame(fd_, frame)) {
            if (!Handle(frame))
                break;
        }
    }

    // A connection beyond the cap: its hello is answered as any other, its log-in refused with
    // result 20 and a text that names the cap (the client reports a refused log-in); then the
    // connection ends, as it does at any other request.
    void Refuse()
    {
        Bytes frame;
        // Only a hello and then a log-in are served here. A successful hello loops for the next
        // frame, a log-in after it is logged and refused, and any other frame, or a refused hello
        // followed by anything, ends the loop.
        while (ReadFrame(fd_, frame) && frame.size() >= kHeaderSize &&
               ApplySessionScramble(scramble_, frame.data(), frame.size())) {
            const Request rq{DecodeRequestHeader(frame.data()), frame, id_};
            if (rq.header.requestCode == REQ_HELLO && !helloDone_ && Hello(rq))
                continue;
            if (rq.header.requestCode == REQ_LOGIN && helloDone_) {
                ctx_.log.Write(id_, frame, LoginSecrets(frame, cfg_.passwordMask));
                Send(CapRefusal(), REQ_LOGIN);
            }
            return;
        }
    }

private:
    bool Handle(Bytes& frame)
    {
        // Keep-alives are recognised by their length alone, before any unscrambling, so they are
        // accepted even in the middle of a memo write or read.
        if (frame.size() == KeepAliveFrame.size()) {
            ctx_.log.Write(id_, frame, {});
            ctx_.Observe([](Observations& o) { ++o.keepAlives; });
            return true;
        }
        // While a memo write is active, every other frame is taken as its next piece, even one
        // that looks like an acknowledgement.
        if (tables_.memoWrite.active)
            return MemoPiece(frame);
        if (tables_.memoRead.Pending() && frame.size() == MemoReadContinuation.size()) {
            if (auto piece = MemoReadPieceFor(frame))
                return Send(*piece, REQ_READ_MEMO);
        }
        // Any frame that does not continue a pending memo read abandons that read.
        tables_.memoRead = {};
        // An acknowledgement that arrives outside WaitForAck is only logged and counted.
        if (std::equal(frame.begin(), frame.end(), AckFrame.begin(), AckFrame.end())) {
            ctx_.log.Write(id_, frame, {});
            ctx_.Observe([](Observations& o) { ++o.acks; });
            return true;
        }
        // A frame too short for a header is logged and ends the connection.
        if (frame.size() < kHeaderSize) {
            ctx_.log.Write(id_, frame, {});
            return false;
        }
        if (!ApplySessionScramble(scramble_, frame.data(), frame.size()))
            return false;
        Request rq{DecodeRequestHeader(frame.data()), frame, id_};
        // The hello is logged by Hello itself, so it can hide the secrets it has located.
        if (rq.header.requestCode == REQ_HELLO)
            return Hello(rq);
        // Log-in frames are logged with their secret ranges hidden.
        ctx_.log.Write(id_, frame,
                       rq.header.requestCode == REQ_LOGIN ? LoginSecrets(frame, cfg_.passwordMask)
                                                          : std::vector<ByteRange>{});
        // Refuse answers before the request has any effect. Send skips FaultHits for Refuse, so
        // each request is counted only once.
        if (cfg_.fault == Fault::Refuse && FaultHits(rq.header.requestCode))
            return Send(RefusalOf(rq.header.requestCode), rq.header.requestCode);
        // The built-in memo write runs only after log-in and when no handler or canned answer
        // exists; otherwise the request goes through Answer.
        if (rq.header.requestCode == REQ_WRITE_MEMO && loggedIn_ && !Scripted(REQ_WRITE_MEMO)) {
            const MemoWriteStep step = BeginMemoWrite(tables_, rq);
            return Send(step.answer, REQ_WRITE_MEMO);
        }
        return Send(Answer(rq), rq.header.requestCode);
    }

    // Only a non-empty canned queue counts as scripted.
    bool Scripted(uint16_t code) const { return cfg_.handlers.count(code) || ctx_.HasCanned(code); }

    // A frame while a memo write awaits its pieces: the next piece, answered with the
    // go-ahead or, after the last one, the final answer.
    bool MemoPiece(Bytes& frame)
    {
        if (!ApplySessionScramble(scramble_, frame.data(), frame.size()))
            return false;
        ctx_.log.Write(id_, frame, {});
        const MemoWriteStep step = ContinueMemoWrite(tables_, frame);
        return Send(step.answer, REQ_WRITE_MEMO);
    }

    // The next piece of a memo read when the 4-byte frame is its continuation request.
    std::optional<Bytes> MemoReadPieceFor(const Bytes& frame)
    {
        Bytes clear = frame;
        // The continuation is unscrambled on a copy, so a frame that turns out not to be one
        // reaches the normal path as received. Bytes 2–3 must hold the memo-read request code.
        if (!ApplySessionScramble(scramble_, clear.data(), clear.size()) || GetU16(clear.data() + 2) != REQ_READ_MEMO)
            return std::nullopt;
        ctx_.log.Write(id_, clear, {});
        return NextMemoReadPiece(tables_);
    }

    using BuiltIn = Bytes (Connection::*)(const Request&);

    // Answers of the server itself, by request code; every other code gets a server error.
    static const std::map<uint16_t, BuiltIn>& BuiltIns()
    {
        // The table is built once and shared by every connection, since it holds member pointers,
        // not bound objects.
        static const std::map<uint16_t, BuiltIn> table = {
            {REQ_LOGIN, &Connection::Login},
            {REQ_LOGOUT, &Connection::Logout},
            {REQ_SET_DELETED, &Connection::SetDeleted},
        };
        return table;
    }

    Bytes Answer(const Request& rq)
    {
        // The order of precedence is handler, then one canned answer taken from its queue, then
        // built-in, then table request, then error. A scripted REQ_LOGIN therefore never sets
        // loggedIn_, and later table requests get "Not logged in".
        const uint16_t code = rq.header.requestCode;
        if (auto it = cfg_.handlers.find(code); it != cfg_.handlers.end())
            return it->second(rq);
        if (auto canned = ctx_.TakeCanned(code))
            return *canned;
        if (auto it = BuiltIns().find(code); it != BuiltIns().end())
            return (this->*(it->second))(rq);
        if (IsTableRequest(code))
            return loggedIn_ ? AnswerTableRequest(tables_, rq) : ErrorAnswer(code, "Not logged in");
        return ErrorAnswer(code, "Unsupported request " + std::to_string(code));
    }

    Bytes Logout(const Request& rq)
    {
        ctx_.Observe([&](Observations& o) { o.Keep(o.logoutClientIds, rq.header.clientId); });
        // Table requests after this are refused until another log-in succeeds.
        loggedIn_ = false;
        return HeaderAnswer(REQ_LOGOUT, ResponseFlags::Done);
    }

    Bytes SetDeleted(const Request& rq)
    {
        if (!loggedIn_)
            return ErrorAnswer(REQ_SET_DELETED, "Not logged in");
        // Only modes 0 and 1 are accepted; for example, param1 2 gets an error and leaves
        // deletedMode unchanged.
        if (rq.header.param1 > 1)
            return ErrorAnswer(REQ_SET_DELETED, "Invalid SET DELETED mode");
        ctx_.Observe([&](Observations& o) { o.Keep(o.deletedModes, rq.header.param1); });
        tables_.deletedMode = rq.header.param1;
        return HeaderAnswer(REQ_SET_DELETED, ResponseFlags::Done);
    }

    bool Hello(const Request& rq)
    {
        auto read = ReadHello(rq.frame, scramble_, cfg_.passwordMask);
        // A hello that cannot be read hides everything after its header in the log.
        if (read)
            ctx_.log.Write(id_, read->clear, read->secrets);
        else
            ctx_.log.Write(id_, rq.frame, {{18, rq.frame.size() > 18 ? rq.frame.size() - 18 : 0}});
        // A malformed hello is answered with an error, yet the connection goes on, because Send
        // returns true.
        if (!read)
            return Send(ErrorAnswer(REQ_HELLO, "Malformed hello"), REQ_HELLO);
        ctx_.Observe([&](Observations& o) { o.Keep(o.hellos, std::move(read->seen)); });
        // A scripted hello answer leaves helloDone_ false and the session scramble uninitialised,
        // so a later built-in log-in answers "No hello".
        if (auto it = cfg_.handlers.find(REQ_HELLO); it != cfg_.handlers.end())
            return Send(it->second(rq), REQ_HELLO);
        if (auto canned = ctx_.TakeCanned(REQ_HELLO))
            return Send(*canned, REQ_HELLO);

        HelloAnswer a;
        // A client id is taken from the shared counter even when the hello is then refused.
        a.clientId = ctx_.TakeClientId();
        a.responseFlags = ResponseFlags::Done;
        a.result = cfg_.helloRefusal;
        a.serverPlatform = cfg_.platform;
        a.version = {cfg_.version[0], cfg_.version[1], cfg_.version[2], cfg_.version[3]};
        a.sessionSeed = cfg_.scrambleSeed;
        a.passwordMask = cfg_.passwordMask;
        if (a.result == HelloRefusal::WithText)
            a.refusalText = cfg_.helloRefusalText;
        Bytes answer(kMaxFrameLength);
        // The answer is encoded into a maximum-size buffer and shrunk to the encoded length. If
        // encoding yields nothing, the answer is empty, and Send ends the connection.
        answer.resize(EncodeHelloAnswer(a, answer));
        if (!Send(answer, REQ_HELLO))
            return false;
        // The session scramble starts only after the hello answer has gone out unscrambled, so
        // only later frames in both directions use it.
        helloDone_ = a.result == 0;
        if (helloDone_) {
            scramble_.sessionSeed = cfg_.scrambleSeed;
            if (InitSessionScramble(scramble_) != 0)
                return false;
        }
        return true;
    }

    Bytes Login(const Request& rq)
    {
        // The log-in requires a hello that this connection has accepted.
        if (!helloDone_)
            return ErrorAnswer(REQ_LOGIN, "No hello");
        auto fields = ParseLoginFrame(rq.frame, cfg_.passwordMask);
        if (!fields)
            return ErrorAnswer(REQ_LOGIN, "Malformed log-in frame");
        SeenLogin seen{fields->userName, ApplyPasswordMask(fields->password, cfg_.passwordMask), fields->dataSource};
        ctx_.Observe([&](Observations& o) { o.Keep(o.logins, std::move(seen)); });
        LoginAnswer a;
        a.responseFlags = ResponseFlags::Done;
        a.result = cfg_.loginRefusal;
        a.serverErrorNumber = cfg_.loginErrorNumber;
        a.errorText = cfg_.loginErrorText;
        a.sessionId = cfg_.sessionId;
        a.dbKind = cfg_.dbKind;
        a.maxColumns = cfg_.maxColumns;
        a.dbUser = cfg_.dbUser;
        a.loginText1 = cfg_.loginText1;
        a.loginText2 = cfg_.loginText2;
        Bytes answer(kMaxFrameLength);
        answer.resize(EncodeLoginAnswer(a, answer));
        // An empty result means the fields did not fit in one frame.
        if (answer.empty())
            return ErrorAnswer(REQ_LOGIN, "Log-in answer too long");
        // A refused log-in (result not 0) also clears loggedIn_ after an earlier log-in.
        loggedIn_ = a.result == 0;
        return answer;
    }

    // The log-in answer of a connection beyond the cap.
    Bytes CapRefusal() const
    {
        LoginAnswer a;
        a.responseFlags = ResponseFlags::Done;
        a.result = LoginRefusal::Code20;
        a.serverErrorNumber = kConnectionLimitError;
        // With the default cap, the text reads "...the server's limit is 100".
        a.errorText = "Too many connections: the server's limit is " + std::to_string(cfg_.maxConnections);
        Bytes answer(kMaxFrameLength);
        answer.resize(EncodeLoginAnswer(a, answer));
        return answer;
    }

    // Whether the fault hits this answer; counts the answers of the fault's code.
    bool FaultHits(uint16_t code)
    {
        if (cfg_.fault == Fault::None || (cfg_.faultCode != 0 && cfg_.faultCode != code))
            return false;
        // The counter is shared by every connection. With faultCode 0 and faultNth 2, the second
        // answer the server sends on any connection is hit and no later one; keep-alives and
        // acknowledgements are never counted.
        const unsigned nth = ++ctx_.faultCandidates;
        return cfg_.faultNth == 0 || cfg_.faultNth == nth;
    }

    // The answer that a fault sends in place of `answer`; the answer itself for a fault
    // that only changes how it travels.
    Bytes Damaged(Bytes answer, uint16_t code) const
    {
        switch (cfg_.fault) {
        // HeaderOnly cuts, for example, a 40-byte answer to its first 16 bytes and keeps that
        // header's flags.
        case Fault::HeaderOnly: answer.resize(std::min(answer.size(), kHeaderSize)); return answer;
        case Fault::BareHeader: return HeaderAnswer(code, cfg_.faultFlags);
        case Fault::ServerError: return ErrorAnswer(code, kFaultErrorText);
        default: return answer;
        }
    }

    // Sends an answer: length in front, scrambled when the session scrambles, faults applied,
    // long answers in acknowledged pieces. False ends the connection.
    bool Send(Bytes answer, uint16_t code)
    {
        // For Refuse, the fault was already counted in Handle, so it is not counted again here.
        const bool hit = cfg_.fault != Fault::Refuse && FaultHits(code);
        if (hit)
            answer = Damaged(std::move(answer), code);
        // At least the two length bytes must exist, so an empty answer from a handler ends the
        // connection.
        if (answer.size() < 2 || answer.size() > kMaxFrameLength)
            return false;
        // The length is written into the answer's own first bytes before scrambling, so it travels
        // scrambled too; hello answers are never scrambled.
        WriteFrameLength(answer.data(), uint16_t(answer.size()), LengthOrder::Wire);
        if (code != REQ_HELLO && !ApplySessionScramble(scramble_, answer.data(), answer.size()))
            return false;
        const size_t n = answer.size();
        size_t sent = 0;
        if (hit) {
            switch (cfg_.fault) {
            case Fault::CloseMidFrame:
                // At least one byte goes out; for example, a 9-byte answer sends 4 bytes before
                // the shutdown.
                WriteAll(fd_, answer.data(), std::max<size_t>(1, n / 2));
                ::shutdown(fd_, SHUT_RDWR);
                return false;
            case Fault::ResetMidFrame: {
                WriteAll(fd_, answer.data(), std::max<size_t>(1, n / 2));
                // A zero linger time makes the caller's close reset the connection instead of
                // ending it in order.
                linger l{1, 0};
                ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
                return false;
            }
            case Fault::FirstByteAlone:
                if (!WriteAll(fd_, answer.data(), 1))
                    return false;
                std::this_thread::sleep_for(std::chrono::milliseconds(cfg_.firstByteDelayMs));
                // The rest follows in the loop below, so with 8192-byte pieces the first piece
                // after the lone byte is 8191 bytes.
                sent = 1;
                break;
            default: break;
            }
        }
        while (sent < n) {
            // Pieces end at multiples of kAckInterval. With 8192 and n 20000, it sends bytes
            // 0–8192, 8192–16384 and 16384–20000, and waits for an acknowledgement after the first
            // two only.
            const size_t next = cfg_.waitForAcks ? std::min(n, (sent / kAckInterval + 1) * kAckInterval) : n;
            if (!WriteAll(fd_, answer.data() + sent, next - sent))
                return false;
            sent = next;
            if (sent < n && !WaitForAck())
                return false;
        }
        return true;
    }

    // Waits for the acknowledgement of a piece; keep-alive frames may come in between.
    bool WaitForAck()
    {
        Bytes frame;
        // Every frame read here is logged. Anything other than a keep-alive or an exact
        // acknowledgement ends the connection.
        while (ReadFrame(fd_, frame)) {
            ctx_.log.Write(id_, frame, {});
            if (frame.size() == KeepAliveFrame.size()) {
                ctx_.Observe([](Observations& o) { ++o.keepAlives; });
                continue;
            }
            return std::equal(frame.begin(), frame.end(), AckFrame.begin(), AckFrame.end());
        }
        return false;
    }

    // The socket is owned by the caller and is not closed here.
    int fd_;
    uint32_t id_;
    ServerContext& ctx_;
    // The configuration is shared with every connection; its canned queues are changed only under
    // ctx_.mutex.
    const ServerConfig& cfg_;
    ScrambleState scramble_;
    bool helloDone_ = false;
    bool loggedIn_ = false;
    // The table session holds this connection's deleted mode and any memo transfer in progress.
    TableSession tables_;
};

}  // namespace

// The connection object lives only for this call, on the caller's thread.
void ServeConnection(int fd, uint32_t id, ServerContext& ctx) { Connection(fd, id, ctx).Run(); }

void RefuseConnection(int fd, uint32_t id, ServerContext& ctx) { Connection(fd, id, ctx).Refuse(); }

}  // namespace kelsrv
