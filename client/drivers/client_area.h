// The work-area record of both client drivers: the runtime's area record first,
// so the runtime's Area* of a client area is its ClientArea*, then the client's
// own fields.
#pragma once

#include "client/cache/cache_params.h"
#include "platform/runtime/db/rdd.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace kel {

// AreaFlags.
constexpr uint32_t kAreaFlagClient = 0x0001;        // set by newarea in every client area
constexpr uint32_t kAreaFlagShared = 0x0002;        // opened shared
constexpr uint32_t kAreaFlagReadOnly = 0x0004;      // opened read-only
constexpr uint32_t kAreaFlagForwardOnly = 0x0008;   // opened forward-only
constexpr uint32_t kAreaFlagHot = 0x0010;           // the current record holds unsent changes
constexpr uint32_t kAreaFlagPut = 0x0020;           // a value was put: the key columns need a refresh
constexpr uint32_t kAreaFlagKeyRefresh = 0x0040;    // the extra key columns need a refresh
constexpr uint32_t kAreaFlagFileLocked = 0x0080;    // the area holds the table's file lock
constexpr uint32_t kAreaFlagCondPending = 0x0100;   // pendingCondition waits for the next order creation
constexpr uint32_t kAreaFlagFilter = 0x0200;        // a filter is set
constexpr uint32_t kAreaFlagServerFilter = 0x0400;  // the server evaluates the filter

// AreaState.
constexpr uint32_t kAreaStateHasMemo = 0x0001;       // the table has a memo column
constexpr uint32_t kAreaStateOrderOp = 0x0002;       // an order operation opens orders
constexpr uint32_t kAreaStateOpen = 0x0010;          // the table is open on the server
constexpr uint32_t kAreaStateLost = 0x0020;          // a lost connection detached it while a method ran
constexpr uint32_t kAreaStateNoKeyColumns = 0x0100;  // extra key columns are not sent with changes
constexpr uint32_t kAreaStateClosing = 0x0200;       // the area's own close is under way
constexpr uint32_t kAreaStateRecCount = 0x0400;      // lastRecNo is the table's record count
constexpr uint32_t kAreaStateKeyNoValid = 0x0800;
constexpr uint32_t kAreaStateKeyNoRaw = 0x1000;
constexpr uint32_t kAreaStateKeyCountValid = 0x2000;
constexpr uint32_t kAreaStateKeyCountRaw = 0x4000;

// Column types on the wire and in a ColumnSlot.
enum ColumnTypeCode : uint16_t {
    kColChar = 1,
    kColInt = 2,
    kColLogical = 4,
    kColDate = 8,
    kColMemo = 64,
    kColMemoWire = 65,  // memo as the create request sends it (and an open answer may)
    kColDouble = 2048,
    kColAnyNumber = 0x802,
};

// ColumnSlot flags.
namespace ColumnFlags {
constexpr uint16_t HandedOut = 0x0001;
constexpr uint16_t Changed = 0x0002;
constexpr uint16_t Empty = 0x0004;
constexpr uint16_t Transferred = 0x0008;
constexpr uint16_t Decoded = 0x0010;
constexpr uint16_t OwnsMemo = 0x0020;
constexpr uint16_t KeyColumn = 0x0040;
constexpr uint16_t Map0004 = 0x0080;
constexpr uint16_t Map0080 = 0x0100;
constexpr uint16_t Map0100 = 0x0200;
constexpr uint16_t DataColumn = 0x0400;
constexpr uint16_t LongForm = 0x0800;
constexpr uint16_t MemoTranslated = 0x2000;
}  // namespace ColumnFlags

inline constexpr size_t kColumnNameSize = 12;
inline constexpr size_t kDateTextSize = 9;  // eight digits and a NUL

// The value a column holds (16 bytes), by its type.
union SlotValue {
    char* text;                // character: the column's own buffer of width bytes
    int32_t i32;               // numeric int32
    uint16_t logical;          // 1 true, 0 false
    char date[kDateTextSize];  // date text YYYYMMDD and a NUL
    uint32_t memoLength;       // memo: the length of its text
    double dbl;                // double
    uint8_t bytes[16];
};
static_assert(sizeof(SlotValue) == 16);

struct ColumnSlot {
    char name[kColumnNameSize];
    uint16_t type;   // ColumnTypeCode
    uint16_t width;  // character: field length; int32 4, logical 2, date 9, memo 0, double 8
    uint16_t flags;  // ColumnFlags
    SlotValue value;
    uint16_t keyOrder;  // extra key column: index into orders of its order
    uint8_t* ref;       // character: the received value in the current cache slot; memo: its fetched text
    uint32_t serverId;  // extra key column: the server's column id
};

inline constexpr size_t kTagNameSize = 15;  // 14 characters and a NUL
inline constexpr size_t kBagNameSize = 13;  // 12 characters and a NUL

// One order of the table as the open answer announces it.
struct OrderEntry {
    char bagName[kBagNameSize];
    char tagName[kTagNameSize];
    uint32_t serverId;
    uint16_t flags;  // 0x0001 the key is an extra key column
    uint16_t unique;
    uint16_t descending;
    char* keyExpr;  // from the runtime's allocator, in the client's code page
    uint16_t keyType;
    uint16_t keyLength;
    uint16_t keyDecimals;
    uint16_t keyColumn;
    rt::db::OrderCondInfo condition;  // taken at creation; only the active and descending marks are set
    rt::Item* compiledKey;            // the key compiled by the client, kept once made
    rt::Item* scopeTop;               // valid while flags has kOrderScopeTop
    rt::Item* scopeBottom;            // valid while flags has kOrderScopeBottom
};
constexpr uint16_t kOrderKeyColumn = 0x0001;
constexpr uint16_t kOrderCondition = 0x0002;
constexpr uint16_t kNoKeyColumn = 0xFFFF;  // keyColumn of an order whose key is no column of the area
constexpr uint16_t kOrderScopeTop = 0x0004;
constexpr uint16_t kOrderScopeBottom = 0x0008;

inline constexpr size_t kTableNameSize = 31;  // 30 characters and a NUL
inline constexpr size_t kAnswerHeaderSize = 16;

struct ClientArea {
    rt::db::Area area;
    uint32_t isCdx;  // 1 in a KELCDX area, 0 in a KELNTX area
    char tableName[kTableNameSize];
    char* fullPath;  // the file path open or create got (runtime allocator)
    uint16_t columnCount;
    ColumnSlot* columns;  // columnCount + maxOrders slots
    uint16_t transferCount;
    uint16_t* transferList;  // columnCount + maxOrders entries
    uint16_t orderCount;
    OrderEntry* orders;  // maxOrders entries
    uint16_t focusCount;
    uint16_t* focusList;  // maxOrders entries
    uint16_t keyColumnCount;
    uint32_t areaFlags;
    uint32_t areaState;
    int16_t focusOrder;
    uint16_t recordSlotSize;
    int32_t recNo;
    int32_t keyNoCache;
    int32_t keyCountCache;
    int32_t lastRecNo;
    uint16_t deleted;
    uint16_t appendPending;
    uint16_t atPhantom;
    uint16_t recordColumns;
    uint16_t chFlds;
    uint16_t changedMemos;
    uint8_t* arena;
    uint8_t* arenaNext;
    uint32_t arenaFree;
    uint16_t relPending;  // a relation waits to position this area (forceRel clears it)
    rt::db::RelInfo* relPendingInfo;
    uint32_t answerForCache;

    // The record cache.
    CacheParams cacheParams;
    uint16_t batchSize;
    uint16_t cacheCount;
    int32_t skipRun;
    int16_t lastDirection;
    int16_t cacheDirection;
    uint16_t cacheCursor;
    int16_t savedCursor;
    uint8_t** cacheSlots;  // cacheParams.size + 1 slots: one more for the end-of-data slot
    uint8_t* currentRecord;
    uint8_t lastAnswerHeader[kAnswerHeaderSize];
    int32_t lastAnswerValue;
    uint16_t lastMoveCode;

    uint16_t maxOrders;
    uint16_t keySpaceLeft;
    rt::db::OrderCondInfo pendingCondition;
    char bagExt[6];
    uint32_t methodDepth;   // methods of this area under way (the method entry counts them)
    uint32_t serial;        // the area's own number among all areas made (see AreaWatch)
    uint16_t flushing;      // goCold is sending the record: the flush is not entered again
    uint16_t ordersBehind;  // orders made since the open found no room: the server's list is longer
};

// The runtime hands the drivers its Area*; AsClient reaches the whole record from it,
// which holds only while the record has standard layout with the runtime's part first.
static_assert(std::is_standard_layout_v<ClientArea>, "ClientArea must keep standard layout");
static_assert(offsetof(ClientArea, area) == 0, "the runtime's area record must come first");

inline ClientArea* AsClient(rt::db::Area* a) { return reinterpret_cast<ClientArea*>(a); }

}  // namespace kel
