// The answer to a filter set or clear (filter_answer.cpp).
#pragma once
#include "server/config.h"
#include "server/tables/table_session.h"

namespace kelsrv {

Bytes AnswerSetFilter(TableSession& session, const Request& rq);

}  // namespace kelsrv
