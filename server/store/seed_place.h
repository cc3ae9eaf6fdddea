// Where in a seed document its JSON stops being readable: the table, column, order or
// record (and the record's column) being read, as the seed's own messages name them.
#pragma once

#include <string>
#include <string_view>

namespace kelsrv {

// "table 2 (PARTS), record 3, column PRICE: number 1e400 is too large", or the parser's own
// reason after the place it reached ("seed" before the first table); empty when the document
// reads as JSON.
std::string SeedSyntaxError(std::string_view document);

}  // namespace kelsrv
