// Answers to the table requests: open, create and close, and the positioning requests
// whose records fill the client's record cache. Pure: a request in, an answer frame out.
#pragma once
#include "server/config.h"
#include "server/tables/table_session.h"

namespace kelsrv {

bool IsTableRequest(uint16_t code);
Bytes AnswerTableRequest(TableSession& session, const Request& rq);

// By concern (open_answer.cpp, cursor_answer.cpp).
Bytes AnswerOpen(TableSession& session, const Request& rq);
Bytes AnswerCreate(TableSession& session, const Request& rq);
Bytes AnswerClose(TableSession& session, const Request& rq);
Bytes AnswerMove(TableSession& session, const Request& rq);

}  // namespace kelsrv
