// Filters the server evaluates itself. The accepted expressions, keywords and column names
// in any case:
//   expr     := and { .OR. and }
//   and      := not { .AND. not }
//   not      := ( .NOT. | ! ) not | primary
//   primary  := ( expr ) | DELETED() | .T. | .F. | logical-column | column op constant
//   op       := = | <> | != | # | < | <= | > | >=
//   constant := 'text' | "text" | number | .T. | .F.
// A character column compares with a text: = and <> as under SET EXACT OFF, over the length
// of the text, the column's value padded with blanks; the orderings byte by byte over the
// column's width. Number columns compare with numbers, logical columns with .T. and .F.
// (= and <> only). Anything else (functions, date columns, ==, aliases) is left to the
// client, which the answer's column map then serves.
#pragma once
#include "server/store/table.h"

#include <functional>
#include <memory>
#include <string_view>

namespace kelsrv {

class RecordFilter {
public:
    using Predicate = std::function<bool(const Record&)>;
    explicit RecordFilter(Predicate p) : accepts_(std::move(p)) {}
    bool Accepts(const Record& r) const { return accepts_(r); }

private:
    Predicate accepts_;
};

// The filter for `text` over the columns of `t`; null when the server does not accept it.
std::shared_ptr<const RecordFilter> ParseFilter(std::string_view text, const Table& t);

}  // namespace kelsrv
