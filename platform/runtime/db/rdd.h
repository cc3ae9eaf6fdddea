// The replaceable database driver layer: the work-area record, the info records
// the methods take, and the method table of the runtime line (100 or 95 slots).
//
// Every method returns a 16-bit result, 0 for success. A method that raised an
// error returns the error handler's answer. Methods call the methods of the same
// area through the area's own table (area->table), the base work area's through
// SUPER (the super table the registration received).
//
// Records are plain data: the runtime allocates an area zero-filled with the size
// the driver's structSize reports, so a driver's own record begins with Area.
// Item pointers in info records belong to the caller and live for the call.
#pragma once

#include "platform/runtime/codepage.h"
#include "platform/runtime/error.h"
#include "platform/runtime/item.h"
#include "platform/runtime/line.h"

#include <cstddef>
#include <cstdint>

namespace rt::db {

using Result = uint16_t;
inline constexpr Result kSuccess = 0;
inline constexpr Result kFailure = 1;

// Longest name (field, alias, driver) plus its NUL; buffers given to fieldName,
// alias and sysName hold at least this many bytes.
inline constexpr size_t kNameSize = 64;

struct Area;
struct Driver;
struct RelInfo;

// Field types. The newer line has its own numbering; the older one names field
// types by value kinds (rt::Type).
#if KEL_RT_SLOTS == 100
enum FieldType : uint16_t {
    kFieldNone = 0,
    kFieldString = 1,
    kFieldLogical = 2,
    kFieldDate = 3,
    kFieldNumeric = 4,  // the long kind: numbers with width and decimals
    kFieldFloat = 5,
    kFieldInteger = 6,
    kFieldDouble = 7,
    kFieldMemo = 8,
};
#else
enum FieldType : uint16_t {
    kFieldNone = static_cast<uint16_t>(Type::Nil),
    kFieldString = static_cast<uint16_t>(Type::String),
    kFieldLogical = static_cast<uint16_t>(Type::Logical),
    kFieldDate = static_cast<uint16_t>(Type::Date),
    kFieldNumeric = static_cast<uint16_t>(Type::Long),
    kFieldInteger = static_cast<uint16_t>(Type::Integer),
    kFieldDouble = static_cast<uint16_t>(Type::Double),
    kFieldMemo = static_cast<uint16_t>(Type::Memo),
};
#endif

// One field of an area (addField fills it).
struct Field {
    char name[kNameSize];  // upper-cased, NUL-terminated
    uint16_t type;         // FieldType
    uint16_t typeExtended;
    uint16_t len;
    uint16_t dec;
    uint16_t flags;
};

// addField and fieldDisplay.
struct FieldInfo {
    const char* name;
    uint16_t type;  // FieldType
    uint16_t typeExtended;
    uint16_t len;
    uint16_t dec;
    uint16_t flags;
};

// open and create: area number, file path, alias (nullptr none), shared,
// read-only, code-page identifier (nullptr none), connection.
struct OpenInfo {
    uint16_t areaNo;
    const char* path;
    const char* alias;
    bool shared;
    bool readOnly;
    const char* codePage;
    uint32_t connection;
};

// fieldInfo codes.
enum FieldInfoCode : uint16_t {
    kFieldInfoName = 1,
    kFieldInfoType = 2,
    kFieldInfoLen = 3,
    kFieldInfoDec = 4
};

// A filter: block and text (either may be nullptr in a call; the area keeps copies).
struct FilterInfo {
    Item* block;
    Item* text;
    bool optimized;
};

// A scope of records for locate and dbEval: FOR and WHILE conditions, NEXT count,
// one RECORD, REST, and the marks.
struct ScopeInfo {
    Item* forBlock;
    Item* forText;
    Item* whileBlock;
    Item* whileText;
    Item* next;
    Item* record;
    Item* rest;
    bool ignoreFilter;
    bool includeDeleted;
    bool last;
    bool ignoreDuplicates;
};

struct EvalInfo {
    Item* block;
    ScopeInfo scope;
};

// A relation: the parent evaluates block (text is its source) and positions child.
struct RelInfo {
    Item* block;
    Item* text;
    bool scoped;
    bool optimized;
    Area* parent;
    Area* child;
    RelInfo* next;
};

// trans and transRec: copy the listed fields from source to dest.
struct TransItem {
    uint16_t source;
    uint16_t dest;
};
struct TransInfo {
    Area* source;
    Area* dest;
    ScopeInfo scope;
    uint16_t flags;
    uint16_t itemCount;
    TransItem* items;
};

struct SortItem {
    uint16_t field;
    uint16_t flags;
};
struct SortInfo {
    TransInfo trans;
    SortItem* items;
    uint16_t itemCount;
};

// lock: the record (a runtime value), the method, and the result the method sets.
enum LockMethod : uint16_t {
    kLockRecordExclusive = 1,
    kLockRecordAdd = 2,
    kLockFile = 3
};
struct LockInfo {
    Item* recId;
    uint16_t method;
    bool result;
};

// unlock: the record to unlock; nullptr, NIL or 0 unlock every record and the file.
// The older line passes a plain number.
#if KEL_RT_SLOTS == 100
using UnlockRecord = Item*;
#else
using UnlockRecord = int32_t;
#endif

// rawlock actions.
enum RawLockAction : uint16_t {
    kRawFileLock = 1,
    kRawFileUnlock = 2,
    kRawRecordLock = 3,
    kRawRecordUnlock = 4,
    kRawAppendLock = 5,
    kRawAppendUnlock = 6,
    kRawHeaderLock = 7,
    kRawHeaderUnlock = 8,
    kRawRecordTest = 9,  // would the record lock succeed
};

// Order information (orderListAdd, orderListDelete, orderListFocus, orderDestroy,
// orderInfo): bag name value, order value (a name or a number), result value and
// new value; any of them may be nullptr.
struct OrderInfo {
    Item* bag;
    Item* order;
    Item* result;
    Item* newValue;
};

// Order condition, as ORDCONDSET gives it. The record is plain and copyable; its
// Items belong to whoever keeps the record (the base orderCondition keeps it).
struct OrderCondInfo {
    bool active;
    Item* forText;
    Item* forBlock;
    Item* whileBlock;
    Item* evalBlock;
    int32_t step;
    Item* startRecord;
    int32_t nextCount;
    Item* record;
    bool rest;
    bool descending;
    bool scoped;
    bool all;
    bool additive;
    bool useCurrent;
#if KEL_RT_SLOTS == 100
    bool custom;
    bool noOptimize;
    bool compound;
    bool useFilter;
#endif
};

// Order creation: condition record (nullptr none), bag name, order (tag) name
// (nullptr none), unique flag, key block and key expression.
struct OrderCreateInfo {
    OrderCondInfo* condition;
    const char* bagName;
    const char* orderName;
    bool unique;
    Item* keyBlock;
    Item* keyExpr;
};

// setScope: which (0 top, else bottom) and the value (nullptr clears).
struct ScopeValue {
    uint16_t which;
    Item* value;
};

// Order-information codes of the line.
enum OrderInfoCode : uint16_t {
    kOrdCondition = 1,
    kOrdExpression = 2,
    kOrdPosition = 3,
    kOrdRecno = 4,
    kOrdName = 5,
    kOrdNumber = 6,
    kOrdBagName = 7,
    kOrdBagExt = 8,
    kOrdOrderCount = 9,
    kOrdIsCond = 11,
    kOrdIsDesc = 12,
    kOrdUnique = 13,
    kOrdFullPath = 20,
    kOrdKeyCount = 26,
    kOrdKeyVal = 38,
    kOrdScopeTop = 39,
    kOrdScopeBottom = 40,
    kOrdScopeTopClear = 41,
    kOrdScopeBottomClear = 42,
    kOrdKeyNoRaw = 51,
    kOrdKeyCountRaw = 52,
#if KEL_RT_SLOTS == 100
    kOrdScopeSet = 109,
    kOrdScopeClear = 110,
    kOrdIndexType = 132,
#else
    kOrdScopeSet = 110,
    kOrdScopeClear = 111,
#endif
};

// Area information codes the base answers (info).
enum InfoCode : uint16_t {
    kInfoIsDbf = 1,
    kInfoTableExt = 9,
    kInfoFullPath = 10,
    kInfoChildCount = 22,
    kInfoBof = 26,
    kInfoEof = 27,
    kInfoDbFilter = 28,
    kInfoFound = 29,
    kInfoFieldCount = 30,
    kInfoAlias = 33,
    kInfoShared = 36,
    kInfoRddName = 101,
    kInfoGetLockArray = 8,
    kInfoIsFLock = 20,
    kInfoMemoExt = 37,
    kInfoDbVersion = 102,
};

// Record information codes (recInfo).
enum RecInfoCode : uint16_t {
    kRecDeleted = 1,
    kRecLocked = 2,
    kRecSize = 3,
    kRecNo = 4,
    kRecUpdated = 5,
    kRecLockOwner = 10,  // the newer line only
};

// The methods, in slot order. X(name, parameters): each is Result (*name) parameters.
#define RT_DB_SLOTS_HEAD(X)                                                                                            \
    X(bof, (Area*, bool*))                                                                                             \
    X(eof, (Area*, bool*))                                                                                             \
    X(found, (Area*, bool*))                                                                                           \
    X(goBottom, (Area*))                                                                                               \
    X(go, (Area*, int32_t))                                                                                            \
    X(goToId, (Area*, Item*))                                                                                          \
    X(goTop, (Area*))                                                                                                  \
    X(seek, (Area*, bool soft, Item* key, bool findLast))                                                              \
    X(skip, (Area*, int32_t))                                                                                          \
    X(skipFilter, (Area*, int32_t))                                                                                    \
    X(skipRaw, (Area*, int32_t))                                                                                       \
    X(addField, (Area*, FieldInfo*))                                                                                   \
    X(append, (Area*, bool unlockAll))                                                                                 \
    X(createFields, (Area*, Item * structure))                                                                         \
    X(deleterec, (Area*))                                                                                              \
    X(deleted, (Area*, bool*))                                                                                         \
    X(fieldCount, (Area*, uint16_t*))                                                                                  \
    X(fieldDisplay, (Area*, FieldInfo*))                                                                               \
    X(fieldInfo, (Area*, uint16_t index, uint16_t code, Item*))                                                        \
    X(fieldName, (Area*, uint16_t index, char* buffer))                                                                \
    X(flush, (Area*))                                                                                                  \
    X(getRec, (Area*, uint8_t * *buffer))                                                                              \
    X(getValue, (Area*, uint16_t index, Item*))                                                                        \
    X(getVarLen, (Area*, uint16_t index, uint32_t*))                                                                   \
    X(goCold, (Area*))                                                                                                 \
    X(goHot, (Area*))                                                                                                  \
    X(putRec, (Area*, const uint8_t* buffer))                                                                          \
    X(putValue, (Area*, uint16_t index, Item*))                                                                        \
    X(recall, (Area*))                                                                                                 \
    X(reccount, (Area*, int32_t*))                                                                                     \
    X(recInfo, (Area*, Item * recId, uint16_t code, Item*))

// The newer line gives recno an i32; the older one a numeric value to fill.
#if KEL_RT_SLOTS == 100
#define RT_DB_SLOTS_RECNO(X) X(recno, (Area*, int32_t*)) X(recId, (Area*, Item*))
#else
#define RT_DB_SLOTS_RECNO(X) X(recno, (Area*, Item*))
#endif

#define RT_DB_SLOTS_BODY(X)                                                                                            \
    X(setFieldExtent, (Area*, uint16_t))                                                                               \
    X(alias, (Area*, char* buffer))                                                                                    \
    X(close, (Area*))                                                                                                  \
    X(create, (Area*, OpenInfo*))                                                                                      \
    X(info, (Area*, uint16_t code, Item*))                                                                             \
    X(newarea, (Area*))                                                                                                \
    X(open, (Area*, OpenInfo*))                                                                                        \
    X(release, (Area*))                                                                                                \
    X(structSize, (Area*, uint16_t*))                                                                                  \
    X(sysName, (Area*, char* buffer))                                                                                  \
    X(dbEval, (Area*, EvalInfo*))                                                                                      \
    X(pack, (Area*))                                                                                                   \
    X(packRec, (Area*, int32_t recNo, bool* keep))                                                                     \
    X(sort, (Area*, SortInfo*))                                                                                        \
    X(trans, (Area*, TransInfo*))                                                                                      \
    X(transRec, (Area*, TransInfo*))                                                                                   \
    X(zap, (Area*))                                                                                                    \
    X(childEnd, (Area*, RelInfo*))                                                                                     \
    X(childStart, (Area*, RelInfo*))                                                                                   \
    X(childSync, (Area*, RelInfo*))                                                                                    \
    X(syncChildren, (Area*))                                                                                           \
    X(clearRel, (Area*))                                                                                               \
    X(forceRel, (Area*))                                                                                               \
    X(relArea, (Area*, uint16_t relNo, uint16_t * areaNo))                                                             \
    X(relEval, (Area*, RelInfo*))                                                                                      \
    X(relText, (Area*, uint16_t relNo, Item*))                                                                         \
    X(setRel, (Area*, RelInfo*))                                                                                       \
    X(orderListAdd, (Area*, OrderInfo*))                                                                               \
    X(orderListClear, (Area*))                                                                                         \
    X(orderListDelete, (Area*, OrderInfo*))                                                                            \
    X(orderListFocus, (Area*, OrderInfo*))                                                                             \
    X(orderListRebuild, (Area*))                                                                                       \
    X(orderCondition, (Area*, OrderCondInfo*))                                                                         \
    X(orderCreate, (Area*, OrderCreateInfo*))                                                                          \
    X(orderDestroy, (Area*, OrderInfo*))                                                                               \
    X(orderInfo, (Area*, uint16_t code, OrderInfo*))                                                                   \
    X(clearFilter, (Area*))                                                                                            \
    X(clearLocate, (Area*))                                                                                            \
    X(clearScope, (Area*))                                                                                             \
    X(countScope, (Area*, Item * scope, int32_t * recNo))                                                              \
    X(filterText, (Area*, Item*))                                                                                      \
    X(scopeInfo, (Area*, uint16_t which, Item*))                                                                       \
    X(setFilter, (Area*, FilterInfo*))                                                                                 \
    X(setLocate, (Area*, ScopeInfo*))                                                                                  \
    X(setScope, (Area*, ScopeValue*))                                                                                  \
    X(skipScope, (Area*, Item * bottom, int32_t))

#if KEL_RT_SLOTS == 100
#define RT_DB_SLOTS_LOCATE(X) X(locate, (Area*, bool continuing))
#else
#define RT_DB_SLOTS_LOCATE(X)
#endif

#define RT_DB_SLOTS_TAIL(X)                                                                                            \
    X(compile, (Area*, const char* expression))                                                                        \
    X(error, (Area*, ErrorObject*))                                                                                    \
    X(evalBlock, (Area*, Item * block))                                                                                \
    X(rawlock, (Area*, uint16_t action, int32_t recNo))                                                                \
    X(lock, (Area*, LockInfo*))                                                                                        \
    X(unlock, (Area*, UnlockRecord record))                                                                            \
    X(closeMemFile, (Area*))                                                                                           \
    X(createMemFile, (Area*, OpenInfo*))                                                                               \
    X(getValueFile, (Area*, uint16_t index, const char* file, uint16_t mode))                                          \
    X(openMemFile, (Area*, OpenInfo*))                                                                                 \
    X(putValueFile, (Area*, uint16_t index, const char* file, uint16_t mode))                                          \
    X(readDBHeader, (Area*))                                                                                           \
    X(writeDBHeader, (Area*))                                                                                          \
    X(init, (Driver*))

#if KEL_RT_SLOTS == 100
#define RT_DB_SLOTS_DRIVER(X)                                                                                          \
    X(exit, (Driver*))                                                                                                 \
    X(drop, (Driver*, Item * table, Item * index))                                                                     \
    X(exists, (Driver*, Item * table, Item * index))                                                                   \
    X(rename, (Driver*, Item * table, Item * index, Item * newName))                                                   \
    X(rddInfo, (Driver*, uint16_t code, uint32_t connection, Item*))                                                   \
    X(whoCares, (Area*, void*))
#else
#define RT_DB_SLOTS_DRIVER(X)                                                                                          \
    X(drop, (Driver*, Item * table, Item * index))                                                                     \
    X(exists, (Driver*, Item * table, Item * index))                                                                   \
    X(whoCares, (Area*, void*))
#endif

#define RT_DB_SLOTS(X)                                                                                                 \
    RT_DB_SLOTS_HEAD(X)                                                                                                \
    RT_DB_SLOTS_RECNO(X) RT_DB_SLOTS_BODY(X) RT_DB_SLOTS_LOCATE(X) RT_DB_SLOTS_TAIL(X) RT_DB_SLOTS_DRIVER(X)

// Slot numbers of the line: kSlot_<method>.
enum Slot : uint16_t {
#define RT_DB_SLOT_ENUM(name, params) kSlot_##name,
    RT_DB_SLOTS(RT_DB_SLOT_ENUM)
#undef RT_DB_SLOT_ENUM
    kSlotCount
};
static_assert(kSlotCount == kMethodSlots);

// The method table: one pointer per slot, nullptr for an empty slot.
struct MethodTable {
#define RT_DB_SLOT_MEMBER(name, params) Result(*name) params;
    RT_DB_SLOTS(RT_DB_SLOT_MEMBER)
#undef RT_DB_SLOT_MEMBER
};

// Any slot as an untyped entry, for copying tables slot by slot.
using AnyMethod = void (*)();
static_assert(sizeof(MethodTable) == kMethodSlots * sizeof(AnyMethod));

AnyMethod slotAt(const MethodTable& t, uint16_t slot);
void setSlot(MethodTable& t, uint16_t slot, AnyMethod m);

// The runtime's part of every work area. A driver's record begins with it.
struct Area {
    const MethodTable* table;
    uint16_t areaNo;
    uint16_t rddId;
    uint16_t fieldCount;
    uint16_t fieldExtent;
    Field* fields;
    char aliasName[kNameSize];  // empty until open or create binds an alias
    bool bof;
    bool eof;
    bool found;
    Item* valResult;    // result value of compile and EvalInArea
    Item* filterBlock;  // the filter the base keeps
    Item* filterText;
    ScopeInfo* locate;         // the locate scope (setLocate)
    RelInfo* relations;        // relations in which this area is the parent
    uint16_t parentCount;      // relations in which this area is the child
    OrderCondInfo* orderCond;  // the condition for the next order creation
    const CodePage* codePage;  // the area's code page, nullptr none (the driver sets it)
    char* path;                // the file path open or create got
};

// A registered driver.
struct Driver {
    char name[kNameSize];
    uint16_t id;
    MethodTable table;
    MethodTable superTable;
};

}  // namespace rt::db
