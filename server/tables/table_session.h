// The tables one connection has open, by work-area index, its SET DELETED mode and the
// memo texts under way: the rest of one it sends, the pieces of one it receives.
#pragma once
#include "server/store/catalogue.h"
#include "server/store/order_scopes.h"
#include "server/tables/record_filter.h"
#include "wire/memo_frames.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace kelsrv {

constexpr uint16_t kMaxGrantedCache = 100;  // most records one positioning answer carries

struct KeyPlaces {
    static constexpr size_t kNone = SIZE_MAX - 1;
    std::array<size_t, 8> places = {kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone};
    size_t next = 0;
};

// Lock owners are work areas: the session's id in the high bits, the area index below.
inline uint64_t SessionOf(LockOwner owner) { return owner >> 16; }

struct OpenArea {
    std::shared_ptr<StoredTable> table;
    OpenMode mode = OpenMode::Shared;
    bool readOnly = false;
    uint16_t cacheSize = 0;  // granted
    // Record numbers of the last positioning answer in the client's slot order, the
    // end-of-data position included when the answer reached it; a request's cache cursor
    // indexes it.
    std::vector<int32_t> batch;
    int32_t position = 0;  // current record number; record count + 1 at the end of data
    // The order whose key a seek compares: an index into the table's orders, -1 for none
    // (natural order, as the client starts) until the client sets the focus.
    int focusOrder = -1;
    LockOwner owner = 0;
    // The client's order list, mirrored: order ids in the order of the open answer.
    std::vector<uint32_t> orderIds;
    std::shared_ptr<const RecordFilter> filter;  // the records the traversal shows; none: all
    AreaScopes scopes{};                         // the scopes set on the table's orders, by order id
    // Where in an order's sorted keys the records stood that the last answers visited: the
    // next answer starts from them (a place counts only while its record still stands there).
    mutable KeyPlaces keyPlaces{};
    // The orders this area created over a key column whose fill the client has not reported
    // done: they are dropped when the area closes first (the client closed it or its
    // connection ended), as no other client fills them.
    std::vector<uint32_t> filling{};

    // The index into the table's orders of the order at `place` of the client's list; -1
    // when there is none there, or it was dropped and `dropped` does not take it.
    int OrderAt(uint16_t place, const Table& table, bool dropped = false) const;
};

// The rest of a memo text that a read still owes the client, sent one piece per
// continuation request.
struct MemoReadRest {
    std::vector<uint8_t> text;
    size_t sent = 0;
    bool Pending() const { return sent < text.size(); }
};

// A memo write whose pieces are still coming.
struct MemoWriteRest {
    kel::MemoRequest request;
    kel::MemoChain chain{0};
    bool active = false;
};

class TableSession {
public:
    explicit TableSession(Catalogue& catalogue);
    ~TableSession();  // closes every table still open and releases its locks
    TableSession(const TableSession&) = delete;
    TableSession& operator=(const TableSession&) = delete;

    Catalogue& catalogue() { return catalogue_; }
    OpenArea* Area(uint16_t index);
    void Add(uint16_t index, OpenArea area);
    void Close(uint16_t index);

    uint16_t deletedMode = 0;  // 1: deleted records are passed over
    // The filters of the areas whose clients are filling a new key column: the fill walks
    // every record, so the area shows all of them until the client reports the fill done.
    std::map<uint16_t, std::shared_ptr<const RecordFilter>> fillFilters;
    MemoReadRest memoRead;
    MemoWriteRest memoWrite;

private:
    Catalogue& catalogue_;
    uint32_t id_;  // unique among the sessions of the process; lock owners derive from it
    std::map<uint16_t, OpenArea> areas_;
};

}  // namespace kelsrv
