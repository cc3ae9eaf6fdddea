// The keys of an order the server evaluates itself, kept sorted as (key, record number)
// pairs: one list of every record and one of the records not deleted, so that a seek, a
// key number or a key go-to costs a logarithm. Every change and append of a record goes
// through PutRecordKeys.
#pragma once
#include "server/store/key_expr.h"
#include "server/store/table.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace kelsrv {

struct KeyEntry {
    KeyValue key;
    int32_t record = 0;
};

class OrderKeys {
public:
    OrderKeys(CompiledKey key, bool descending, const Table& table);

    // Record r (1-based) was changed or appended.
    void Put(const Record& record, int32_t r);

    const std::vector<KeyEntry>& Entries(bool liveOnly) const { return liveOnly ? live_ : all_; }
    // The index in the list where record r stands, or would stand when the list leaves it out.
    size_t Place(int32_t r, bool liveOnly) const;
    // <0: the entry's key sorts before the probe, 0: it matches, >0: it sorts after. A text
    // probe matches the key's first probe-length characters.
    int CompareWithProbe(const KeyValue& entry, const KeyValue& probe) const;
    KeyType type() const { return key_.type; }
    size_t width() const { return key_.width; }
    // The key of record r (1-based); none when the order has none for it.
    const KeyValue* KeyOf(int32_t r) const
    {
        return r >= 1 && size_t(r) <= keyOf_.size() ? &keyOf_[size_t(r - 1)] : nullptr;
    }

private:
    bool Before(const KeyEntry& a, const KeyEntry& b) const;
    void Remove(std::vector<KeyEntry>& list, int32_t r);
    void Insert(std::vector<KeyEntry>& list, const KeyEntry& e);

    CompiledKey key_;
    bool descending_;
    std::vector<KeyValue> keyOf_;  // by record number - 1
    std::vector<bool> deleted_;
    std::vector<KeyEntry> all_;
    std::vector<KeyEntry> live_;
};

// Orders the server can evaluate get their keys; the others keep none.
void BuildOrderKeys(Table& table);
// Record r of the table was changed or appended: its keys move in every order.
void PutRecordKeys(Table& table, int32_t r);

}  // namespace kelsrv
