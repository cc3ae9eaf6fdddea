// Open, create and close.
#include "server/answer.h"
#include "server/store/table_orders.h"
#include "server/tables/key_column_record.h"
#include "server/tables/table_answers.h"
#include "wire/byte_order.h"
#include "wire/codes.h"
#include "wire/column_record.h"
#include "wire/frame.h"
#include "wire/wire_text.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace kelsrv {

namespace {

using namespace kel;

// Request flag bits: shared open and read-only open.
constexpr uint16_t kOpenShared = 0x0400;
constexpr uint16_t kOpenReadOnly = 0x0200;
constexpr size_t kOpenNamesOffset = 24;
constexpr size_t kCreateColumnsOffset = 68;
// For a create request with n columns, param1 must equal 52 plus n column records; AnswerCreate
// checks this.
constexpr size_t kCreateNameBlockBase = 52;  // name-block offset (from byte 16) less 22 per column

// The owner, table and two path qualifiers that close an open or create request.
struct TableNames {
    std::string owner;
    std::string table;
};

// Four NUL-terminated texts from `offset`, each ending inside the frame; owner and table
// at most 30 characters, the table not empty.
std::optional<TableNames> ReadNames(std::span<const uint8_t> frame, size_t offset, std::string& error)
{
    // All four texts are read so that each is checked to end inside the frame, but only the owner
    // and table are kept. For example, "o\0tab\0\0\0" gives owner "o" and table "tab".
    std::string texts[4];
    for (std::string& t : texts) {
        if (offset >= frame.size()) {
            error = "Names run past the request";
            return std::nullopt;
        }
        const auto* begin = frame.data() + offset;
        const auto* nul = std::find(begin, frame.data() + frame.size(), 0);
        if (nul == frame.data() + frame.size()) {
            error = "Names run past the request";
            return std::nullopt;
        }
        t.assign(reinterpret_cast<const char*>(begin), size_t(nul - begin));
        offset += t.size() + 1;
    }
    if (texts[0].size() > kMaxTableName || texts[1].size() > kMaxTableName) {
        error = "Owner or table name longer than 30 characters";
        return std::nullopt;
    }
    if (texts[1].empty()) {
        error = "No table name";
        return std::nullopt;
    }
    return TableNames{texts[0], texts[1]};
}

// The client's requested cache size is capped at kMaxGrantedCache, and the result is echoed in the
// answers.
uint16_t Granted(uint16_t asked) { return std::min(asked, kMaxGrantedCache); }

ColumnRecord RecordOf(const Table& t, size_t i)
{
    const Column& c = t.columns[i];
    ColumnRecord r;
    // Memo columns are reported with their own type code and a fixed length.
    r.type = c.type == ColumnType::Memo ? kMemoColumnRecordType : uint16_t(c.type);
    r.length = c.type == ColumnType::Memo ? kMemoColumnLength : c.length;
    r.decimals = c.decimals;
    r.id = uint16_t(i + 1);
    r.name = c.name;
    // The memo flags are set only when memoTranslated holds a value; an unset optional adds no
    // flag.
    if (c.type == ColumnType::Memo && c.memoTranslated)
        r.flags |=
            ColumnFlags::MemoRule | (*c.memoTranslated ? ColumnFlags::MemoTranslated : ColumnFlags::MemoNotTranslated);
    return r;
}

const Order* OrderOn(const Table& t, size_t column)
{
    // Returns the first live order on the column, so a column with several orders reports only
    // that one.
    for (const Order& o : t.orders) {
        if (!o.dropped && o.column == column)
            return &o;
    }
    return nullptr;
}

const Order* OrderOnKeyColumn(const Table& t, uint16_t id)
{
    for (const Order& o : t.orders) {
        if (!o.dropped && o.keyColumnId == id)
            return &o;
    }
    return nullptr;
}

// The records of the answer with their orders: one per data column, then one per live key
// column, which the client computes.
std::vector<std::pair<ColumnRecord, const Order*>> RecordsOf(const Table& t)
{
    std::vector<std::pair<ColumnRecord, const Order*>> records;
    for (size_t i = 0; i < t.columns.size(); ++i)
        records.emplace_back(RecordOf(t, i), OrderOn(t, i));
    for (const KeyColumn& k : t.keyColumns) {
        const Order* o = OrderOnKeyColumn(t, k.id);
        // A key column whose orders are all dropped gets no record.
        if (!o)
            continue;
        records.emplace_back(KeyColumnRecord(k), o);
    }
    for (auto& [r, o] : records) {
        if (o)
            r.flags |= uint16_t(ColumnFlags::Order | (o->unique ? ColumnFlags::Unique : 0) |
                                (o->descending ? ColumnFlags::Descending : 0));
    }
    return records;
}

// The ids of the orders in the open answer, in its order: by the columns they are on.
std::vector<uint32_t> OrderIds(const Table& t)
{
    std::vector<uint32_t> ids;
    for (const auto& [r, o] : RecordsOf(t)) {
        if (o)
            ids.push_back(o->id);
    }
    return ids;
}

// The open answer: column records, order ids, order texts.
Bytes OpenAnswerFrame(const Table& t, uint16_t granted)
{
    const auto records = RecordsOf(t);
    const size_t m = records.size();
    // The initial size covers the header, the column records and the 2-byte order count. Order ids
    // and the name, bag and key texts are appended after.
    Bytes a(kHeaderSize + kColumnRecordSize * m + 2);
    std::vector<const Order*> orders;
    for (size_t i = 0; i < m; ++i) {
        if (records[i].second)
            orders.push_back(records[i].second);
        EncodeColumnRecord(records[i].first, std::span<uint8_t, kColumnRecordSize>(
                                                 a.data() + kHeaderSize + kColumnRecordSize * i, kColumnRecordSize));
    }
    PutU16(a.data() + kHeaderSize + kColumnRecordSize * m, uint16_t(orders.size()));
    for (const Order* o : orders) {
        uint8_t id[4];
        PutU32(id, o->id);
        a.insert(a.end(), id, id + 4);
    }
    for (const Order* o : orders) {
        // Each order contributes three NUL-terminated texts: name, bag, then key text.
        for (const std::string& text : {o->name, o->bag, o->keyText}) {
            a.insert(a.end(), text.begin(), text.end());
            a.push_back(0);
        }
    }
    // The length is checked only after the whole frame is built, because the texts vary in length.
    if (a.size() > kMaxFrameLength)
        return ErrorAnswer(REQ_OPEN_TABLE, "Table description too long for an answer");
    ResponseHeader h;
    h.responseCode = REQ_OPEN_TABLE;
    // The header gives the data-column count, the total record count including key columns, and
    // the granted cache.
    h.responseFlags = ResponseFlags::Done | (t.memoTranslated ? ResponseFlags::Yes : 0);
    h.result = uint16_t(t.columns.size());
    h.param2 = uint16_t(m);
    h.param3 = granted;
    EncodeResponseHeader(h, a.data());
    return a;
}

// An open of an area that has this very table open: the open answer of the table as it is
// now, from which the client learns of the orders made since the area opened. The orders
// its list lacks join the list's end in the answer's order, as they join the client's.
Bytes AnswerReopen(OpenArea& area, uint16_t granted)
{
    std::lock_guard lock(area.table->mutex);
    Table& t = area.table->data;
    Bytes a = OpenAnswerFrame(t, granted);
    // An error frame is returned as it is, leaving the area's order list untouched.
    if (!(DecodeResponseHeader(a.data()).responseFlags & ResponseFlags::Done))
        return a;
    // Ids the area lacks are appended in answer order, so the area's places stay in line with the
    // client's list.
    for (uint32_t id : OrderIds(t)) {
        if (std::find(area.orderIds.begin(), area.orderIds.end(), id) != area.orderIds.end())
            continue;
        area.orderIds.push_back(id);
        AreaKnowsKeyColumnOf(t, id);
    }
    return a;
}

bool AreaUsable(TableSession& s, const Request& rq, std::string& error)
{
    // Refuses both a missing area index and an index that already holds an open area.
    if (rq.header.areaIndex == kNoArea) {
        error = "No work area";
        return false;
    }
    if (s.Area(rq.header.areaIndex)) {
        error = "Work area already in use";
        return false;
    }
    return true;
}

// The columns of a create request; empty optional with a reason when one is not valid.
std::optional<std::vector<Column>> ReadColumns(std::span<const uint8_t> frame, size_t n, std::string& error)
{
    std::vector<Column> columns;
    for (size_t i = 0; i < n; ++i) {
        const ColumnRecord r = DecodeColumnRecord(std::span<const uint8_t, kColumnRecordSize>(
            frame.data() + kCreateColumnsOffset + kColumnRecordSize * i, kColumnRecordSize));
        Column c;
        c.name = r.name;
        c.length = r.length;
        c.decimals = r.decimals;
        switch (r.type) {
        case kMemoColumnRecordType:
        // Both memo codes are accepted, and the length is forced to the fixed memo length.
        case uint16_t(ColumnType::Memo):
            c.type = ColumnType::Memo;
            c.length = kMemoColumnLength;
            break;
        case uint16_t(ColumnType::Character):
        case uint16_t(ColumnType::Int32):
        case uint16_t(ColumnType::Logical):
        case uint16_t(ColumnType::Date):
        case uint16_t(ColumnType::Double): c.type = ColumnType(r.type); break;
        default: error = "Column " + std::to_string(i + 1) + ": unknown type " + std::to_string(r.type); return {};
        }
        // A column with an empty name refuses the whole create.
        if (c.name.empty() || c.name.size() > kMaxColumnName) {
            error = "Column " + std::to_string(i + 1) + ": name empty or longer than 11 characters";
            return {};
        }
        columns.push_back(std::move(c));
    }
    return columns;
}

}  // namespace

Bytes AnswerOpen(TableSession& s, const Request& rq)
{
    std::string error;
    if (rq.frame.size() < kOpenNamesOffset)
        return ErrorAnswer(REQ_OPEN_TABLE, "Open request too short");
    auto names = ReadNames(rq.frame, kOpenNamesOffset, error);
    if (!names)
        return ErrorAnswer(REQ_OPEN_TABLE, error);
    const uint16_t granted = Granted(rq.header.param3);
    // Checked before AreaUsable, because reopening the same table in the same area is allowed
    // while any other use of an occupied area is refused.
    if (OpenArea* open = s.Area(rq.header.areaIndex);
        open && s.catalogue().Find(names->owner, names->table) == open->table)
        return AnswerReopen(*open, granted);
    if (!AreaUsable(s, rq, error))
        return ErrorAnswer(REQ_OPEN_TABLE, error);
    const OpenMode mode = (rq.header.requestFlags & kOpenShared) ? OpenMode::Shared : OpenMode::Exclusive;
    std::shared_ptr<StoredTable> table;
    switch (s.catalogue().Open(names->owner, names->table, mode, table)) {
    // A table that is not there is refused like one in use: the application sees NETERR().
    case OpenResult::NotFound:
    // A refused open still answers Done, with the OpenRefused flag and the granted cache at byte
    // 14.
    case OpenResult::InUse: {
        Bytes a = HeaderAnswer(REQ_OPEN_TABLE, ResponseFlags::Done | ResponseFlags::OpenRefused);
        PutU16(a.data() + 14, granted);
        return a;
    }
    case OpenResult::Opened: break;
    }
    Bytes a;
    std::vector<uint32_t> ids;
    {
        std::lock_guard lock(table->mutex);
        a = OpenAnswerFrame(table->data, granted);
        ids = OrderIds(table->data);
        // Key columns are registered only when the answer succeeded.
        if (DecodeResponseHeader(a.data()).responseFlags & ResponseFlags::Done)
            for (uint32_t id : ids)
                AreaKnowsKeyColumnOf(table->data, id);
    }
    // If the answer failed, for example because it was too long, the table is closed again in the
    // same mode rather than left open without an area.
    if (DecodeResponseHeader(a.data()).responseFlags & ResponseFlags::Done)
        s.Add(
            rq.header.areaIndex,
            OpenArea{
                table, mode, bool(rq.header.requestFlags & kOpenReadOnly), granted, {}, 0, -1, 0, std::move(ids), {}});
    else
        s.catalogue().Close(table, mode);
    return a;
}

Bytes AnswerCreate(TableSession& s, const Request& rq)
{
    std::string error;
    const size_t n = rq.header.param2;
    // param1 must match the column count, and all n column records must lie inside the frame.
    if (rq.frame.size() < kCreateColumnsOffset || rq.header.param1 != kCreateNameBlockBase + kColumnRecordSize * n ||
        kCreateColumnsOffset + kColumnRecordSize * n > rq.frame.size())
        return ErrorAnswer(REQ_CREATE_TABLE, "Create request does not fit its column count");
    if (!AreaUsable(s, rq, error))
        return ErrorAnswer(REQ_CREATE_TABLE, error);
    // The names follow the column records, at the offset param1 gives from the header.
    auto names = ReadNames(rq.frame, kHeaderSize + rq.header.param1, error);
    if (!names)
        return ErrorAnswer(REQ_CREATE_TABLE, error);
    auto columns = ReadColumns(rq.frame, n, error);
    if (!columns)
        return ErrorAnswer(REQ_CREATE_TABLE, error);
    Table t;
    t.owner = names->owner;
    t.name = names->table;
    t.columns = std::move(*columns);
    std::shared_ptr<StoredTable> table;
    // Any result other than Opened is reported as the table being in use.
    if (s.catalogue().Create(std::move(t), table) != OpenResult::Opened)
        return ErrorAnswer(REQ_CREATE_TABLE, "Table in use: " + names->table);
    const uint16_t granted = Granted(rq.header.param3);
    // A created table is open exclusive and writable, with no orders and no focus order.
    s.Add(rq.header.areaIndex, OpenArea{table, OpenMode::Exclusive, false, granted, {}, 0, -1, 0, {}, {}});
    Bytes a = HeaderAnswer(REQ_CREATE_TABLE, ResponseFlags::Done);
    PutU16(a.data() + 14, granted);
    return a;
}

Bytes AnswerClose(TableSession& s, const Request& rq)
{
    // Closing an area that is not open is an error, not a no-op.
    if (!s.Area(rq.header.areaIndex))
        return ErrorAnswer(REQ_CLOSE_TABLE, "Work area not open");
    s.Close(rq.header.areaIndex);
    return HeaderAnswer(REQ_CLOSE_TABLE, ResponseFlags::Done);
}

}  // namespace kelsrv
