// The keys of an order the server evaluates itself, kept sorted as (key, record number)
// pairs: one list of every record and one of the records not deleted, so that a seek, a
// key number, a key go-to and a record's change each cost a logarithm. A unique order
// lists, for each key, only the lowest record number holding it. Every change and append
// of a record goes through PutRecordKeys.
#pragma once
#include "server/store/key_expr.h"
#include "server/store/key_list.h"
#include "server/store/table.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace kelsrv {

class OrderKeys {
public:
    OrderKeys(CompiledKey key, bool descending, bool unique, const Table& table);

    // Record r (1-based) was changed or appended.
    void Put(const Record& record, int32_t r);

    // The entries the order shows: with liveOnly those of records not deleted.
    const KeyList& Entries(bool liveOnly) const
    {
        if (unique_)
            return liveOnly ? liveHeads_ : heads_;
        return liveOnly ? live_ : all_;
    }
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

    // The places [first, past) of the list's entries that match the probe.
    size_t FirstMatch(const KeyList& list, const KeyValue& probe) const;
    size_t PastMatch(const KeyList& list, const KeyValue& probe) const;

private:
    int Order(const KeyValue& a, const KeyValue& b) const;
    // How many entries of the list sort before (key, r).
    size_t PlaceIn(const KeyList& list, const KeyValue& key, int32_t r) const;
    void Insert(KeyList& list, const KeyEntry& e);
    void Erase(KeyList& list, int32_t r);  // r's entry, when the list holds it
    // Record r's entry leaves, or joins, the lists; its key and deleted mark stand in
    // keyOf_ and deleted_.
    void Take(int32_t r);
    void Give(int32_t r);
    // Unique orders: the entry of the lowest record with this key, made the key's head.
    void PromoteFirst(const KeyValue& key);
    void AddHead(const KeyEntry& e);
    void DropHead(int32_t r);

    CompiledKey key_;
    bool descending_;
    bool unique_;
    std::vector<KeyValue> keyOf_;  // by record number - 1
    std::vector<bool> deleted_;
    KeyList all_;        // every record
    KeyList live_;       // the records not deleted (orders that are not unique)
    KeyList heads_;      // unique orders: the lowest record of each key
    KeyList liveHeads_;  // unique orders: the heads not deleted
};

// Orders the server can evaluate get their keys; the others keep none.
void BuildOrderKeys(Table& table);
// Record r of the table was changed or appended: its keys move in every order.
void PutRecordKeys(Table& table, int32_t r);

}  // namespace kelsrv
