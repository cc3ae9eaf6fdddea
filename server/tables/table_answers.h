// Answers to the table requests: open, create and close, the positioning requests whose
// records fill the client's record cache, record updates and appends, the record count,
// key positions, the first answer of a memo read and the controlling order. Pure: a request in, an answer frame out.
#pragma once
#include "server/config.h"
#include "server/tables/table_session.h"

namespace kelsrv {

bool IsTableRequest(uint16_t code);
Bytes AnswerTableRequest(TableSession& session, const Request& rq);

// By concern (open_answer.cpp, cursor_answer.cpp, record_answers.cpp, memo_answers.cpp).
Bytes AnswerOpen(TableSession& session, const Request& rq);
Bytes AnswerCreate(TableSession& session, const Request& rq);
Bytes AnswerClose(TableSession& session, const Request& rq);
Bytes AnswerMove(TableSession& session, const Request& rq);
Bytes AnswerUpdate(TableSession& session, const Request& rq);
Bytes AnswerAppend(TableSession& session, const Request& rq);
Bytes AnswerRecCount(TableSession& session, const Request& rq);
Bytes AnswerKeyPosition(TableSession& session, const Request& rq);  // key number and key count
Bytes AnswerReadMemo(TableSession& session, const Request& rq);
Bytes AnswerSetOrder(TableSession& session, const Request& rq);  // order_answers.cpp
// order_create_answers.cpp
Bytes AnswerCreateOrder(TableSession& session, const Request& rq);
Bytes AnswerDropOrder(TableSession& session, const Request& rq);
Bytes AnswerKeyColumnDone(TableSession& session, const Request& rq);

}  // namespace kelsrv
