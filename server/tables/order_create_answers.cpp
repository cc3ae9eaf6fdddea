// Answers to creating and dropping an order and to the end of a key-column fill. The area
// mirrors the client's order list: a created order joins its end, a dropped one leaves its
// place. While the client fills a new key column the area's filter is held back, so that
// every record gets its key. Create and drop answers carry the area's column map: a word for each data column
// and each key column of the area's orders, none asking for more than the records carry. The area keeps its
// last batch: the client's next skip names its record there.
#include "server/answer.h"
#include "server/store/key_fill.h"
#include "server/store/table_orders.h"
#include "server/tables/key_column_record.h"
#include "server/tables/table_answers.h"
#include "wire/byte_order.h"
#include "wire/codes.h"
#include "wire/column_record.h"
#include "wire/frame.h"

#include <algorithm>
#include <optional>

namespace kelsrv {

namespace {

using namespace kel;

constexpr uint16_t kCreateUnique = 0x0001;
constexpr uint16_t kCreateDescending = 0x0002;
constexpr size_t kKeyHintOffset = 66;
constexpr size_t kNamesOffset = 68;
constexpr size_t kKeyOffsetBase = 54;  // key text offset (from byte 16) less the two names
constexpr size_t kAnswerFixed = 20;    // the map or the order record starts here
constexpr size_t kMapWord = 2;

// The place of the order with this id among the table's orders, or kNoColumn.
size_t PlaceOf(const Table& t, uint32_t id)
{
    for (size_t i = 0; i < t.orders.size(); ++i) {
        if (t.orders[i].id == id && !t.orders[i].dropped)
            return i;
    }
    return kNoColumn;
}

size_t AreaColumns(const OpenArea& area, const Table& t)
{
    size_t n = t.columns.size();
    for (uint32_t id : area.orderIds) {
        const size_t i = PlaceOf(t, id);
        n += i != kNoColumn && t.orders[i].keyColumnId != 0 ? 1 : 0;
    }
    return n;
}

// The NUL-terminated text at `at`, ending inside the frame.
std::optional<std::string> TextAt(std::span<const uint8_t> frame, size_t at)
{
    if (at >= frame.size())
        return std::nullopt;
    const auto* begin = frame.data() + at;
    const auto* nul = std::find(begin, frame.data() + frame.size(), 0);
    if (nul == frame.data() + frame.size())
        return std::nullopt;
    return std::string(reinterpret_cast<const char*>(begin), size_t(nul - begin));
}

bool KnownKeyType(uint16_t t)
{
    switch (ColumnType(t)) {
    case ColumnType::Character:
    case ColumnType::Int32:
    case ColumnType::Logical:
    case ColumnType::Date:
    case ColumnType::Double: return true;
    default: return false;
    }
}

// The order the request describes: a bag and a tag (a single-order bag has no tag), the key
// text behind them where the key offset says.
std::optional<OrderSpec> ReadSpec(const Request& rq, std::string& error)
{
    const auto bag = TextAt(rq.frame, kNamesOffset);
    const auto tag = bag ? TextAt(rq.frame, kNamesOffset + bag->size() + 1) : std::nullopt;
    if (!tag) {
        error = "Order names run past the request";
        return std::nullopt;
    }
    if (rq.header.param1 != kKeyOffsetBase + bag->size() + tag->size()) {
        error = "Key offset does not follow the names";
        return std::nullopt;
    }
    const auto key = TextAt(rq.frame, kHeaderSize + rq.header.param1);
    if (!key) {
        error = "Key text runs past the request";
        return std::nullopt;
    }
    if (!KnownKeyType(rq.header.param2)) {
        error = "Key type " + std::to_string(rq.header.param2) + " not known";
        return std::nullopt;
    }
    OrderSpec spec;
    spec.name = tag->empty() ? *bag : *tag;
    spec.bag = tag->empty() ? std::string() : *bag;
    spec.keyText = *key;
    spec.keyType = ColumnType(rq.header.param2);
    spec.keyLength = GetU16(rq.frame.data() + kKeyHintOffset);
    spec.unique = rq.header.requestFlags & kCreateUnique;
    spec.descending = rq.header.requestFlags & kCreateDescending;
    return spec;
}

// The create answer: the order's id and the key's column; with a key column, its record.
Bytes CreatedAnswer(const OpenArea& area, const Table& t, const CreatedOrder& made)
{
    const Order& o = t.orders[made.place];
    const bool keyColumn = made.keyColumn != kNoColumn;
    const size_t mapAt = kAnswerFixed + (keyColumn ? kColumnRecordSize : 0);
    const size_t words = AreaColumns(area, t);
    Bytes a = HeaderAnswer(REQ_CREATE_ORDER, ResponseFlags::Done | (keyColumn ? ResponseFlags::KeyColumn : 0),
                           mapAt - kHeaderSize + words * kMapWord);
    PutU32(a.data() + kHeaderSize, o.id);
    if (keyColumn) {
        const KeyColumn& k = t.keyColumns[made.keyColumn];
        PutU16(a.data() + 12, k.id);
        EncodeColumnRecord(KeyColumnRecord(k),
                           std::span<uint8_t, kColumnRecordSize>(a.data() + kAnswerFixed, kColumnRecordSize));
    } else {
        PutU16(a.data() + 12, uint16_t(o.column));
    }
    return a;
}

}  // namespace

Bytes AnswerCreateOrder(TableSession& s, const Request& rq)
{
    OpenArea* area = s.Area(rq.header.areaIndex);
    if (!area)
        return ErrorAnswer(REQ_CREATE_ORDER, "Work area not open");
    if (area->readOnly)
        return ErrorAnswer(REQ_CREATE_ORDER, "Work area is read-only");
    if (rq.frame.size() < kNamesOffset)
        return ErrorAnswer(REQ_CREATE_ORDER, "Create-order request too short");
    std::string error;
    const auto spec = ReadSpec(rq, error);
    if (!spec)
        return ErrorAnswer(REQ_CREATE_ORDER, error);
    std::lock_guard lock(area->table->mutex);
    Table& t = area->table->data;
    if (kAnswerFixed + kColumnRecordSize + (AreaColumns(*area, t) + 1) * kMapWord > kMaxFrameLength)
        return ErrorAnswer(REQ_CREATE_ORDER, "Too many columns for an answer");
    CreatedOrder made;
    if (!CreateOrder(t, *spec, made, error))
        return ErrorAnswer(REQ_CREATE_ORDER, error);
    area->orderIds.push_back(t.orders[made.place].id);
    if (made.keyColumn != kNoColumn)
        area->filling.push_back(t.orders[made.place].id);
    AreaKnowsKeyColumnOf(t, t.orders[made.place].id);
    if (made.keyColumn != kNoColumn && area->filter)
        s.fillFilters[rq.header.areaIndex] = std::move(area->filter);
    return CreatedAnswer(*area, t, made);
}

// Drops the order at the given place of the client's list. An order another client has
// dropped already only leaves the list; the area no longer runs in it. The other areas that
// run in it are refused their next move in it.
Bytes AnswerDropOrder(TableSession& s, const Request& rq)
{
    OpenArea* area = s.Area(rq.header.areaIndex);
    if (!area)
        return ErrorAnswer(REQ_DROP_ORDER, "Work area not open");
    if (area->readOnly)
        return ErrorAnswer(REQ_DROP_ORDER, "Work area is read-only");
    const uint16_t place = rq.header.param1;
    if (place >= area->orderIds.size())
        return ErrorAnswer(REQ_DROP_ORDER, "No order " + std::to_string(place));
    std::lock_guard lock(area->table->mutex);
    Table& t = area->table->data;
    const uint32_t id = area->orderIds[place];
    const size_t i = PlaceOf(t, id);
    if (i != kNoColumn)
        DropOrder(t, i);
    if (area->focusOrder >= 0 && size_t(area->focusOrder) < t.orders.size() &&
        t.orders[size_t(area->focusOrder)].id == id)
        area->focusOrder = -1;
    AreaForgetsKeyColumnOf(t, id);
    area->orderIds.erase(area->orderIds.begin() + place);
    return HeaderAnswer(REQ_DROP_ORDER, ResponseFlags::Done, AreaColumns(*area, t) * kMapWord);
}

// The client has filled its new key columns on every record: their orders get their keys,
// and the area's orders stay when it closes.
Bytes AnswerKeyColumnDone(TableSession& s, const Request& rq)
{
    OpenArea* area = s.Area(rq.header.areaIndex);
    if (!area)
        return ErrorAnswer(REQ_KEY_COLUMN_DONE, "Work area not open");
    std::lock_guard lock(area->table->mutex);
    FinishKeyColumns(area->table->data);
    for (uint32_t id : area->filling)
        EndKeyFill(area->table->data, id);
    area->filling.clear();
    if (auto held = s.fillFilters.find(rq.header.areaIndex); held != s.fillFilters.end()) {
        area->filter = std::move(held->second);
        s.fillFilters.erase(held);
    }
    return HeaderAnswer(REQ_KEY_COLUMN_DONE, ResponseFlags::Done);
}

}  // namespace kelsrv
