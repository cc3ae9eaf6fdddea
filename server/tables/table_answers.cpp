#include "server/tables/table_answers.h"

#include "server/answer.h"
#include "wire/codes.h"

namespace kelsrv {

bool IsTableRequest(uint16_t code)
{
    switch (code) {
    case kel::REQ_OPEN_TABLE:
    case kel::REQ_CLOSE_TABLE:
    case kel::REQ_CREATE_TABLE:
    case kel::REQ_GO_TOP:
    case kel::REQ_GO_BOTTOM:
    case kel::REQ_SKIP: return true;
    default: return false;
    }
}

Bytes AnswerTableRequest(TableSession& session, const Request& rq)
{
    switch (rq.header.requestCode) {
    case kel::REQ_OPEN_TABLE: return AnswerOpen(session, rq);
    case kel::REQ_CREATE_TABLE: return AnswerCreate(session, rq);
    case kel::REQ_CLOSE_TABLE: return AnswerClose(session, rq);
    default: return AnswerMove(session, rq);
    }
}

}  // namespace kelsrv
