/*
 * Holds the helpers the table benchmarks share. LiveAnswer turns one request into a framed answer,
 * using the table code only for table requests. PeerConnection accepts one connection and runs the
 * given serving function on its own thread with the accepted descriptor. ConnectClient registers
 * the runtime modules and the KELNTX driver, then connects the client library to the connection's
 * port.
 */
#include "bench/table_peer.h"

#include "client/drivers/ruzivare.h"
#include "client/session/session_state.h"
#include "client/timer/client_lock.h"
#include "client/transport/comm_buffers.h"
#include "client/transport/net.h"
#include "platform/runtime/db/areas.h"
#include "platform/runtime/db/dbfuncs.h"
#include "platform/runtime/error.h"
#include "platform/runtime/stdfuncs.h"
#include "platform/runtime/symbols.h"
#include "wire/byte_order.h"
#include "wire/codes.h"
#include "wire/frame.h"

#include <algorithm>
#include <cstdio>

namespace bench {

Bytes LiveAnswer(kelsrv::TableSession& session, const kelsrv::Request& rq)
{
    const uint16_t code = rq.header.requestCode;
    // Any other request gets a zeroed 16-byte answer, in which only the flags word at offset 8 is
    // set to Done.
    Bytes answer = kelsrv::IsTableRequest(code) ? kelsrv::AnswerTableRequest(session, rq) : Bytes(16, 0);
    if (!kelsrv::IsTableRequest(code))
        kel::PutU16(answer.data() + 8, kel::ResponseFlags::Done);
    // The length goes into the first two bytes in wire order last, whichever way the answer was
    // built.
    kel::WriteFrameLength(answer.data(), uint16_t(answer.size()), kel::LengthOrder::Wire);
    return answer;
}

PeerConnection::~PeerConnection()
{
    // The join comes before the close, so the serving thread never works on a closed or reused
    // descriptor.
    if (thread_.joinable())
        thread_.join();
    peer::Close(fd_);
}

bool PeerConnection::Accept(std::function<void(int fd)> serve)
{
    fd_ = listener_.Accept();
    if (fd_ < 0)
        return false;
    // The lambda captures this and reads fd_ through it, which the join in the destructor keeps
    // valid until serve returns.
    thread_ = std::thread([this, serve = std::move(serve)] { serve(fd_); });
    return true;
}

bool ConnectClient(PeerConnection& connection)
{
    kel::ClientLockInit();
    rt::registerRuntimeModules();
    rt::registerModule(kel::RuzivareModule());
    if (rt::db::registerDriver("KELNTX") != rt::db::kSuccess)
        return false;
    auto& st = kel::Session();
    // Five bytes are copied, so the extension's terminating NUL is included.
    std::copy_n(".DBF", 5, st.defaultTableExt.begin());
    st.maxColumns = 255;
    kel::NetInit();
    if (kel::AllocCommBuffers() != 0 || kel::NetConnect(1, "127.0.0.1", connection.port()) != 0)
        return false;
    // The session is marked connected as client 1 without any log-in exchange.
    st.connected = 1;
    st.clientId = 1;
    rt::setErrorHandler([](rt::ErrorObject& e) {
        std::fprintf(stderr, "error: %s %s\n", e.description.c_str(), e.operation.c_str());
        return rt::kAnswerBreak;
    });
    return true;
}

}  // namespace bench
