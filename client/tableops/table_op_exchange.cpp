/*
 * Reads one 16-bit word of the session's receive buffer, with the read bounded by the buffer's
 * capacity.
 */
#include "client/tableops/table_op_exchange.h"

#include "client/session/session_state.h"
#include "wire/frame.h"
#include "wire/wire_text.h"

namespace kel {

uint16_t AnswerWord(size_t offset)
{
    const auto& comm = Session().comm;
    const auto frame = FrameView({comm.recvBuf.get(), comm.commCapacity}, LengthOrder::Host);
    return BoundedReader{frame}.U16(offset);
}

}  // namespace kel
