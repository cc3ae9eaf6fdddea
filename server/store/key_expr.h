// Key expressions the server evaluates itself. The subset:
//   NAME                   a column of the table (case does not count; memo columns refused)
//   UPPER(c)               a text in capitals (ASCII letters)
//   STR(n[, len[, dec]])   a number as text, right-aligned in len (10) places with dec (0)
//                          decimals; asterisks when it does not fit
//   DTOS(d)                a date as YYYYMMDD (blank date: eight blanks)
//   SUBSTR(c, start[, n])  n characters (all the rest) from the 1-based place start
//   a + b                  texts joined, or numbers added
//   (a)                    grouping
// len, dec, start and n are whole-number constants. Anything else (other functions, text
// literals, mixed types under +) is refused, and the client then computes the key itself.
#pragma once
#include "server/store/table.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kelsrv {

enum class KeyType {
    Character,
    Numeric,
    Date,
    Logical
};

// One key value; the field that the type uses.
struct KeyValue {
    KeyType type = KeyType::Character;
    std::string text;  // character; date as eight digits
    double number = 0.0;
    bool logical = false;
};

struct KeyNode;

// A key expression checked against a table's columns, ready to evaluate on its records.
struct CompiledKey {
    std::shared_ptr<const KeyNode> root;
    KeyType type = KeyType::Character;
    size_t width = 0;  // a character key's length; 8 for dates, 4 for numbers, 1 for logicals
};

// False, with a reason in `error`, when the text is outside the subset.
bool CompileKey(std::string_view text, const std::vector<Column>& columns, CompiledKey& out, std::string& error);

// The key of a record of the table the key was compiled for.
KeyValue EvaluateKey(const CompiledKey& key, const Record& record);

// The data column that is the whole key (the key is that bare column), or kNoColumn.
size_t SoleColumn(const CompiledKey& key);

// The key of an order over the key column at `slot` of the records' key values: the values
// the client sent.
CompiledKey KeyColumnKey(size_t slot, const Column& c);

}  // namespace kelsrv
