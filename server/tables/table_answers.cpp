/*
 * Routes table requests to their answer functions. IsTableRequest tells which request codes this
 * dispatcher handles, and AnswerTableRequest passes each one to the function that builds its
 * answer. The two lists must stay in step, because any code the switch does not name falls to
 * AnswerMove.
 */
#include "server/tables/table_answers.h"

#include "server/answer.h"
#include "server/tables/filter_answer.h"
#include "server/tables/lock_answers.h"
#include "wire/codes.h"

namespace kelsrv {

// A code added here must also get a case in AnswerTableRequest, unless it is one of the move
// requests that AnswerMove answers.
bool IsTableRequest(uint16_t code)
{
    switch (code) {
    case kel::REQ_OPEN_TABLE:
    case kel::REQ_CLOSE_TABLE:
    case kel::REQ_CREATE_TABLE:
    case kel::REQ_GO_TOP:
    case kel::REQ_GO_BOTTOM:
    case kel::REQ_SKIP:
    case kel::REQ_GO_TO:
    case kel::REQ_SEEK:
    case kel::REQ_KEY_GO_TO:
    case kel::REQ_UPDATE_RECORD:
    case kel::REQ_APPEND:
    case kel::REQ_REC_COUNT:
    case kel::REQ_KEY_NO:
    case kel::REQ_KEY_COUNT:
    case kel::REQ_READ_MEMO:
    case kel::REQ_SET_ORDER:
    case kel::REQ_LOCK:
    case kel::REQ_UNLOCK:
    case kel::REQ_REC_STATUS:
    case kel::REQ_LOCK_OWNER:
    case kel::REQ_LOCK_LIST:
    case kel::REQ_PACK:
    case kel::REQ_ZAP:
    case kel::REQ_DROP_TABLE:
    case kel::REQ_TABLE_EXISTS:
    case kel::REQ_INDEX_EXISTS:
    case kel::REQ_RENAME_TABLE:
    case kel::REQ_SET_FILTER:
    case kel::REQ_CREATE_ORDER:
    case kel::REQ_DROP_ORDER:
    case kel::REQ_KEY_COLUMN_DONE: return true;
    default: return false;
    }
}

// Expects a code that IsTableRequest accepts. Some codes share one function, which tells them
// apart by requestCode; AnswerKeyPosition does this for KEY_NO and KEY_COUNT.
Bytes AnswerTableRequest(TableSession& session, const Request& rq)
{
    switch (rq.header.requestCode) {
    case kel::REQ_OPEN_TABLE: return AnswerOpen(session, rq);
    case kel::REQ_CREATE_TABLE: return AnswerCreate(session, rq);
    case kel::REQ_CLOSE_TABLE: return AnswerClose(session, rq);
    case kel::REQ_UPDATE_RECORD: return AnswerUpdate(session, rq);
    case kel::REQ_APPEND: return AnswerAppend(session, rq);
    case kel::REQ_REC_COUNT: return AnswerRecCount(session, rq);
    case kel::REQ_KEY_NO:
    case kel::REQ_KEY_COUNT: return AnswerKeyPosition(session, rq);
    case kel::REQ_READ_MEMO: return AnswerReadMemo(session, rq);
    case kel::REQ_SET_ORDER: return AnswerSetOrder(session, rq);
    case kel::REQ_LOCK: return AnswerLock(session, rq);
    case kel::REQ_UNLOCK: return AnswerUnlock(session, rq);
    case kel::REQ_REC_STATUS: return AnswerRecStatus(session, rq);
    case kel::REQ_LOCK_OWNER: return AnswerLockOwner(session, rq);
    case kel::REQ_LOCK_LIST: return AnswerLockList(session, rq);
    case kel::REQ_PACK:
    case kel::REQ_ZAP: return AnswerPackZap(session, rq);
    case kel::REQ_DROP_TABLE: return AnswerDrop(session, rq);
    case kel::REQ_TABLE_EXISTS:
    case kel::REQ_INDEX_EXISTS: return AnswerExists(session, rq);
    case kel::REQ_RENAME_TABLE: return AnswerRename(session, rq);
    case kel::REQ_SET_FILTER: return AnswerSetFilter(session, rq);
    case kel::REQ_CREATE_ORDER: return AnswerCreateOrder(session, rq);
    case kel::REQ_DROP_ORDER: return AnswerDropOrder(session, rq);
    case kel::REQ_KEY_COLUMN_DONE: return AnswerKeyColumnDone(session, rq);
    // The default serves GO_TOP, GO_BOTTOM, SKIP, GO_TO, SEEK and KEY_GO_TO, the six listed codes
    // without their own case. Any other code passed here also reaches AnswerMove.
    default: return AnswerMove(session, rq);
    }
}

}  // namespace kelsrv
