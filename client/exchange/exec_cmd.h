// The request exchange: one request frame from sendBuf, one answer into recvBuf,
// and the judgement of the answer.
#pragma once

#include "client/exchange/exchanged.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace kel {

struct ClientArea;

constexpr uint16_t kNotConnected = 1302;  // ExecCmd without a connection: nothing sent, nothing raised
// ExecCmd for a change the server refused as it left out key columns the table has: nothing
// raised; the caller learns the table's orders and sends the change again.
constexpr uint16_t kKeyColumnsUnknown = 1305;
// ExecCmd for a move with a change part that the server refused without storing the change,
// as another work area dropped the move's order: nothing raised; the caller sends the change
// alone and then the move, whose refusal is raised.
constexpr uint16_t kChangeNotStored = 1306;

// Writes the caller's header words of the request in sendBuf (flags, param1-3).
void PutRequestArgs(uint16_t flags, uint16_t param1, uint16_t param2, uint16_t param3);

// Sends the request in sendBuf (`length` counts the 16 header bytes) and judges its
// answer: 0 success, 1302 not connected (hello and log-in excepted), else the error
// handler's answer. An area index with its top bit set means no area.
uint16_t ExecCmd(uint16_t code, int16_t areaIndex, uint16_t length);
// ExecCmd with what became of the request and a copy of the answer it was judged on. A
// refusal whose handler answers retry sends the frame again as first sent, unless the
// handler closed the request's area; a move's done answer goes into the area's record
// cache.
Exchanged Exchange(uint16_t code, int16_t areaIndex, uint16_t length);
// Exchange's result: 0 only for a request the server performed (or a move the record
// cache served).
uint16_t ExecCmdDone(uint16_t code, int16_t areaIndex, uint16_t length);
// The answer in recvBuf, copied, and judged with ChkRspErr through `area`.
Exchanged JudgeAnswer(ClientArea* area);
// The answer in recvBuf, as far as its frame goes.
std::span<const uint8_t> ReceivedAnswer();
// A done answer that lacks what its flags promise, or a move answer that neither carries
// a record nor reaches an end of the data: KEL 1254 raised through the area with the
// operation key (0: none) and the detail "Communication error". The caller takes nothing
// from the answer; the result is the error handler's answer, never 0.
uint16_t MalformedAnswer(ClientArea* area, uint16_t operationKey);
// The i32 at `offset` of the answer in `value`: 0, or MalformedAnswer when the frame
// ends before it (`value` then unchanged).
uint16_t AnswerI32(ClientArea* area, const Exchanged& e, size_t offset, uint16_t operationKey, int32_t& value);
// 0 for a successful answer in recvBuf, else the error handler's answer. A caller sends
// its request again when the answer to a refusal is retry.
uint16_t ChkRspErr(ClientArea* area);

}  // namespace kel
