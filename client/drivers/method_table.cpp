/*
 * Builds the two drivers' method tables, KELNTX and KELCDX, which share every slot but newarea.
 * Each slot goes through a MethodEntry wrapper that takes the client lock. For area methods, the
 * wrapper also counts the area busy and fails on a detached area unless the slot is marked to run
 * even detached. Forwarding slots call the same slot of SuperTable, a process-wide table that
 * starts empty. The driver ids are kept in two process-wide values that DriverExit resets.
 */
#include "client/drivers/method_table.h"

#include "client/area/release.h"
#include "client/drivers/area_methods.h"
#include "client/drivers/method_entry.h"
#include "client/filters/filters.h"
#include "client/filters/relations.h"
#include "client/locks/locks.h"
#include "client/navigation/moves.h"
#include "client/navigation/position.h"
#include "client/orders/order_create.h"
#include "client/orders/order_info.h"
#include "client/orders/order_list.h"
#include "client/orders/scopes.h"
#include "client/records/get_value.h"
#include "client/tableops/table_ops.h"
#include "client/tables/table_methods.h"
#include "client/updates/updates.h"

namespace kel {

using rt::db::MethodTable;

namespace {

// The slots both drivers share.
MethodTable SharedTable()
{
    // Slots not set here, newarea among them, stay empty.
    MethodTable t{};
    t.goBottom = kEntry<GoBottom>;
    t.goTop = kEntry<GoTop>;
    t.skip = kEntry<Skip>;
    // Bof, eof and found run on a detached area too, so they report the position that
    // PlaceDetached gives it.
    t.bof = kEntryEvenDetached<Bof>;
    t.eof = kEntryEvenDetached<Eof>;
    t.found = kEntryEvenDetached<Found>;
    t.go = kEntry<Go>;
    t.goToId = kEntry<GoToId>;
    t.seek = kEntry<Seek>;
    t.skipFilter = kEntry<SkipFilter>;
    t.skipRaw = kEntry<SkipRaw>;
    t.append = kEntry<Append>;
    t.deleterec = kEntry<DeleteRec>;
    t.deleted = kEntryEvenDetached<Deleted>;
    t.flush = kEntry<Flush>;
    t.goCold = kEntry<GoCold>;
    t.goHot = kEntry<GoHot>;
    t.putValue = kEntry<PutValue>;
    t.recall = kEntry<Recall>;
    t.reccount = kEntry<RecCount>;
    t.recno = kEntry<RecNo>;
    t.addField = kEntry<AddField>;
    t.getValue = kEntry<GetValue>;
    t.getVarLen = kEntry<GetVarLen>;
    // Close and release run on a detached area so the runtime can still get rid of it.
    t.close = kEntryEvenDetached<Close>;
    t.create = kEntry<Create>;
    t.open = kEntry<Open>;
    t.release = kEntryEvenDetached<Release>;
    // Plain forwards pass the call unchanged to the super table's slot.
    t.createFields = kEntry<Forward<&MethodTable::createFields>::plain>;
    t.fieldCount = kEntryEvenDetached<Forward<&MethodTable::fieldCount>::plain>;
    t.fieldDisplay = kEntry<Forward<&MethodTable::fieldDisplay>::plain>;
    t.fieldInfo = kEntryEvenDetached<FieldInfo>;
    t.fieldName = kEntryEvenDetached<Forward<&MethodTable::fieldName>::plain>;
    t.getRec = kEntry<Forward<&MethodTable::getRec>::plain>;
    t.putRec = kEntry<Forward<&MethodTable::putRec>::plain>;
    t.setFieldExtent = kEntry<Forward<&MethodTable::setFieldExtent>::plain>;
    t.alias = kEntryEvenDetached<Forward<&MethodTable::alias>::plain>;
    t.structSize = kProbeEntry<StructSize>;
    t.sysName = kEntryEvenDetached<SysName>;
    t.orderListAdd = kEntry<OrderListAdd>;
    t.orderListClear = kEntry<OrderListClear>;
    t.orderListDelete = kEntry<OrderListDelete>;
    t.orderListFocus = kEntry<OrderListFocus>;
    t.orderDestroy = kEntry<OrderDestroy>;
    t.orderCreate = kEntry<OrderCreate>;
    t.orderCondition = kEntryEvenDetached<OrderCondition>;  // it takes over the condition it is handed
    t.orderListRebuild = kEntry<OrderListRebuild>;
    t.orderInfo = kEntry<OrderInfo>;
    t.clearScope = kEntry<ClearScope>;
    t.scopeInfo = kEntry<ScopeInfo>;
    t.setScope = kEntry<SetScope>;
    // These forwards first let a pending relation position the area, and fail at once if that
    // closed it.
    t.dbEval = kEntry<Forward<&MethodTable::dbEval>::afterRelation>;
    t.packRec = kEntry<Forward<&MethodTable::packRec>::plain>;
    t.sort = kEntry<Forward<&MethodTable::sort>::afterRelation>;
    t.trans = kEntry<Forward<&MethodTable::trans>::afterRelation>;
    t.transRec = kEntry<Forward<&MethodTable::transRec>::afterRelation>;
    t.countScope = kEntry<Forward<&MethodTable::countScope>::plain>;
    t.skipScope = kEntry<Forward<&MethodTable::skipScope>::afterRelation>;
    t.setFilter = kEntry<SetFilter>;
    t.clearFilter = kEntry<ClearFilter>;
    t.filterText = kEntryEvenDetached<FilterText>;
    t.setLocate = kEntry<SetLocate>;
    t.clearLocate = kEntry<Forward<&MethodTable::clearLocate>::plain>;
    t.setRel = kEntry<SetRel>;
    t.clearRel = kEntry<Forward<&MethodTable::clearRel>::plain>;
    t.relArea = kEntryEvenDetached<Forward<&MethodTable::relArea>::plain>;
    t.relEval = kEntry<Forward<&MethodTable::relEval>::plain>;
    t.relText = kEntryEvenDetached<Forward<&MethodTable::relText>::plain>;
    t.syncChildren = kEntry<Forward<&MethodTable::syncChildren>::plain>;
    t.childStart = kEntry<ChildStart>;
    t.childSync = kEntry<ChildSync>;
    t.childEnd = kEntryEvenDetached<ChildEnd>;  // a closing parent lets go of a detached child
    t.forceRel = kEntry<ForceRel>;
    t.pack = kEntry<Pack>;
    t.zap = kEntry<Zap>;
    t.drop = kEntry<Drop>;
    t.exists = kEntry<Exists>;
    t.recInfo = kEntry<RecInfo>;
    t.info = kEntry<Info>;
    t.rawlock = kEntry<RawLock>;
    t.lock = kEntry<Lock>;
    t.unlock = kEntry<Unlock>;
#if KEL_RT_SLOTS == 100
    t.recId = kEntry<RecId>;
    t.locate = kEntry<Forward<&MethodTable::locate>::plain>;
    // Init does nothing and succeeds.
    t.init = kEntry<DriverInit>;
    t.exit = kEntry<DriverExit>;
    t.rename = kEntry<Rename>;
    t.rddInfo = kEntry<RddInfo>;
#endif
    return t;
}

MethodTable WithNewArea(rt::db::Result (*newarea)(rt::db::Area*))
{
    // Each driver's table is a copy of the shared one with only newarea differing.
    MethodTable t = SharedTable();
    t.newarea = newarea;
    return t;
}

}  // namespace

const MethodTable& NtxOwnTable()
{
    // Built once at the first call; the same table is returned every time after.
    static const MethodTable t = WithNewArea(kEntry<NtxNewArea>);
    return t;
}

const MethodTable& CdxOwnTable()
{
    static const MethodTable t = WithNewArea(kEntry<CdxNewArea>);
    return t;
}

MethodTable& SuperTable()
{
    // Zeroed at first use. Forwarding bodies and NewArea call through it, so they rely on its
    // slots being filled.
    static MethodTable t{};
    return t;
}

uint16_t& NtxDriverId()
{
    // Holds kNoDriverId until set, and again after DriverExit of that driver.
    static uint16_t id = kNoDriverId;
    return id;
}

uint16_t& CdxDriverId()
{
    static uint16_t id = kNoDriverId;
    return id;
}

}  // namespace kel
