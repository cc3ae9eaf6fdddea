#include "client/tableops/table_op_exchange.h"

#include "client/exchange/exec_cmd.h"
#include "client/session/session_state.h"
#include "wire/codes.h"
#include "wire/frame.h"
#include "wire/wire_text.h"

namespace kel {

namespace {

constexpr size_t kFlagsOffset = 8;

}  // namespace

rt::db::Result ExchangeDone(uint16_t code, int16_t areaIndex, uint16_t length)
{
    if (const uint16_t r = ExecCmd(code, areaIndex, length))
        return r;
    if (!Session().connected || !(AnswerWord(kFlagsOffset) & ResponseFlags::Done))
        return rt::db::kFailure;
    return rt::db::kSuccess;
}

uint16_t AnswerWord(size_t offset)
{
    const auto& comm = Session().comm;
    const auto frame = FrameView({comm.recvBuf.get(), comm.commCapacity}, LengthOrder::Host);
    return BoundedReader{frame}.U16(offset);
}

}  // namespace kel
