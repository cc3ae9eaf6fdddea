// Tables from a seed document (JSON):
//   {"tables": [{"owner": "", "name": "CUSTOMER", "memoTranslated": true,
//                "columns": [{"name": "NAME", "type": "character", "length": 30},
//                            {"name": "NOTES", "type": "memo", "memoTranslated": false}, ...],
//                "orders": [{"name": "BYNAME", "key": "NAME"}],
//                "records": [{"values": ["Smith", "a memo text"], "deleted": false}, ...]}]}
// Column types: character, int32, logical, date, memo, double. Values: texts for character
// and memo columns, "YYYY-MM-DD" or "" for dates, numbers, true or false, or null for empty.
// An order's key is the name of one column (no expression), at most one order per column.
// Every key must be one of these: a misspelt one is refused, not ignored. A date must exist;
// a number must fit its column's length and decimals as the column shows it.
#pragma once
#include "server/store/table.h"

#include <string>
#include <string_view>
#include <vector>

namespace kelsrv {

// False with a one-line reason when the document is not a valid seed.
bool ParseSeed(std::string_view document, std::vector<Table>& out, std::string& error);
bool LoadSeedFile(const std::string& path, std::vector<Table>& out, std::string& error);

}  // namespace kelsrv
