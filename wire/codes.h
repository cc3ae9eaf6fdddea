// Request and response codes and the answer's flag bits.
#pragma once
#include <cstdint>

namespace kel {

enum RequestCode : uint16_t {
    REQ_LOGIN = 1,
    REQ_LOGOUT = 2,
    REQ_OPEN_TABLE = 3,
    REQ_CLOSE_TABLE = 4,
    REQ_CREATE_TABLE = 5,
    REQ_DROP_TABLE = 6,
    REQ_GO_TOP = 7,
    REQ_GO_BOTTOM = 8,
    REQ_UPDATE_RECORD = 9,
    REQ_SKIP = 10,
    REQ_LOCK = 11,
    REQ_UNLOCK = 12,
    REQ_REC_COUNT = 13,
    REQ_GO_TO = 14,
    REQ_SET_DELETED = 15,
    REQ_CREATE_ORDER = 17,
    REQ_DROP_ORDER = 18,
    REQ_SET_ORDER = 19,
    REQ_SEEK = 20,
    REQ_TABLE_EXISTS = 21,
    REQ_PACK = 22,
    REQ_ZAP = 23,
    REQ_RENAME_TABLE = 27,
    REQ_SET_FILTER = 29,
    REQ_WRITE_MEMO = 31,
    REQ_READ_MEMO = 32,
    REQ_APPEND = 42,
    REQ_LOCK_LIST = 43,
    REQ_REC_STATUS = 45,
    REQ_INDEX_EXISTS = 48,
    REQ_KEY_COLUMN_DONE = 56,
    REQ_KEY_NO = 58,
    REQ_KEY_COUNT = 67,
    REQ_ORDER_KEY_VALUE = 84,
    REQ_KEY_GO_TO = 87,
    REQ_LOCK_OWNER = 94,
    REQ_SCOPE_ITEMS = 251,
    REQ_HELLO = 999,
};

enum ResponseCode : uint16_t {
    RSP_END_OF_DATA = 1007,
    RSP_SKIP_DONE = 1010,
    RSP_MEMO_SET = 1031,
};

// Bits of the answer's ResponseFlags word.
namespace ResponseFlags {
constexpr uint16_t Done = 0x0001;             // performed; success whatever else is set
constexpr uint16_t ErrorText = 0x0002;        // without Done: NUL-terminated text at byte 16
constexpr uint16_t BeginOfData = 0x0004;      // record answer reached the beginning
constexpr uint16_t EndOfData = 0x0008;        // record answer reached the end
constexpr uint16_t RecNo = 0x0010;            // i32 current record number at byte 16
constexpr uint16_t TableProperty = 0x0020;    // open answer: table property
constexpr uint16_t Granted = 0x0040;          // lock granted / server-side filter
constexpr uint16_t KeyColumn = 0x0080;        // order creation: key-column record at byte 20
constexpr uint16_t Yes = 0x0100;              // request-specific "yes"
constexpr uint16_t Found = 0x0200;            // seek found the key
constexpr uint16_t OpenRefused = 0x0400;      // the server refuses the open
constexpr uint16_t FirstRecord = 0x4000;      // first block is the first record of the data
constexpr uint16_t ConnectionEnded = 0x8000;  // without Done: the server ended the connection
// Without Done: a change part left out a key column the table has, and nothing was stored.
constexpr uint16_t KeyColumnsUnknown = 0x0080;
// Without Done: the move was refused, its order dropped by another work area, and the change
// part it carried was not stored; the client sends the change alone, then the move.
constexpr uint16_t ChangeNotStored = 0x0800;
}  // namespace ResponseFlags

}  // namespace kel
