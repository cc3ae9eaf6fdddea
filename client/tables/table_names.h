// The names the server knows, cut from a file path: owner and table,
// bag names, the two path qualifiers and the default alias.
#pragma once

#include <string>
#include <string_view>

namespace kel {

inline constexpr size_t kBagNameMax = 12;

struct OwnerTable {
    std::string owner;  // at most 30 characters; empty when the path names none
    std::string table;  // at most 30 characters, as the path writes it
};

OwnerTable SplitOwnerTable(std::string_view spec);
// The bag name of an order file: the default extension (and ".IDX" under ".CDX")
// dropped, at most 12 characters.
std::string NormaliseBagName(std::string_view spec, std::string_view defaultExt);
// The two qualifiers above owner and table, each NUL-terminated, as the requests
// carry them (the qualifier settings empty them).
std::string PathQualifiers(std::string_view spec);
// The base name: after the last separator, up to the first '.', at most 30.
std::string AliasBaseName(std::string_view spec);

}  // namespace kel
