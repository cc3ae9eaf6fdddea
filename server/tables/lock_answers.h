// Answers to the lock requests and the table operations (lock_answers.cpp,
// table_operations.cpp), and the record block that a granted lock brings back.
#pragma once
#include "server/config.h"
#include "server/store/table.h"
#include "server/tables/table_session.h"

#include <span>

namespace kelsrv {

Bytes AnswerLock(TableSession& session, const Request& rq);
Bytes AnswerUnlock(TableSession& session, const Request& rq);
Bytes AnswerRecStatus(TableSession& session, const Request& rq);
Bytes AnswerLockOwner(TableSession& session, const Request& rq);
Bytes AnswerLockList(TableSession& session, const Request& rq);

Bytes AnswerPackZap(TableSession& session, const Request& rq);
Bytes AnswerDrop(TableSession& session, const Request& rq);
Bytes AnswerExists(TableSession& session, const Request& rq);  // table and index
Bytes AnswerRename(TableSession& session, const Request& rq);

// The block of record r written at the start of `out`; its length, or 0 when it does not
// fit (cursor_answer.cpp).
size_t WriteRecordBlock(const Table& t, int32_t r, std::span<uint8_t> out);

}  // namespace kelsrv
