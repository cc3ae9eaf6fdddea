// Natural order: records by number. Key positions count the records the traversal shows;
// a seek compares the key with the focus order's column, record by record.
#include "server/tables/traversal.h"
#include "wire/byte_order.h"
#include "wire/record_block.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace kelsrv {

namespace {

using kel::ColumnType;

// Compares the key with a record's value: <0 the value sorts before the key, 0 it matches,
// >0 it sorts after. A text key matches the value's first key-length characters.
class KeyCompare {
public:
    KeyCompare(const Column& c, const SeekKey& key) : column_(c), key_(key) {}

    // Memo columns never take a seek. Integer and double columns accept either numeric key.
    // Logical keys must be 2 bytes and date keys 4 bytes.
    bool Comparable() const
    {
        switch (column_.type) {
        case ColumnType::Character: return key_.type == uint16_t(ColumnType::Character);
        case ColumnType::Memo: return false;
        case ColumnType::Int32:
        case ColumnType::Double: return Numeric().has_value();
        case ColumnType::Logical: return key_.type == uint16_t(ColumnType::Logical) && key_.value.size() == 2;
        case ColumnType::Date: return key_.type == uint16_t(ColumnType::Date) && key_.value.size() == 4;
        }
        return false;
    }

    // Relies on Comparable having been true, because the numeric cases dereference Numeric()
    // without checking it.
    int operator()(const Value& v) const
    {
        switch (column_.type) {
        case ColumnType::Character: return Text(v.text);
        case ColumnType::Int32: return Order(double(v.integer), *Numeric());
        case ColumnType::Double: return Order(v.number, *Numeric());
        case ColumnType::Logical: return Order(v.logical ? 1 : 0, kel::GetU16(key_.value.data()) ? 1 : 0);
        case ColumnType::Date: {
            // The 4-byte date key is turned into date text and compared with the value's text, in
            // the same way as a character key.
            const auto text = kel::DateTextFromBytes(key_.value.first<4>());
            return Text(v.text, std::string_view(text.data(), text.size()));
        }
        case ColumnType::Memo: break;
        }
        // Reached only for memo columns, which sort after every key.
        return 1;
    }

private:
    template <class T>
    static int Order(T a, T b)
    {
        return a < b ? -1 : (b < a ? 1 : 0);
    }

    std::optional<double> Numeric() const
    {
        if (key_.type == uint16_t(ColumnType::Int32) && key_.value.size() == 4)
            return double(int32_t(kel::GetU32(key_.value.data())));
        if (key_.type == uint16_t(ColumnType::Double) && key_.value.size() == 8) {
            // The double is put together from two 32-bit words, the low word first, and then
            // reinterpreted bit for bit.
            const uint64_t bits = kel::GetU32(key_.value.data()) | (uint64_t(kel::GetU32(key_.value.data() + 4)) << 32);
            double d;
            std::memcpy(&d, &bits, 8);
            return d;
        }
        return std::nullopt;
    }

    int Text(std::string_view value) const
    {
        return Text(value, std::string_view(reinterpret_cast<const char*>(key_.value.data()), key_.value.size()));
    }

    // The value, padded with blanks, against the key over the key's length.
    static int Text(std::string_view value, std::string_view key)
    {
        // Only the key's length is compared. With value "AB", key "AB " matches, because the
        // missing third character counts as a blank. Key "ABC" gives -1, because the blank (32) is
        // below 'C'. Bytes are compared unsigned.
        for (size_t i = 0; i < key.size(); ++i) {
            const auto a = static_cast<unsigned char>(i < value.size() ? value[i] : ' ');
            const auto b = static_cast<unsigned char>(key[i]);
            if (a != b)
                return a < b ? -1 : 1;
        }
        return 0;
    }

    const Column& column_;
    const SeekKey& key_;
};

class NaturalOrder : public Traversal {
public:
    NaturalOrder(const Table& t, bool passDeleted, int focusOrder, const RecordFilter* filter)
        : table_(t), passDeleted_(passDeleted), focusOrder_(focusOrder), filter_(filter)
    {}

    // Records are numbered 1 to size, 0 stands before the first, and size + 1 is the end.
    int32_t EndOfData() const override { return int32_t(table_.records.size()) + 1; }

    int32_t Next(int32_t r) const override
    {
        // A negative start is treated as 0, so Next(-5) finds the first visible record.
        for (r = std::max(r, 0) + 1; r < EndOfData(); ++r) {
            if (Visible(r))
                return r;
        }
        return EndOfData();
    }

    int32_t Prev(int32_t r) const override
    {
        // A start past the end is clamped, so Prev of any large number finds the last visible
        // record.
        for (r = std::min(r, EndOfData()) - 1; r > 0; --r) {
            if (Visible(r))
                return r;
        }
        return 0;
    }

    // Counts the visible records up to r. With five records where 2 and 4 are hidden, KeyNo(5) is
    // 3 and KeyNo(4) is 0.
    int32_t KeyNo(int32_t r) const override
    {
        if (r < 1 || r >= EndOfData() || !Visible(r))
            return 0;
        int32_t k = 0;
        for (int32_t i = 1; i <= r; ++i)
            k += Visible(i) ? 1 : 0;
        return k;
    }

    int32_t KeyCount() const override
    {
        int32_t k = 0;
        for (int32_t i = 1; i < EndOfData(); ++i)
            k += Visible(i) ? 1 : 0;
        return k;
    }

    // Steps Next k times. A k beyond the visible count stops at the end, and k < 1 also gives the
    // end.
    int32_t KeyGoTo(int32_t k) const override
    {
        int32_t r = 0;
        for (int32_t i = 0; i < k && r < EndOfData(); ++i)
            r = Next(r);
        return k < 1 ? EndOfData() : r;
    }

    bool Fits(const SeekKey& key) const override
    {
        const size_t column = FocusColumn();
        return column < table_.columns.size() && KeyCompare(table_.columns[column], key).Comparable();
    }

    // Scans every visible record in record order. Without key.last the first match is returned;
    // with it the scan goes on and the last match wins.
    bool Seek(const SeekKey& key, SeekResult& out) const override
    {
        if (!Fits(key))
            return false;
        const size_t column = FocusColumn();
        const KeyCompare compare(table_.columns[column], key);
        // A record holding fewer values than the column index is compared against a default Value.
        auto value = [&](int32_t r) -> const Value& {
            const Record& rec = table_.records[size_t(r - 1)];
            static const Value none;
            return column < rec.values.size() ? rec.values[column] : none;
        };
        out = {EndOfData(), false};
        int32_t after = 0;  // the first record whose key sorts after the searched one
        for (int32_t r = Next(0); r < EndOfData(); r = Next(r)) {
            const int c = compare(value(r));
            if (c == 0) {
                out = {r, true};
                if (!key.last)
                    return true;
            } else if (c > 0 && after == 0) {
                after = r;
            }
        }
        // A soft seek with no match lands on that record; otherwise the record stays at the end
        // with found false.
        if (!out.found && key.soft && after != 0)
            out.record = after;
        return true;
    }

private:
    // The data column of the focus order, or kNoColumn.
    size_t FocusColumn() const
    {
        // With no focus order, or an index out of range, this gives kNoColumn, and Fits is then
        // false.
        if (focusOrder_ < 0 || size_t(focusOrder_) >= table_.orders.size())
            return kNoColumn;
        return table_.orders[size_t(focusOrder_)].column;
    }

    bool Visible(int32_t r) const
    {
        // A set passDeleted_ hides deleted records. The filter, when present, must also accept the
        // record.
        const Record& rec = table_.records[size_t(r - 1)];
        return (!passDeleted_ || !rec.deleted) && (!filter_ || filter_->Accepts(rec));
    }

    const Table& table_;
    bool passDeleted_;
    int focusOrder_;
    const RecordFilter* filter_;
};

}  // namespace

std::string DroppedOrderError(const Table& table, int order)
{
    // An empty text means the order is usable or does not exist; only an order in range that is
    // marked dropped gets a message.
    if (order < 0 || size_t(order) >= table.orders.size() || !table.orders[size_t(order)].dropped)
        return {};
    return "Order " + table.orders[size_t(order)].name + " no longer exists: another work area dropped it";
}

std::unique_ptr<Traversal> TraversalOf(const OpenArea& area, const Table& table, bool passDeleted)
{
    return TraversalOf(area, table, passDeleted, area.focusOrder);
}

std::unique_ptr<Traversal> TraversalOf(const OpenArea& area, const Table& table, bool passDeleted, int order)
{
    // An order with keys gets a key traversal limited by the area's scope for that order id. Any
    // other order, or no order, walks records by number and keeps the order index for seeks.
    if (order >= 0 && size_t(order) < table.orders.size()) {
        const Order& o = table.orders[size_t(order)];
        if (o.keys) {
            const auto scope = area.scopes.find(o.id);
            return KeyOrderOf(*o.keys, table, passDeleted, area.filter.get(),
                              scope == area.scopes.end() ? nullptr : &scope->second, &area.keyPlaces);
        }
    }
    return std::make_unique<NaturalOrder>(table, passDeleted, order, area.filter.get());
}

}  // namespace kelsrv
