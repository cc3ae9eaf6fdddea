// Tables from a seed document (JSON):
//   {"tables": [{"owner": "", "name": "CUSTOMER", "memoTranslated": true,
//                "columns": [{"name": "NAME", "type": "character", "length": 30},
//                            {"name": "NOTES", "type": "memo", "memoTranslated": false}, ...],
//                "orders": [{"name": "BYNAME", "key": "NAME"},
//                           {"name": "BYCITY", "key": "CITY", "bag": "CUSTOMER"}],
//                "records": [{"values": ["Smith", "a memo text"], "deleted": false}, ...]}]}
// Column types: character, int32, logical, date, memo, double. Values: texts for character
// and memo columns, "YYYY-MM-DD" or "" for dates, numbers, true or false, or null for empty.
// Texts (UTF-8 in the document) are kept in the server's code page, which must have every
// character of them. A column name is a letter, then letters, digits or underscores.
// An order's key is the name of one column, not a memo (no expression), at most one order
// per column and one per name. An order with a bag is a tag of that bag (a bag named like
// the table is its structural bag); without one it is a single-order bag.
// Every key must be one of these: a misspelt one is refused, not ignored. A date must exist;
// a number must fit its column's length and decimals as the column shows it.
// Names must be ones a client reaches from a program's file and order names: no blank, \, /
// or :, no extension the client drops, order and bag names of at most 12 characters. A
// number column must have the type a client gives it: an int32 up to 9 characters wide, a
// double without decimals from 10 on.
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
