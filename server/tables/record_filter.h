// Filters the server evaluates itself. The accepted expressions, keywords and column names
// in any case:
//   expr     := and { .OR. and }
//   and      := not { .AND. not }
//   not      := ( .NOT. | ! ) not | primary
//   primary  := ( expr ) | DELETED() | .T. | .F. | logical-column | column op constant
//   op       := = | <> | != | # | < | <= | > | >=
//   constant := 'text' | "text" | [+|-] digits [. digits] | [+|-] . digits | .T. | .F.
// The server takes a filter only when every record gets the answer the application's own
// block gives it, whatever the application's SET EXACT, which the request does not carry.
// A character column of width w (its value padded with blanks to w) against a text t of
// printable ASCII:
//   t shorter than w:  <, >= (no trailing blank in t); under EXACT OFF a value that begins
//                      with t equals it, under EXACT ON it is greater, so = <> > <= differ
//   t as long as w:    = and <>; the orderings when t has no trailing blank
//   t longer than w:   every op when t has a non-blank past w (no value equals t)
// A trailing blank of t against a control byte of the value, or a byte past ASCII (which
// sorts otherwise in the client's code page), would let the two settings differ.
// Number columns compare with numbers, logical columns with .T. and .F. (= and <> only).
// Anything else (functions, date columns, ==, aliases, more than kMaxFilterTerms
// comparisons) is left to the client, which the answer's column map then serves.
#pragma once
#include "server/store/table.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kelsrv {

constexpr size_t kMaxFilterTerms = 256;

enum class FilterOp {
    Eq,
    Ne,
    Lt,
    Le,
    Gt,
    Ge
};

// One node of a parsed filter: .OR. and .AND. hold their operands side by side, so that a
// long chain is one node with many kids.
struct FilterNode {
    enum class Kind {
        Any,      // .OR. of the kids
        All,      // .AND. of the kids
        Not,      // one kid
        Const,    // `logical`
        Deleted,  // the record's deleted mark
        Column,   // a logical column's value
        Compare,  // column `op` constant
    } kind = Kind::Const;
    std::vector<FilterNode> kids;
    size_t column = 0;
    FilterOp op = FilterOp::Eq;
    kel::ColumnType type = kel::ColumnType::Character;
    uint16_t width = 0;  // character columns
    std::string text;    // character constant
    double number = 0.0;
    bool logical = false;
};

class RecordFilter {
public:
    explicit RecordFilter(FilterNode root) : root_(std::move(root)) {}
    bool Accepts(const Record& r) const;

private:
    FilterNode root_;
};

// The filter for `text` over `columns`; null when the server leaves it to the client.
// Linear in the text's length.
std::shared_ptr<const RecordFilter> ParseFilter(std::string_view text, const std::vector<Column>& columns);

}  // namespace kelsrv
