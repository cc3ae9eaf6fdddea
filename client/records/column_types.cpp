/*
 * Maps runtime field types to the server's column types and back, and gives the bytes each column
 * type takes in its slot.
 */
#include "client/records/column_types.h"

#include "client/drivers/client_area.h"
#include "client/errors/raise.h"
#include "platform/runtime/db/rdd.h"
#include "wire/error_keys.h"
#include "wire/errors.h"

namespace kel {

using namespace rt::db;

uint16_t rddExtendType(uint16_t fieldType, uint16_t length, uint16_t decimals, uint16_t* answer)
{
    switch (fieldType) {
    case kFieldString: return kColChar;
    case kFieldLogical: return kColLogical;
    case kFieldDate: return kColDate;
    case kFieldNumeric:
    // A numeric or integer field with no decimals and length up to 9 is an int; e.g. length 10, or
    // 2 decimals, gives a double.
    case kFieldInteger: return decimals == 0 && length <= 9 ? kColInt : kColDouble;
    case kFieldDouble: return kColDouble;
    case kFieldMemo: return kColMemo;
    default:
        *answer = RaiseClientError(nullptr, ErrorKind::KEL, SubCode::InvalidDatatype, TextKey::RddExtendType,
                                   TextKey::UnsupportedFieldType);
        return 0;
    }
}

uint16_t ColumnTypeToFieldType(uint16_t columnType)
{
    switch (columnType) {
    case kColChar: return kFieldString;
    case kColInt:
#if KEL_RT_SLOTS == 100
    case kColDouble:
    case kColAnyNumber: return kFieldNumeric;
#else
        return kFieldNumeric;
    case kColDouble:
    case kColAnyNumber: return kFieldDouble;
#endif
    case kColLogical: return kFieldLogical;
    case kColDate: return kFieldDate;
    case kColMemo: return kFieldMemo;
    default: return kFieldNone;
    }
}

uint16_t ColumnWidth(uint16_t columnType, uint16_t fieldLength)
{
    switch (columnType) {
    // Only character width depends on the field; memo and unknown types take 0 bytes.
    case kColChar: return fieldLength;
    case kColInt: return 4;
    case kColLogical: return 2;
    case kColDate: return uint16_t(kDateTextSize);
    case kColDouble: return 8;
    default: return 0;
    }
}

}  // namespace kel
