#include "client/area/release.h"

#include "client/area/area_alive.h"
#include "client/drivers/client_area.h"
#include "client/drivers/method_table.h"
#include "client/exchange/exec_cmd.h"
#include "client/orders/order_create.h"
#include "client/orders/scopes.h"
#include "client/records/column_values.h"
#include "client/session/session_state.h"
#include "platform/runtime/memory.h"
#include "wire/codes.h"
#include "wire/frame.h"

namespace kel {

namespace {

void FreeArena(ClientArea* c)
{
    for (uint16_t i = 0; i < c->orderCount; ++i) {
        ReleaseScopes(c->orders[i]);
        FreeCompiledKey(c->orders[i]);
        rt::release(c->orders[i].keyExpr);
        c->orders[i].keyExpr = nullptr;
    }
    for (uint16_t j = 0; j < c->keyColumnCount; ++j) {
        ColumnSlot& col = c->columns[c->columnCount + j];
        if (col.type == kColChar) {
            rt::release(col.value.text);
            col.value.text = nullptr;
        } else if (col.type == kColMemo) {
            FreeMemoText(col);  // a key column the server described as a memo holds the text put into it
        }
    }
    for (uint16_t i = 0; i < c->columnCount; ++i)
        if (c->columns[i].type == kColMemo)
            FreeMemoText(c->columns[i]);
    rt::release(c->arena);
    c->arena = c->arenaNext = nullptr;
    c->arenaFree = 0;
    c->columns = nullptr;
    c->transferList = nullptr;
    c->orders = nullptr;
    c->focusList = nullptr;
    c->cacheSlots = nullptr;
    c->currentRecord = nullptr;
    c->orderCount = c->keyColumnCount = c->columnCount = c->transferCount = 0;
}

// A table still open on the server when the runtime lets its area go: the area's close
// failed on the way (its flush, say) and the runtime released the area all the same.
// The area counts as closing meanwhile, so that a connection lost on the way passes it by.
void CloseOnServer(ClientArea* c)
{
    const uint16_t n = c->area.areaNo;
    auto& st = Session();
    if (!(c->areaState & kAreaStateOpen) || !st.connected || n < 1 || n > st.areaTable.size())
        return;
    c->areaState |= kAreaStateClosing;
    PutRequestArgs(0, 0, 0, 0);
    ExecCmd(REQ_CLOSE_TABLE, int16_t(n - 1), uint16_t(kHeaderSize));
    c->areaState &= ~(kAreaStateOpen | kAreaStateClosing);
}

}  // namespace

// An area numbered above the AreaTable was refused by open and create and holds
// nothing of the client's, but the runtime's part is released all the same.
rt::db::Result Release(rt::db::Area* a)
{
    ClientArea* c = AsClient(a);
    CloseOnServer(c);
    if (c->arena)
        FreeArena(c);
    rt::release(c->fullPath);
    c->fullPath = nullptr;
    const rt::db::Result r = SuperTable().release(a);
    const uint16_t n = a->areaNo;
    auto& table = Session().areaTable;
    if (n >= 1 && n <= table.size() && table[n - 1] == c)
        table[n - 1] = nullptr;
    AreaGone(c);
    return r;
}

}  // namespace kel
