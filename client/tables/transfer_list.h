// The columns every RecordBlock of an area carries, and the column map of the
// answers that change them.
#pragma once

#include <cstdint>
#include <span>

namespace kel {

struct ClientArea;

void BuildTransferList(ClientArea* a);
// One map word per column: the data columns, then the extra key columns.
void ApplyColumnMap(ClientArea* a, std::span<const uint16_t> map);

}  // namespace kel
