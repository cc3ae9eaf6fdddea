// The requests on a table by name: the owner and table names and the path qualifiers
// from byte 16, then the request's own names, each NUL-terminated.
#pragma once

#include "client/tables/table_names.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace kel {

// Writes the header words (flags 0, argument 10 = 0, argument 12 = `param2`, argument
// 14 = 0) and the payload: owner, table, `qualifiers` as PathQualifiers writes them,
// then each of `more` with a NUL. The frame length.
uint16_t WriteNamesRequest(uint8_t* frame, uint16_t param2, const OwnerTable& names, const std::string& qualifiers,
                           std::initializer_list<std::string_view> more = {});

}  // namespace kel
