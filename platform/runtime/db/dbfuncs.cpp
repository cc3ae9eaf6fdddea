/*
 * Implements the database functions the runtime exposes by name. Each reads its parameters, finds
 * the current area or a named driver, and calls the matching slot of the method table with info
 * records built on the stack, returning the answer through the ret calls. Functions built on
 * needArea raise error 33 when no area is in use; the query-style ones answer an empty value
 * instead. Opening and creating go through areaNew, areaPlace and the driver's open or create,
 * closing the area again when the driver fails. kDbSymbols ties names to functions, and
 * registerRuntimeModules registers the modules once and defers driver registration to a startup
 * step.
 */
#include "platform/runtime/db/dbfuncs.h"

#include "platform/runtime/db/areas.h"
#include "platform/runtime/db/base.h"
#include "platform/runtime/db/dbfntx.h"
#include "platform/runtime/db/dbstruct.h"
#include "platform/runtime/set.h"
#include "platform/runtime/stdfuncs.h"
#include "platform/runtime/vm.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

namespace rt::db {

namespace {

// Raised by needArea when no area is selected.
constexpr uint16_t kGenNoTable = 33, kSubNoTable = 2001;

// Still returns the null pointer after raising the error, so each caller tests it before use.
Area* needArea(const char* operation)
{
    Area* a = currentArea();
    if (!a)
        raiseError(nullptr, kGenNoTable, kSubNoTable, "Workarea not in use", operation);
    return a;
}

void argError(const char* operation) { raiseError(nullptr, 1, 1015, "Argument error", operation); }

// Folds a NIL argument and a missing one into null, so drivers see one case.
Item* paramOrNull(int n)
{
    Item* p = param(n);
    return p && !p->isNil() ? p : nullptr;
}

bool logicalParam(int n, bool dflt) { return isParamLogical(n) ? parLogical(n) : dflt; }

// A blank or non-string name means the default driver; an unknown name raises an argument error
// and gives null, so callers report no second error.
Driver* driverParam(int n, const char* operation)
{
    std::string name = isParamString(n) ? trimRight(parText(n)) : std::string();
    if (name.empty())
        name = defaultDriverName();
    Driver* d = findDriver(name);
    if (!d)
        argError(operation);
    return d;
}

// ---- areas ----

void dbUseArea()
{
    // Arguments: 1 new area, 2 driver, 3 file, 4 alias, 5 shared (default: not SET EXCLUSIVE), 6
    // read-only, 7 code page.
    std::string drv = isParamString(2) ? parText(2) : std::string();
    useArea(parLogical(1), drv.c_str(), parText(3), isParamString(4) ? parText(4) : std::string(),
            logicalParam(5, !setExclusive()), parLogical(6), isParamString(7) ? parText(7).c_str() : nullptr);
}

void dbCreate()
{
    Item* structure = param(2);
    Driver* d = driverParam(3, "DBCREATE");
    // When d is null, driverParam has already raised the error, so only a bad file name or
    // structure raises it here.
    if (!d || !isParamString(1) || !structure || !structure->isArray()) {
        if (d)
            argError("DBCREATE");
        return retLogical(false);
    }
    // A logical fourth argument keeps the table open afterwards: false reuses the current area's
    // number after closing it, true takes a free number. Without it, the table is created in a
    // free area and closed again.
    bool keepOpen = isParamLogical(4);
    if (keepOpen && !parLogical(4))
        closeArea(currentAreaNo());
    uint16_t n = keepOpen && !parLogical(4) ? currentAreaNo() : freeAreaNo();
    Area* a = areaNew(d->id, n);
    if (!a)
        return retLogical(false);
    std::string path = parText(1);
    std::string alias = isParamString(5) ? parText(5) : aliasFromPath(path);
    OpenInfo info{n, path.c_str(), alias.c_str(), false, false, nullptr, 0};
    // Placed before the driver methods run, so closeArea(n) reaches it on any failure.
    areaPlace(a);
    Result r = a->table->createFields(a, structure);
    if (r == kSuccess)
        r = a->table->create(a, &info);
    // The answer reports whether creation succeeded, even though the area is then closed.
    if (r != kSuccess || !keepOpen) {
        closeArea(n);
        return retLogical(r == kSuccess);
    }
    selectArea(n);
    retLogical(true);
}

void dbSelectArea()
{
    if (Item* p = param(1))
        selectByNameOrNumber(*p);
}

void fnSelect()
{
    // An alias string gives its area number; a numeric argument is returned as given, unchecked;
    // none gives the current area.
    if (isParamString(1))
        return retInt(aliasFind(trimRight(parText(1))));
    if (isParamNumeric(1))
        return retInt(static_cast<int32_t>(parNum(1)));
    retInt(currentAreaNo());
}

void fnAlias()
{
    // A missing or non-positive number means the current area; with no area there the answer is
    // "".
    Area* a = areaAt(isParamNumeric(1) && parNum(1) > 0 ? static_cast<uint16_t>(parNum(1)) : currentAreaNo());
    char name[kNameSize] = {};
    if (a)
        a->table->alias(a, name);
    retText(name);
}

void fnUsed() { retLogical(currentArea() != nullptr); }

void fnNetErr()
{
    // NETERR(l) sets the flag first, so the answer is the new value.
    if (isParamLogical(1))
        setNetErr(parLogical(1));
    retLogical(netErr());
}

void dbCloseArea() { closeArea(currentAreaNo()); }
void dbCloseAll() { closeAllAreas(); }

// ---- navigation and position ----

template <typename F>
void withArea(const char* operation, F f)
{
    if (Area* a = needArea(operation))
        f(a);
}

void dbGoTop()
{
    withArea("DBGOTOP", [](Area* a) { a->table->goTop(a); });
}
void dbGoBottom()
{
    withArea("DBGOBOTTOM", [](Area* a) { a->table->goBottom(a); });
}
void dbGoto()
{
    withArea("DBGOTO", [](Area* a) {
        // A non-numeric record number is an argument error and nothing moves.
        if (Item* p = param(1); p && p->isNumeric())
            a->table->go(a, static_cast<int32_t>(p->asLong()));
        else
            argError("DBGOTO");
    });
}
void dbSkip()
{
    // One record forward when no count is given.
    withArea("DBSKIP", [](Area* a) { a->table->skip(a, isParamNumeric(1) ? static_cast<int32_t>(parNum(1)) : 1); });
}

using FlagMethod = Result (*)(Area*, bool*);
// The pointer to member picks which flag slot to call; with no area the answer is false.
void flag(FlagMethod MethodTable::*slot)
{
    bool v = false;
    if (Area* a = currentArea())
        (a->table->*slot)(a, &v);
    retLogical(v);
}
void fnBof() { flag(&MethodTable::bof); }
void fnEof() { flag(&MethodTable::eof); }
void fnFound() { flag(&MethodTable::found); }
void fnDeleted() { flag(&MethodTable::deleted); }

// Under KEL_RT_SLOTS == 100 the recno slot writes an int32; otherwise it writes an Item, read back
// as a long.
int32_t recordNumber(Area* a)
{
#if KEL_RT_SLOTS == 100
    int32_t n = 0;
    a->table->recno(a, &n);
    return n;
#else
    Item v = Item::longNum(0);
    a->table->recno(a, &v);
    return static_cast<int32_t>(v.asLong());
#endif
}

void fnRecno()
{
    Area* a = currentArea();
    retLong(a ? recordNumber(a) : 0);
}

void fnRecCount()
{
    int32_t n = 0;
    if (Area* a = currentArea())
        a->table->reccount(a, &n);
    retLong(n);
}

// ---- fields ----

void fieldGet()
{
    Area* a = currentArea();
    int64_t n = parNum(1);
    Item v;
    // Numbers outside 1..fieldCount, or no area, answer NIL.
    if (a && n >= 1 && n <= a->fieldCount)
        a->table->getValue(a, static_cast<uint16_t>(n), &v);
    ret(v);
}

void fieldPut()
{
    Area* a = currentArea();
    int64_t n = parNum(1);
    Item* v = param(2);
    if (!a || n < 1 || n > a->fieldCount || !v)
        return retNil();
    // The driver gets a copy, so the caller's own value is what is returned on success.
    Item copy = *v;
    if (a->table->putValue(a, static_cast<uint16_t>(n), &copy) == kSuccess)
        return ret(*v);
    retNil();
}

void fieldName()
{
    Area* a = currentArea();
    int64_t n = parNum(1);
    char name[kNameSize] = {};
    if (a && n >= 1 && n <= a->fieldCount)
        a->table->fieldName(a, static_cast<uint16_t>(n), name);
    retText(name);
}

void fieldPos()
{
    Area* a = currentArea();
    // " name " becomes "NAME" before comparing with the stored names; the answer is the 1-based
    // position, or 0 when absent.
    std::string name = upperText(trimRight(trimLeft(parText(1))));
    if (a)
        for (uint16_t i = 0; i < a->fieldCount; ++i)
            if (name == a->fields[i].name)
                return retInt(i + 1);
    retInt(0);
}

void fieldCountFn()
{
    uint16_t n = 0;
    if (Area* a = currentArea())
        a->table->fieldCount(a, &n);
    retInt(n);
}

// ---- changes and locks ----

void dbAppend()
{
    // The first argument defaults to true and goes to append unchanged.
    withArea("DBAPPEND", [](Area* a) { a->table->append(a, logicalParam(1, true)); });
}
void dbDelete()
{
    withArea("DBDELETE", [](Area* a) { a->table->deleterec(a); });
}
void dbRecall()
{
    withArea("DBRECALL", [](Area* a) { a->table->recall(a); });
}
void dbCommit()
{
    withArea("DBCOMMIT", [](Area* a) { a->table->flush(a); });
}

bool lockWith(uint16_t method, Item* recId)
{
    Area* a = currentArea();
    if (!a)
        return false;
    // The driver reports the outcome in li.result; with no area the answer is false and no error
    // is raised.
    LockInfo li{recId, method, false};
    a->table->lock(a, &li);
    return li.result;
}

void dbRLock()
{
    Item* rec = paramOrNull(1);
    // With a record argument the lock is added to those held; without one only the current record
    // is locked.
    retLogical(lockWith(rec ? kLockRecordAdd : kLockRecordExclusive, rec));
}
void fnFlock() { retLogical(lockWith(kLockFile, nullptr)); }
#if KEL_RT_SLOTS == 100
// In this build an unlock takes an Item pointer, and null means every lock.
UnlockRecord unlockParam(int n) { return paramOrNull(n); }
constexpr UnlockRecord kUnlockAll = nullptr;
#else
// In this build an unlock takes a number, and 0 means every lock.
UnlockRecord unlockParam(int n) { return static_cast<UnlockRecord>(parNum(n)); }
constexpr UnlockRecord kUnlockAll = 0;
#endif
void dbRUnlock()
{
    withArea("DBRUNLOCK", [](Area* a) { a->table->unlock(a, unlockParam(1)); });
}
void dbUnlock()
{
    withArea("DBUNLOCK", [](Area* a) { a->table->unlock(a, kUnlockAll); });
}
// RLOCK(): the current record, alone.
void fnRlock() { retLogical(lockWith(kLockRecordExclusive, nullptr)); }
// DBRLOCKLIST(): the records the area holds locked, as the driver lists them.
void dbRLockList()
{
    Item list = Item::array();
    if (Area* a = currentArea())
        a->table->info(a, kInfoGetLockArray, &list);
    ret(list);
}

void dbSeek()
{
    Area* a = needArea("DBSEEK");
    if (!a)
        return retLogical(false);
    // The key is copied so the seek works on its own value; NIL when none is given.
    Item key = param(1) ? *param(1) : Item();
    const uint16_t n = a->areaNo;
    // SET SOFTSEEK supplies the soft-seek default; the third argument goes through as given.
    a->table->seek(a, logicalParam(2, getSet(Set::SoftSeek).asLogical()), &key, parLogical(3));
    bool found = false;
    if (areaAt(n) == a)  // a filter the seek ran may have closed it
        a->table->found(a, &found);
    retLogical(found);
}

// ---- filters, relations, locate ----

void dbSetFilter()
{
    withArea("DBSETFILTER", [](Area* a) {
        // The old filter is always cleared first, so a call with no block leaves the area
        // unfiltered; the text defaults to "".
        Item text = isParamString(2) ? *param(2) : Item::text("");
        FilterInfo f{paramOrNull(1), &text, false};
        a->table->clearFilter(a);
        if (f.block && f.block->isBlock())
            a->table->setFilter(a, &f);
    });
}
void dbClearFilter()
{
    withArea("DBCLEARFILTER", [](Area* a) { a->table->clearFilter(a); });
}

void dbSetRelation()
{
    withArea("DBSETRELATION", [](Area* a) {
        Item* which = param(1);
        // The child is an alias string or an area number; no argument gives 0. A missing child, a
        // non-block or the area itself as child is an argument error.
        uint16_t n = !which              ? 0
                     : which->isString() ? aliasFind(trimRight(which->asText()))
                                         : static_cast<uint16_t>(which->asLong());
        Area* child = areaAt(n);
        Item* block = paramOrNull(2);
        if (!child || !block || !block->isBlock() || child == a)
            return argError("DBSETRELATION");
        Item text = isParamString(3) ? *param(3) : Item::text("");
        RelInfo r{block, &text, logicalParam(4, false), false, a, child, nullptr};
        a->table->setRel(a, &r);
    });
}
void dbClearRelation()
{
    withArea("DBCLEARRELATION", [](Area* a) { a->table->clearRel(a); });
}

// DBFILTER(): the filter text of the current area, "" without an area.
void dbFilter()
{
    Area* a = currentArea();
    Item v = Item::text("");
    if (a)
        a->table->info(a, kInfoDbFilter, &v);
    ret(v);
}

// Relation 1 when no number is given.
uint16_t relationNumber() { return isParamNumeric(1) ? static_cast<uint16_t>(parNum(1)) : 1; }

// DBRELATION(nRelation): the relation's expression text, "" when there is none.
void dbRelation()
{
    Area* a = currentArea();
    Item v = Item::text("");
    if (a)
        a->table->relText(a, relationNumber(), &v);
    ret(v);
}

// DBRSELECT(nRelation): the child area's number, 0 when there is none.
void dbRSelect()
{
    Area* a = currentArea();
    uint16_t n = 0;
    if (a)
        a->table->relArea(a, relationNumber(), &n);
    retInt(n);
}

// Under KEL_RT_SLOTS == 100 the search goes through the table's locate slot; otherwise baseLocate
// does it.
Result locate(Area* a, bool continuing)
{
#if KEL_RT_SLOTS == 100
    return a->table->locate(a, continuing);
#else
    return baseLocate(a, continuing);
#endif
}

// DBLOCATE(bFor, bWhile, nNext, nRecord, lRest)
void dbLocate()
{
    Area* a = needArea("DBLOCATE");
    if (!a)
        return retLogical(false);
    ScopeInfo s{};
    s.forBlock = paramOrNull(1);
    s.whileBlock = paramOrNull(2);
    s.next = paramOrNull(3);
    s.record = paramOrNull(4);
    s.rest = paramOrNull(5);
    // The scope is stored with setLocate before the search starts, so DBCONTINUE later resumes
    // with the same scope.
    a->table->setLocate(a, &s);
    locate(a, false);
    // The answer is the area's found flag the search left behind.
    retLogical(a->found);
}

void dbContinue()
{
    Area* a = needArea("__DBCONTINUE");
    if (!a)
        return retLogical(false);
    // No scope is passed; the driver reuses the one the last DBLOCATE stored.
    locate(a, true);
    retLogical(a->found);
}

// ---- orders ----

Item orderInfoOf(Area* a, uint16_t code, Item* order, Item* bag, Item* newValue = nullptr)
{
    // Starts as NIL; a code the driver does not answer stays NIL.
    Item result;
    OrderInfo oi{bag, order, &result, newValue};
    a->table->orderInfo(a, code, &oi);
    return result;
}

// fnName(order, bag) → orderInfo(code) of the current area; empty answer without an area.
void orderQuery(uint16_t code, Item empty)
{
    Area* a = currentArea();
    // Argument 1 is the order and argument 2 the bag.
    ret(a ? orderInfoOf(a, code, paramOrNull(1), paramOrNull(2)) : empty);
}

void ordListAdd()
{
    withArea("ORDLISTADD", [](Area* a) {
        // ORDLISTADD(cBag, xOrder): OrderInfo takes the bag first.
        OrderInfo oi{paramOrNull(1), paramOrNull(2), nullptr, nullptr};
        a->table->orderListAdd(a, &oi);
    });
}
void ordListClear()
{
    withArea("ORDLISTCLEAR", [](Area* a) { a->table->orderListClear(a); });
}
void ordListRebuild()
{
    withArea("ORDLISTREBUILD", [](Area* a) { a->table->orderListRebuild(a); });
}

void ordSetFocus()
{
    Area* a = currentArea();
    if (!a)
        return retText("");
    Item result = Item::text("");
    // ORDSETFOCUS(xOrder, cBag); the answer is what the driver writes, the previous focus in
    // DBFNTX, and "" with no area.
    OrderInfo oi{paramOrNull(2), paramOrNull(1), &result, nullptr};
    a->table->orderListFocus(a, &oi);
    ret(result);
}

void createOrder(const char* operation, const std::string& bag, const std::string& tag, Item* keyExpr, Item* block,
                 bool unique)
{
    Area* a = needArea(operation);
    if (!a)
        return;
    // The key expression must be text; the block is optional and is passed only when it is a
    // block.
    if (!keyExpr || !keyExpr->isString())
        return argError(operation);
    Item key = block && block->isBlock() ? *block : Item();
    // The condition set by ORDCONDSET goes with the creation; empty bag or tag names go as null.
    OrderCreateInfo ci{a->orderCond, bag.empty() ? nullptr : bag.c_str(), tag.empty() ? nullptr : tag.c_str(),
                       unique,       key.isNil() ? nullptr : &key,        keyExpr};
    const uint16_t n = a->areaNo;
    a->table->orderCreate(a, &ci);
    if (areaAt(n) != a)  // the key closed the area, its condition with it
        return;
    freeOrderCond(a->orderCond);  // a condition serves one creation
    a->orderCond = nullptr;
}

// ORDCREATE(cBag, cOrder, cKey, bKey, lUnique)
void ordCreate()
{
    // SET UNIQUE supplies the unique default.
    createOrder("ORDCREATE", parText(1), parText(2), paramOrNull(3), paramOrNull(4),
                logicalParam(5, getSet(Set::Unique).asLogical()));
}
// DBCREATEINDEX(cFile, cKey, bKey, lUnique)
void dbCreateIndex()
{
    // DBCREATEINDEX names the file only; the tag is left empty.
    createOrder("DBCREATEINDEX", parText(1), "", paramOrNull(2), paramOrNull(3),
                logicalParam(4, getSet(Set::Unique).asLogical()));
}

void ordDestroy()
{
    withArea("ORDDESTROY", [](Area* a) {
        OrderInfo oi{paramOrNull(2), paramOrNull(1), nullptr, nullptr};
        a->table->orderDestroy(a, &oi);
    });
}

void ordKey() { orderQuery(kOrdExpression, Item::text("")); }
// INDEXKEY(n): n 0 or none is the controlling order.
void indexKey()
{
    Area* a = currentArea();
    // A missing argument reads as 0, which the driver takes as the controlling order.
    Item n = Item::integer(static_cast<int32_t>(parNum(1)));
    ret(a ? orderInfoOf(a, kOrdExpression, &n, nullptr) : Item::text(""));
}
void ordName() { orderQuery(kOrdName, Item::text("")); }
// INDEXORD(): the position of the controlling order in the area's open orders, 0 for none.
void indexOrd()
{
    Area* a = currentArea();
    // 0 asks for the controlling order; in DBFNTX, with orders CUST and NAME and focus 2, the
    // answer is 2.
    Item controlling = Item::integer(0);
    ret(a ? orderInfoOf(a, kOrdNumber, &controlling, nullptr) : Item::integer(0));
}
void ordCount() { orderQuery(kOrdOrderCount, Item::integer(0)); }
void ordBagName() { orderQuery(kOrdBagName, Item::text("")); }
void ordFor() { orderQuery(kOrdCondition, Item::text("")); }
void ordIsUnique() { orderQuery(kOrdUnique, Item::logical(false)); }
void ordKeyVal() { orderQuery(kOrdKeyVal, Item()); }
void ordNumber() { orderQuery(kOrdNumber, Item::integer(0)); }
void ordKeyNo() { orderQuery(kOrdPosition, Item::integer(0)); }
void ordKeyCount() { orderQuery(kOrdKeyCount, Item::integer(0)); }

void ordKeyGoto()
{
    Area* a = needArea("ORDKEYGOTO");
    if (!a)
        return retLogical(false);
    Item n = param(1) ? *param(1) : Item();
    // Asking for the position with a new value moves to it; only a logical true answer counts as
    // success.
    const Item moved = orderInfoOf(a, kOrdPosition, nullptr, nullptr, &n);
    retLogical(moved.isLogical() && moved.asLogical());
}

// ORDSCOPE(nWhich, [xValue]): an explicit NIL clears the scope.
void ordScope()
{
    Area* a = needArea("ORDSCOPE");
    if (!a)
        return retNil();
    // nWhich 0 is the top scope and any other number the bottom one.
    bool top = parNum(1) == 0;
    // With one argument the scope is only read; a second argument sets it, or clears it when NIL.
    if (pcount() < 2)
        return ret(orderInfoOf(a, top ? kOrdScopeTop : kOrdScopeBottom, nullptr, nullptr));
    Item* v = param(2);
    if (v->isNil())
        return ret(orderInfoOf(a, top ? kOrdScopeTopClear : kOrdScopeBottomClear, nullptr, nullptr));
    ret(orderInfoOf(a, top ? kOrdScopeTop : kOrdScopeBottom, nullptr, nullptr, v));
}

void ordDescend()
{
    Area* a = currentArea();
    if (!a)
        return retLogical(false);
    ret(orderInfoOf(a, kOrdIsDesc, paramOrNull(1), paramOrNull(2), paramOrNull(3)));
}

// A heap copy owned by the condition record and released with it through freeOrderCond.
Item* copyParam(int n)
{
    Item* p = paramOrNull(n);
    return p ? new Item(*p) : nullptr;
}

// ORDCONDSET(cFor, bFor, lAll, bWhile, bEval, nStep, xStart, nNext, xRecord, lRest,
//            lDescend, nBlockSize, lAdditive, lUseCurrent, lCustom, lNoOptimize)
void ordCondSet()
{
    Area* a = needArea("ORDCONDSET");
    if (!a)
        return retLogical(false);
    auto* c = new OrderCondInfo{};
    c->active = true;
    c->forText = copyParam(1);
    c->forBlock = copyParam(2);
    c->all = parLogical(3);
    c->whileBlock = copyParam(4);
    c->evalBlock = copyParam(5);
    c->step = static_cast<int32_t>(parNum(6));
    c->startRecord = copyParam(7);
    c->nextCount = static_cast<int32_t>(parNum(8));
    c->record = copyParam(9);
    c->rest = parLogical(10);
    c->descending = parLogical(11);
    c->additive = parLogical(13);
    c->useCurrent = parLogical(14);
    // Any of a while block, a start record, a non-zero next count, a record or rest makes the
    // condition scoped; ORDCONDSET with only nNext 10 is scoped.
    c->scoped = c->whileBlock || c->startRecord || c->nextCount || c->record || c->rest;
#if KEL_RT_SLOTS == 100
    c->custom = parLogical(15);
    c->noOptimize = parLogical(16);
#endif
    // The base keeps a record by storing it in a->orderCond, so the pointer comparison after the
    // call shows who owns c.
    Result r = a->table->orderCondition(a, c);
    if (a->orderCond != c)
        freeOrderCond(c);  // the driver did not hand it to the base
    retLogical(r == kSuccess);
}

// ---- information ----

void dbInfo()
{
    Area* a = needArea("DBINFO");
    if (!a)
        return retNil();
    // The second argument goes in as the new value, and whatever the driver leaves in v is
    // returned.
    Item v = param(2) ? *param(2) : Item();
    a->table->info(a, static_cast<uint16_t>(parNum(1)), &v);
    ret(v);
}

void dbRecordInfo()
{
    Area* a = needArea("DBRECORDINFO");
    if (!a)
        return retNil();
    Item v = param(3) ? *param(3) : Item();
    // Argument 1 is the code, 2 the record and 3 the new value.
    a->table->recInfo(a, paramOrNull(2), static_cast<uint16_t>(parNum(1)), &v);
    ret(v);
}

// DBORDERINFO(nCode, cBag, xOrder, xNew)
void dbOrderInfo()
{
    Area* a = needArea("DBORDERINFO");
    if (!a)
        return retNil();
    // The order is the third argument and the bag the second, matching the comment above.
    ret(orderInfoOf(a, static_cast<uint16_t>(parNum(1)), paramOrNull(3), paramOrNull(2), paramOrNull(4)));
}

// RDDINFO(nCode, xNew, cDriver)
void rddInfoFn()
{
#if KEL_RT_SLOTS == 100
    // Only this build has an rddInfo slot; the other build answers NIL.
    Driver* d = driverParam(3, "RDDINFO");
    if (!d)
        return retNil();
    Item v = param(2) ? *param(2) : Item();
    d->table.rddInfo(d, static_cast<uint16_t>(parNum(1)), 0, &v);
    ret(v);
#else
    retNil();
#endif
}

// ---- tables ----

void dbPack()
{
    withArea("__DBPACK", [](Area* a) { a->table->pack(a); });
}
void dbZap()
{
    withArea("__DBZAP", [](Area* a) { a->table->zap(a); });
}

// DBDROP(cTable, cIndex, cDriver), DBEXISTS(cTable, cIndex, cDriver)
void dbDrop()
{
    Driver* d = driverParam(3, "DBDROP");
    // True only when a driver was found and its drop answered kSuccess.
    retLogical(d && d->table.drop(d, paramOrNull(1), paramOrNull(2)) == kSuccess);
}
void dbExists()
{
    Driver* d = driverParam(3, "DBEXISTS");
    retLogical(d && d->table.exists(d, paramOrNull(1), paramOrNull(2)) == kSuccess);
}
// DBRENAME(cTable, cIndex, cNewName, cDriver)
void dbRename()
{
#if KEL_RT_SLOTS == 100
    Driver* d = driverParam(4, "DBRENAME");
    retLogical(d && d->table.rename(d, paramOrNull(1), paramOrNull(2), paramOrNull(3)) == kSuccess);
#else
    // No rename slot in this build, so the answer is always false.
    retLogical(false);
#endif
}

// ---- drivers ----

void rddRegister()
{
    Result r = registerDriver(trimRight(parText(1)));
    // Any result above 1 stops the program with error 9004; 0 and 1 are returned.
    if (r > 1)
        unrecoverableError(9004, "Cannot register driver " + parText(1));
    retInt(r);
}

void rddSetDefault()
{
    // The old name is returned even when the new one is refused.
    std::string old = defaultDriverName();
    if (isParamString(1) && !setDefaultDriver(trimRight(parText(1))))
        argError("RDDSETDEFAULT");
    retText(old);
}

// Several names share one function: LASTREC and RECCOUNT, and the __DB forms of locate and
// continue.
const Symbol kDbSymbols[] = {
    {"DBUSEAREA", kScopePublic, dbUseArea},
    {"DBCREATE", kScopePublic, dbCreate},
    {"DBSELECTAREA", kScopePublic, dbSelectArea},
    {"SELECT", kScopePublic, fnSelect},
    {"ALIAS", kScopePublic, fnAlias},
    {"USED", kScopePublic, fnUsed},
    {"NETERR", kScopePublic, fnNetErr},
    {"DBCLOSEAREA", kScopePublic, dbCloseArea},
    {"DBCLOSEALL", kScopePublic, dbCloseAll},
    {"DBGOTOP", kScopePublic, dbGoTop},
    {"DBGOBOTTOM", kScopePublic, dbGoBottom},
    {"DBGOTO", kScopePublic, dbGoto},
    {"DBSKIP", kScopePublic, dbSkip},
    {"BOF", kScopePublic, fnBof},
    {"EOF", kScopePublic, fnEof},
    {"FOUND", kScopePublic, fnFound},
    {"RECNO", kScopePublic, fnRecno},
    {"RECCOUNT", kScopePublic, fnRecCount},
    {"LASTREC", kScopePublic, fnRecCount},
    {"DELETED", kScopePublic, fnDeleted},
    {"FIELDGET", kScopePublic, fieldGet},
    {"FIELDPUT", kScopePublic, fieldPut},
    {"FIELDNAME", kScopePublic, fieldName},
    {"FIELDPOS", kScopePublic, fieldPos},
    {"FCOUNT", kScopePublic, fieldCountFn},
    {"DBSTRUCT", kScopePublic, dbStruct},
    {"FIELDTYPE", kScopePublic, fieldType},
    {"FIELDLEN", kScopePublic, fieldLen},
    {"FIELDDEC", kScopePublic, fieldDec},
    {"DBAPPEND", kScopePublic, dbAppend},
    {"DBDELETE", kScopePublic, dbDelete},
    {"DBRECALL", kScopePublic, dbRecall},
    {"DBCOMMIT", kScopePublic, dbCommit},
    {"DBRLOCK", kScopePublic, dbRLock},
    {"DBRUNLOCK", kScopePublic, dbRUnlock},
    {"FLOCK", kScopePublic, fnFlock},
    {"DBUNLOCK", kScopePublic, dbUnlock},
    {"RLOCK", kScopePublic, fnRlock},
    {"DBRLOCKLIST", kScopePublic, dbRLockList},
    {"DBSEEK", kScopePublic, dbSeek},
    {"DBSETFILTER", kScopePublic, dbSetFilter},
    {"DBCLEARFILTER", kScopePublic, dbClearFilter},
    {"DBSETRELATION", kScopePublic, dbSetRelation},
    {"DBCLEARRELATION", kScopePublic, dbClearRelation},
    {"DBFILTER", kScopePublic, dbFilter},
    {"DBRELATION", kScopePublic, dbRelation},
    {"DBRSELECT", kScopePublic, dbRSelect},
    {"DBLOCATE", kScopePublic, dbLocate},
    {"__DBLOCATE", kScopePublic, dbLocate},
    {"DBCONTINUE", kScopePublic, dbContinue},
    {"__DBCONTINUE", kScopePublic, dbContinue},
    {"ORDLISTADD", kScopePublic, ordListAdd},
    {"ORDLISTCLEAR", kScopePublic, ordListClear},
    {"ORDLISTREBUILD", kScopePublic, ordListRebuild},
    {"ORDSETFOCUS", kScopePublic, ordSetFocus},
    {"ORDCREATE", kScopePublic, ordCreate},
    {"DBCREATEINDEX", kScopePublic, dbCreateIndex},
    {"ORDDESTROY", kScopePublic, ordDestroy},
    {"ORDKEY", kScopePublic, ordKey},
    {"INDEXKEY", kScopePublic, indexKey},
    {"ORDNAME", kScopePublic, ordName},
    {"INDEXORD", kScopePublic, indexOrd},
    {"ORDCOUNT", kScopePublic, ordCount},
    {"ORDBAGNAME", kScopePublic, ordBagName},
    {"ORDFOR", kScopePublic, ordFor},
    {"ORDISUNIQUE", kScopePublic, ordIsUnique},
    {"ORDKEYVAL", kScopePublic, ordKeyVal},
    {"ORDNUMBER", kScopePublic, ordNumber},
    {"ORDKEYNO", kScopePublic, ordKeyNo},
    {"ORDKEYCOUNT", kScopePublic, ordKeyCount},
    {"ORDKEYGOTO", kScopePublic, ordKeyGoto},
    {"ORDSCOPE", kScopePublic, ordScope},
    {"ORDCONDSET", kScopePublic, ordCondSet},
    {"ORDDESCEND", kScopePublic, ordDescend},
    {"DBINFO", kScopePublic, dbInfo},
    {"DBRECORDINFO", kScopePublic, dbRecordInfo},
    {"DBORDERINFO", kScopePublic, dbOrderInfo},
    {"RDDINFO", kScopePublic, rddInfoFn},
    {"__DBPACK", kScopePublic, dbPack},
    {"__DBZAP", kScopePublic, dbZap},
    {"DBDROP", kScopePublic, dbDrop},
    {"DBEXISTS", kScopePublic, dbExists},
    {"DBRENAME", kScopePublic, dbRename},
    {"RDDREGISTER", kScopePublic, rddRegister},
    {"RDDSETDEFAULT", kScopePublic, rddSetDefault},
};

}  // namespace

const Module& dbModule()
{
    static const Module m{"dbfuncs", kDbSymbols, static_cast<uint16_t>(kPcodeVersion)};
    return m;
}

// Cut at the last separator and then at the first dot, without changing case: "/data/my.table.dbf"
// gives "my".
std::string aliasFromPath(std::string_view path)
{
    size_t cut = path.find_last_of("\\/:");
    std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
    return std::string(name.substr(0, name.find('.')));
}

bool useArea(bool newArea, const char* driver, std::string_view file, std::string_view alias, bool shared,
             bool readOnly, const char* codePage)
{
    // Cleared first, so NETERR() afterwards reflects only this open.
    setNetErr(false);
    // A new area selects area 0 before the number is read; otherwise the current area is closed
    // and its number reused.
    if (newArea)
        selectArea(0);
    else
        closeArea(currentAreaNo());
    std::string drv = driver && *driver ? trimRight(driver) : std::string(defaultDriverName());
    Driver* d = findDriver(drv);
    if (!d) {
        argError("DBUSEAREA");
        return false;
    }
    uint16_t n = currentAreaNo();
    std::string path(file);
    // The alias comes from the file name when none is given.
    std::string name = alias.empty() ? aliasFromPath(path) : trimRight(alias);
    Area* a = areaNew(d->id, n);
    if (!a)
        return false;
    OpenInfo info{n, path.c_str(), name.c_str(), shared, readOnly, codePage, 0};
    areaPlace(a);
    if (a->table->open(a, &info) == kSuccess)
        return true;
    // A failed open leaves no area behind.
    closeArea(n);
    return false;
}

bool selectByNameOrNumber(const Item& which)
{
    if (which.isNumeric())
        return selectArea(static_cast<uint16_t>(which.asLong()));
    std::string name = trimRight(trimLeft(which.asText()));
    if (!name.empty() &&
        std::all_of(name.begin(), name.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        return name.size() <= 5 && selectArea(static_cast<uint16_t>(std::min(std::stoul(name), 65535ul)));
    if (uint16_t n = aliasFind(name))
        return selectArea(n);
    // Text that is neither digits nor a known alias raises error 15 with the name.
    raiseError(nullptr, 15, 1002, "Alias does not exist", name);
    return false;
}

}  // namespace rt::db

namespace rt {

Function builtinFunction(std::string_view name)
{
    // Upper-cased and searched in the standard module, then the database module; the first match
    // wins, and null means neither has it.
    std::string key = upperText(name);
    for (const Module* m : {&stdModule(), &db::dbModule()})
        for (const Symbol& s : m->symbols)
            if (key == s.name)
                return s.fn;
    return nullptr;
}

void registerRuntimeModules()
{
    // DBUSEAREA being known shows the modules are already registered.
    if (findFunction("DBUSEAREA"))
        return;
    registerModule(stdModule());
    registerModule(db::dbModule());
    registerModule(db::dbfntxModule());
    // Driver registration waits for a startup step rather than running here.
    addStartupStep([] { db::registerDbfNtx(); });
}

}  // namespace rt
