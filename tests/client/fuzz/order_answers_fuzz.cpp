// Fuzz target: any bytes as the server's answers to the order requests of a work area. An
// open answer whose orders are then listed, opened, focused and asked about (no connection:
// those requests go nowhere); then, over a loopback connection, the answers to an order
// creation (after a move to the top) - the create-order answer, then whatever the key-column
// fill, the focus and the move to the top ask for - to a rebuild, a change of the current
// record and two drops.
// Nothing may crash, hang or read outside a frame, and the area's order, focus and
// key-column lists must stay inside their bounds.
//
// Input: byte 0: bit 0 KELCDX, bit 1 a key the client computes on the server's word, bit 2
// a unique order, bit 3 a descending condition. Then frames, each: size (u16, big-endian)
// and size bytes, whose length word is set to its size; the first is the open answer, each
// further one answers the next request; when they end the server closes its side.
#include "client/area/arena.h"
#include "client/cache/record_cache.h"
#include "client/drivers/client_area.h"
#include "client/drivers/ruzivare.h"
#include "client/exchange/exec_cmd.h"
#include "client/session/session_state.h"
#include "client/tables/open_answer.h"
#include "client/tables/table_frames.h"
#include "client/timer/client_lock.h"
#include "client/transport/comm_buffers.h"
#include "client/transport/net.h"
#include "platform/runtime/db/areas.h"
#include "platform/runtime/db/base.h"
#include "platform/runtime/error.h"
#include "platform/runtime/item.h"
#include "platform/runtime/stdfuncs.h"
#include "platform/runtime/symbols.h"
#include "tests/client/fuzz/fuzz_script.h"
#include "tests/client/fuzz/placed_answer.h"
#include "tests/client/fuzz/scripted_connection.h"
#include "tests/support/peer.h"
#include "wire/byte_order.h"
#include "wire/frame.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using rt::Item;
using rt::db::Area;

void Check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "order answers fuzz: %s\n", what);
        std::abort();
    }
}

peer::Listener& Setup()
{
    static peer::Listener* listener = [] {
        kel::ClientLockInit();
        kel::NetInit();
        Check(kel::AllocCommBuffers() == 0, "no buffers");
        rt::registerRuntimeModules();
        rt::registerModule(kel::RuzivareModule());
        Check(rt::db::registerDriver("KELNTX") == rt::db::kSuccess, "no driver");
        Check(rt::db::registerDriver("KELCDX") == rt::db::kSuccess, "no driver");
        std::copy_n(".DBF", 5, kel::Session().defaultTableExt.begin());
        kel::Session().maxColumns = 250;  // as a log-in answer gives it
        rt::setErrorHandler([](rt::ErrorObject&) { return rt::kAnswerBreak; });
        return new peer::Listener;
    }();
    return *listener;
}

// The lists of the area stay inside their arrays and point at what exists.
void CheckLists(const kel::ClientArea* c)
{
    Check(c->orderCount <= c->maxOrders, "more orders than room");
    Check(c->focusCount <= c->orderCount, "focus list longer than the order list");
    for (uint16_t i = 0; i < c->focusCount; ++i)
        Check(c->focusList[i] < c->orderCount, "focus list names no order");
    Check(c->focusOrder < int(c->orderCount), "controlling order beyond the list");
    Check(c->keyColumnCount <= c->maxOrders, "more key columns than room");
    const int columns = c->columnCount + c->keyColumnCount;
    for (uint16_t k = 0; k < c->keyColumnCount; ++k)
        Check(c->columns[c->columnCount + k].keyOrder < c->orderCount || c->keyColumnCount == 0,
              "key column of no order");
    for (uint16_t i = 0; i < c->orderCount; ++i) {
        const uint16_t key = c->orders[i].keyColumn;
        Check(key == kel::kNoKeyColumn || key < columns, "key column beyond the columns");
    }
}

// Every order of the list by its names and numbers, through the order methods.
void WalkOrders(Area* a)
{
    kel::ClientArea* c = kel::AsClient(a);
    const uint16_t codes[] = {1, 2, 3, 5, 6, 7, 8, 9, 12, 13, 20, 26, 39, 40, 41};
    for (uint16_t i = 0; i < c->orderCount; ++i) {
        Item bag = Item::text(c->orders[i].bagName);
        Item tag = Item::text(c->orders[i].tagName);
        rt::db::OrderInfo add{&bag, &tag, nullptr, nullptr};
        a->table->orderListAdd(a, &add);
    }
    for (uint16_t n = 0; n <= c->focusCount + 1; ++n) {
        Item number = Item::integer(n);
        Item result;
        Item value = Item::text("AB");
        rt::db::OrderInfo info{nullptr, &number, &result, &value};
        a->table->orderListFocus(a, &info);
        for (uint16_t code : codes)
            a->table->orderInfo(a, code, &info);
    }
    CheckLists(c);
    a->table->orderListClear(a);
}

void Drop(Area* a, const char* order, const char* bag)
{
    Item o = Item::text(order);
    Item b = Item::text(bag);
    rt::db::OrderInfo info{&b, &o, nullptr, nullptr};
    a->table->orderDestroy(a, &info);
}

// Creation, rebuild, a changed record and drops, answered by the script.
void Create(Area* a, uint8_t select)
{
    kel::ClientArea* c = kel::AsClient(a);
    if (select & 8) {
        auto* condition = new rt::db::OrderCondInfo{};
        condition->descending = true;
        a->table->orderCondition(a, condition);
        if (a->orderCond != condition)
            rt::db::freeOrderCond(condition);  // refused (a detached area): not the area's
    }
    Item key = Item::text(select & 2 ? "LOWER(NAME)+STR(N)" : "NAME");
    rt::db::OrderCreateInfo info{nullptr, "FZ", "TG", bool(select & 4), nullptr, &key};
    a->table->orderCreate(a, &info);
    CheckLists(c);
    a->table->orderListRebuild(a);
    Item name = Item::text("changed");
    a->table->putValue(a, 1, &name);
    a->table->goCold(a);
    CheckLists(c);
    Drop(a, c->isCdx ? "TG" : "FZ", c->isCdx ? "FZ" : "");
    CheckLists(c);
    if (c->orderCount > 0)
        Drop(a, c->isCdx ? c->orders[0].tagName : c->orders[0].bagName, "");
    CheckLists(c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    peer::Listener& listener = Setup();
    auto& st = kel::Session();
    const uint8_t select = data[0];
    const std::vector<peer::Bytes> frames = ReadScript(data + 1, size - 1);
    if (frames.empty() || frames[0].size() < 2)
        return 0;

    auto& comm = st.comm;
    kel::OpenAnswer answer;
    {
        // Only the parse reads the frame; the open may grow the buffers, copying them whole.
        const PlacedAnswer openBytes(frames[0].data(), frames[0].size());
        if (!kel::ParseOpenAnswer(kel::FrameView({comm.recvBuf.get(), comm.commCapacity}, kel::LengthOrder::Host),
                                  answer))
            return 0;
    }
    Area* a = rt::db::areaNew(rt::db::findDriver(select & 1 ? "KELCDX" : "KELNTX")->id, 1);
    rt::db::areaPlace(a);
    kel::ClientArea* c = kel::AsClient(a);
    c->cacheParams = kel::CacheParamsLoad();
    kel::CacheClamp(c, std::clamp<uint16_t>(answer.granted, 1, 5));
    c->areaState |= kel::kAreaStateOpen;
    rt::db::OpenInfo info{1, "FUZZ", "FUZZ", true, false, nullptr, 0};
    // Without a connection the open ends at its move to the top, its area set up.
    const rt::db::Result opened = kel::OpenWithAnswer(a, &info, answer, 0);
    if ((opened != 0 && opened != kel::kNotConnected) || c->columnCount == 0) {
        rt::db::closeArea(1);
        return 0;
    }
    CheckLists(c);
    WalkOrders(a);

    {
        const ScriptedConnection connection(listener, std::span(frames).subspan(1), c);
        a->table->goTop(a);
        Create(a, select);
    }
    rt::db::closeArea(1);
    return 0;
}
