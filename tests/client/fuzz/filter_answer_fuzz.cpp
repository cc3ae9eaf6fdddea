// Fuzz target: any bytes as the answer to a filter request, taken by an area as the answer
// to a set (the server evaluates the filter, or the column map follows) or to a clear
// (after a filter the server evaluated or one the client evaluated). Byte 0 picks: bit 0
// the set, bit 1 a server filter before the clear, bits 2-3 the number of extra key
// columns. Answers are taken as they travel (big-endian length), the bytes past them poisoned. Nothing may read outside
// the frame; the columns transferred afterwards are the data columns and the key columns,
// each once, and every value stays readable.
#include "client/area/arena.h"
#include "client/drivers/client_area.h"
#include "client/drivers/ruzivare.h"
#include "client/filters/filters.h"
#include "client/session/session_state.h"
#include "client/tables/transfer_list.h"
#include "client/timer/client_lock.h"
#include "client/transport/comm_buffers.h"
#include "platform/runtime/db/areas.h"
#include "platform/runtime/error.h"
#include "platform/runtime/item.h"
#include "platform/runtime/stdfuncs.h"
#include "platform/runtime/symbols.h"
#include "tests/client/fuzz/fuzz_area.h"
#include "tests/client/fuzz/placed_answer.h"
#include "wire/byte_order.h"
#include "wire/frame.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

using rt::db::Area;

struct FieldSpec {
    const char* name;
    uint16_t type;
    uint16_t len;
    uint16_t dec;
};

constexpr FieldSpec kFields[] = {{"NAME", rt::db::kFieldString, 10, 0},
                                 {"N", rt::db::kFieldNumeric, 9, 0},
                                 {"F", rt::db::kFieldNumeric, 12, 2},
                                 {"L", rt::db::kFieldLogical, 1, 0},
                                 {"D", rt::db::kFieldDate, 8, 0}};

kel::ClientArea* TestArea()
{
    static kel::ClientArea* area = [] {
        kel::ClientLockInit();
        if (kel::AllocCommBuffers() != 0)
            std::abort();
        rt::registerRuntimeModules();
        rt::registerModule(kel::RuzivareModule());
        if (rt::db::registerDriver("KELNTX") != rt::db::kSuccess)
            std::abort();
        rt::setErrorHandler([](rt::ErrorObject&) { return rt::kAnswerBreak; });
        return NewFuzzArea(rt::db::findDriver("KELNTX")->id, kFields);
    }();
    return area;
}

void CheckTransferList(const kel::ClientArea* c)
{
    const size_t all = size_t(c->columnCount) + c->keyColumnCount;
    if (c->transferCount != c->columnCount)
        std::abort();
    for (size_t i = 0; i < all; ++i)
        if (c->transferList[i] != i || !(c->columns[i].flags & kel::ColumnFlags::Transferred))
            std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    kel::ClientArea* c = TestArea();
    const uint8_t select = data[0];
    c->keyColumnCount = uint16_t(std::min<uint16_t>((select >> 2) & 3, c->maxOrders));
    c->areaFlags = kel::kAreaFlagClient | kel::kAreaFlagFilter;
    const PlacedAnswer answer(data + 1, size - 1);
    bool mapped = false;
    if (select & 1) {
        kel::TakeSetFilterAnswer(c);
        mapped = !(c->areaFlags & kel::kAreaFlagServerFilter);
    } else {
        kel::TakeClearFilterAnswer(c, select & 2);
        mapped = !(select & 2);
    }
    if (mapped)
        CheckTransferList(c);
    Area* a = &c->area;
    for (uint16_t i = 1; i <= c->columnCount; ++i) {
        rt::Item v;
        a->table->getValue(a, i, &v);
    }
    c->keyColumnCount = 0;
    kel::BuildTransferList(c);
    return 0;
}
