// The error keys and sub-codes of the work-area code (open, create, close, the
// area's memory, record encoding and the record cache).
#pragma once

#include <cstdint>

namespace kel::areakeys {

// Sub-codes.
constexpr uint16_t kInvalidType = 1020;
constexpr uint16_t kNoMemory = 1252;
constexpr uint16_t kLimit = 1253;
constexpr uint16_t kInternal = 1255;

// Text keys.
constexpr uint16_t kDbOpenArea = 30;
constexpr uint16_t kInvalidAreaNo = 31;
constexpr uint16_t kOpen = 32;
constexpr uint16_t kKeySpaceExhausted = 33;
constexpr uint16_t kDbCreateArea = 34;
constexpr uint16_t kDbCreate = 35;
constexpr uint16_t kTooManyColumns = 36;
constexpr uint16_t kWapCreate = 95;
constexpr uint16_t kKeySpaceLowerAvg = 96;
constexpr uint16_t kKeySpaceTooLarge = 97;
constexpr uint16_t kRecordTooWide = 98;
constexpr uint16_t kCommBuffer = 99;
constexpr uint16_t kAreaMemory = 100;
constexpr uint16_t kEncodeChanges = 101;
constexpr uint16_t kChFldsInvalid = 102;
constexpr uint16_t kDecodeChanges = 103;
constexpr uint16_t kRecordTooLarge = 104;
constexpr uint16_t kDecodeRecord = 105;
constexpr uint16_t kColumnCount = 106;
constexpr uint16_t kRecordTooWide2 = 430;
constexpr uint16_t kArenaAlloc = 431;
constexpr uint16_t kAddField = 432;
constexpr uint16_t kNoFieldFlags = 433;
constexpr uint16_t kExtendType = 434;
constexpr uint16_t kUnsupportedField = 435;

}  // namespace kel::areakeys
