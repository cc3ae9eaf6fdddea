// The tables one connection has open, by work-area index, and its SET DELETED mode.
#pragma once
#include "server/store/catalogue.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace kelsrv {

constexpr uint16_t kMaxGrantedCache = 100;  // most records one positioning answer carries

struct OpenArea {
    std::shared_ptr<const Table> table;
    OpenMode mode = OpenMode::Shared;
    bool readOnly = false;
    uint16_t cacheSize = 0;  // granted
    // Record numbers of the last positioning answer in the client's slot order, the
    // end-of-data position included when the answer reached it; a request's cache cursor
    // indexes it.
    std::vector<int32_t> batch;
    int32_t position = 0;  // current record number; record count + 1 at the end of data
};

class TableSession {
public:
    explicit TableSession(Catalogue& catalogue) : catalogue_(catalogue) {}
    ~TableSession();  // closes every table still open
    TableSession(const TableSession&) = delete;
    TableSession& operator=(const TableSession&) = delete;

    Catalogue& catalogue() { return catalogue_; }
    OpenArea* Area(uint16_t index);
    void Add(uint16_t index, OpenArea area) { areas_[index] = std::move(area); }
    void Close(uint16_t index);

    uint16_t deletedMode = 0;  // 1: deleted records are passed over

private:
    Catalogue& catalogue_;
    std::map<uint16_t, OpenArea> areas_;
};

}  // namespace kelsrv
