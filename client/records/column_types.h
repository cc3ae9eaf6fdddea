// Column types of runtime fields and runtime field types of server columns.
#pragma once

#include <cstdint>

namespace kel {

// The ColumnType of a data column; 0 after raising KEL 1020 for a field type the
// server does not keep (the error handler's answer in *answer).
uint16_t rddExtendType(uint16_t fieldType, uint16_t length, uint16_t decimals, uint16_t* answer);
// The runtime field type of a column the server describes; 0 for none.
uint16_t ColumnTypeToFieldType(uint16_t columnType);
// The bytes a column's value takes in its slot by type: character the field length.
uint16_t ColumnWidth(uint16_t columnType, uint16_t fieldLength);

}  // namespace kel
