/*
 * An in-memory table driver named MEMDRV is built here for tests, along with the runtime helpers
 * the tests call. Tables live in a static map keyed by upper-cased name. The driver's method table
 * overrides opening, creating, positioning, field access, seek and orders, and calls the parent
 * methods that fillFuncTable stores in super() for the rest. Knobs let a test force failures and
 * collect a log of driver calls. freshRuntime resets areas, settings, tables, knobs and recorded
 * errors, and installs a handler that records each error and answers with the default. A table
 * must exist through makeTable or create before DBUSEAREA can open it; otherwise open sets NETERR
 * and fails.
 */
#include "memdriver.h"

#include "platform/runtime/db/areas.h"
#include "platform/runtime/db/dbfuncs.h"
#include "platform/runtime/expr/expr.h"
#include "platform/runtime/set.h"
#include "platform/runtime/stdfuncs.h"

#include <map>

namespace memdrv {

using namespace rt;
using namespace rt::db;

namespace {

// The runtime's Area comes first so that mem() can cast an Area pointer to this struct; structSize
// reports the full size so room exists for the fields after it. recNo is 1-based, and count + 1
// means end of file. order owns a compiled key expression, or is null when there is none.
struct MemArea {
    Area area;
    Table* t;
    int32_t recNo;
    expr::Compiled* order;
};

MemArea* mem(Area* a) { return reinterpret_cast<MemArea*>(a); }

// The parent driver's methods are filled in by fillFuncTable in getFuncTable. Each override calls
// through this table for the work it does not do itself.
MethodTable& super()
{
    static MethodTable t{};
    return t;
}

std::map<std::string, Table>& tables()
{
    static std::map<std::string, Table> t;
    return t;
}

// Log entries take the form "<what> <areaNo>", e.g. "close 1".
void log(const char* what, Area* a) { knobs().log.push_back(std::string(what) + " " + std::to_string(a->areaNo)); }

// An area with no table counts as empty.
int32_t count(Area* a) { return static_cast<int32_t>(mem(a)->t ? mem(a)->t->rows.size() : 0); }

bool onRecord(Area* a) { return mem(a)->recNo >= 1 && mem(a)->recNo <= count(a); }

// The position is clamped to the table. With count 3, n 0 becomes recNo 1 with bof set, and n 9
// becomes recNo 4 with eof set; an empty table sets both flags. found is cleared on every move,
// and areas with relations resync their children afterwards.
Result setPos(Area* a, int64_t n)
{
    int32_t c = count(a);
    a->bof = a->eof = a->found = false;
    if (n < 1)
        n = 1, a->bof = true;
    if (n > c)
        n = c + 1, a->eof = true;
    if (c == 0)
        a->bof = a->eof = true;
    mem(a)->recNo = static_cast<int32_t>(n);
    return a->relations ? a->table->syncChildren(a) : kSuccess;
}

Result newarea(Area* a)
{
    if (knobs().failNewArea) {
        log("newarea-fail", a);
        return kFailure;
    }
    return super().newarea(a);
}

Result release(Area* a)
{
    log("release", a);
    // The compiled order is freed before the parent release runs, and the pointer is nulled.
    delete mem(a)->order;
    mem(a)->order = nullptr;
    return super().release(a);
}

Result structSize(Area*, uint16_t* size)
{
    *size = sizeof(MemArea);
    return kSuccess;
}

Result open(Area* a, OpenInfo* info)
{
    // The table is looked up by the upper-cased alias taken from the path. An unknown name sets
    // NETERR and fails before any field is declared.
    std::string name = upperText(aliasFromPath(info->path));
    if (!tables().count(name)) {
        setNetErr(true);
        return kFailure;
    }
    Table& t = tables()[name];
    mem(a)->t = &t;
    // Fields are declared before the parent open. A stored type of 'N' becomes numeric, anything
    // else becomes a string, and every field has width 10.
    a->table->setFieldExtent(a, static_cast<uint16_t>(t.names.size()));
    for (size_t i = 0; i < t.names.size(); ++i) {
        FieldInfo f{
            t.names[i].c_str(), static_cast<uint16_t>(t.types[i] == 'N' ? kFieldNumeric : kFieldString), 0, 10, 0, 0};
        a->table->addField(a, &f);
    }
    if (Result r = super().open(a, info))
        return r;
    return a->table->goTop(a);
}

Result create(Area* a, OpenInfo* info)
{
    // An empty table is built from the fields declared on the area, replacing any table already
    // stored under that name.
    Table t;
    for (uint16_t i = 0; i < a->fieldCount; ++i) {
        t.names.push_back(a->fields[i].name);
        t.types.push_back(a->fields[i].type == kFieldNumeric ? 'N' : 'C');
    }
    tables()[upperText(aliasFromPath(info->path))] = t;
    return super().create(a, info);
}

Result close(Area* a)
{
    log("close", a);
    Result r = super().close(a);
    // A nonzero closeResult knob replaces whatever the parent close returned.
    return knobs().closeResult ? knobs().closeResult : r;
}

Result goTop(Area* a)
{
    if (Result r = setPos(a, 1))
        return r;
    // After positioning, skipFilter steps forward from the top, or backward from the bottom, past
    // records the filter hides.
    return a->table->skipFilter(a, 1);
}
Result goBottom(Area* a)
{
    if (Result r = setPos(a, count(a)))
        return r;
    return a->table->skipFilter(a, -1);
}
// A target below 1 means past the end: recNo becomes count + 1 with eof set.
Result go(Area* a, int32_t n) { return setPos(a, n < 1 ? count(a) + 1 : n); }
// recNo is widened to 64 bits so that adding a large skip cannot overflow before setPos clamps it.
Result skipRaw(Area* a, int32_t n) { return setPos(a, int64_t{mem(a)->recNo} + n); }

// Off any record, the deleted flag reads false.
Result deleted(Area* a, bool* v)
{
    *v = onRecord(a) && mem(a)->t->deleted[mem(a)->recNo - 1];
    return kSuccess;
}
Result mark(Area* a, bool v)
{
    // Deleting or recalling fails unless the area stands on a record.
    if (!onRecord(a))
        return kFailure;
    mem(a)->t->deleted[mem(a)->recNo - 1] = v;
    return kSuccess;
}
Result deleterec(Area* a) { return mark(a, true); }
Result recall(Area* a) { return mark(a, false); }

Result getValue(Area* a, uint16_t i, Item* v)
{
    if (i < 1 || i > a->fieldCount)
        return kFailure;
    // Off any record, a field gives a blank value for its type: 0 for numeric fields and ten
    // spaces otherwise, the same values append puts in a new row.
    if (!onRecord(a)) {
        *v = a->fields[i - 1].type == kFieldNumeric ? Item::integer(0) : Item::text(std::string(10, ' '));
        return kSuccess;
    }
    *v = mem(a)->t->rows[mem(a)->recNo - 1][i - 1];
    return kSuccess;
}

Result putValue(Area* a, uint16_t i, Item* v)
{
    // Writing fails for a field number outside 1..fieldCount or when the area is off any record.
    if (i < 1 || i > a->fieldCount || !onRecord(a))
        return kFailure;
    mem(a)->t->rows[mem(a)->recNo - 1][i - 1] = *v;
    return kSuccess;
}

// The new row is filled with blanks by type, marked not deleted, and becomes the current record.
Result append(Area* a, bool)
{
    Table& t = *mem(a)->t;
    std::vector<Item> row;
    for (char type : t.types)
        row.push_back(type == 'N' ? Item::integer(0) : Item::text(std::string(10, ' ')));
    t.rows.push_back(row);
    t.deleted.push_back(false);
    return setPos(a, count(a));
}

Result fieldInfo(Area* a, uint16_t i, uint16_t code, Item* v)
{
    // The field number and code are logged before the parent answers.
    knobs().log.push_back("fieldInfo " + std::to_string(i) + " " + std::to_string(code));
    return super().fieldInfo(a, i, code, v);
}

Result reccount(Area* a, int32_t* n)
{
    *n = count(a);
    return kSuccess;
}

#if KEL_RT_SLOTS == 100
Result recno(Area* a, int32_t* n)
{
    *n = mem(a)->recNo;
    return kSuccess;
}
#else
Result recno(Area* a, Item* v)
{
    // This variant fails unless it is given an Integer or Long item, which it overwrites with the
    // record number.
    if (!v || (v->type() != Type::Integer && v->type() != Type::Long))
        return kFailure;
    *v = Item::longNum(mem(a)->recNo);
    return kSuccess;
}
#endif

// The key expression reads fields of the selected area, so area a is selected while it runs and
// the previous selection is restored afterwards.
Item keyHere(Area* a)
{
    uint16_t saved = currentAreaNo();
    selectArea(a->areaNo);
    Item v = expr::run(*mem(a)->order);
    selectArea(saved);
    return v;
}

// A linear search in record order for the first key equal to the value.
Result seek(Area* a, bool, Item* key, bool)
{
    if (!mem(a)->order)
        return kFailure;
    // Each probe sets recNo and clears bof and eof directly, without setPos, so child relations
    // are not resynced during the search. Strings match by prefix, so "AD" finds "ADAMS     ";
    // other values compare as doubles. A miss ends at count + 1 with eof set.
    for (int32_t r = 1; r <= count(a); ++r) {
        mem(a)->recNo = r;
        a->bof = a->eof = false;
        Item k = keyHere(a);
        bool eq = k.isString() && key->isString() ? k.asText().compare(0, key->asText().size(), key->asText()) == 0
                                                  : k.asDouble() == key->asDouble();
        if (eq) {
            Result res = setPos(a, r);
            a->found = true;
            return res;
        }
    }
    return setPos(a, count(a) + 1);
}

Result orderCreate(Area* a, OrderCreateInfo* ci)
{
    auto c = expr::compile(ci->keyExpr->asText());
    // If compiling fails, the existing order stays in place.
    if (!c)
        return kFailure;
    delete mem(a)->order;
    mem(a)->order = c.release();
    return kSuccess;
}

// A null item shows as "-"; otherwise the result is the type letter followed by ":text" for
// strings or ":number" for numerics.
std::string describe(const Item* v)
{
    if (!v)
        return "-";
    std::string s(1, v->typeLetter());
    if (v->isString())
        s += ":" + v->asText();
    if (v->isNumeric())
        s += ":" + std::to_string(v->asLong());
    return s;
}

Result orderInfo(Area* a, uint16_t code, OrderInfo* oi)
{
    knobs().log.push_back("orderInfo " + std::to_string(code) + " bag=" + describe(oi->bag) +
                          " order=" + describe(oi->order) + " new=" + describe(oi->newValue));
    // Only the order number (1 when a key is compiled, else 0) and the key expression are answered
    // here; every other code goes to the parent after being logged.
    if (code == kOrdNumber && oi->result) {
        *oi->result = Item::integer(mem(a)->order ? 1 : 0);
        return kSuccess;
    }
    if (code == kOrdExpression && oi->result) {
        *oi->result = Item::text(mem(a)->order ? mem(a)->order->text() : "");
        return kSuccess;
    }
    return super().orderInfo(a, code, oi);
}

Result lock(Area*, LockInfo* li)
{
    knobs().log.push_back("lock " + std::to_string(li->method) + " " + describe(li->recId));
    // Every lock is granted.
    li->result = true;
    return kSuccess;
}

#if KEL_RT_SLOTS == 100
Result unlock(Area*, Item* recId)
{
    knobs().log.push_back("unlock " + describe(recId));
    return kSuccess;
}
#else
// The older line passes the record as a plain number, 0 for all.
Result unlock(Area*, int32_t recNo)
{
    knobs().log.push_back(recNo ? "unlock N:" + std::to_string(recNo) : std::string("unlock -"));
    return kSuccess;
}
#endif

Result exists(Driver*, Item* table, Item*)
{
    // Succeeds only for a string naming a known table, matched in upper case.
    return table && table->isString() && tables().count(upperText(table->asText())) ? kSuccess : kFailure;
}

#if KEL_RT_SLOTS == 100
Result rddInfo(Driver*, uint16_t code, uint32_t, Item* v)
{
    *v = Item::integer(code * 10);
    return kSuccess;
}
#endif

Result childStart(Area* a, RelInfo* r)
{
    log("childStart", a);
    return super().childStart(a, r);
}

Result init(Driver*)
{
    ++knobs().initCalls;
    return kSuccess;
}

#if KEL_RT_SLOTS == 100
Result exitDriver(Driver*)
{
    ++knobs().exitCalls;
    return kSuccess;
}
#endif

MethodTable own()
{
    // Only the slots assigned below are set; all others stay null in the table passed to
    // fillFuncTable.
    MethodTable t{};
    t.newarea = newarea;
    t.release = release;
    t.structSize = structSize;
    t.open = open;
    t.create = create;
    t.close = close;
    t.goTop = goTop;
    t.goBottom = goBottom;
    t.go = go;
    t.skipRaw = skipRaw;
    t.deleted = deleted;
    t.deleterec = deleterec;
    t.recall = recall;
    t.getValue = getValue;
    t.putValue = putValue;
    t.append = append;
    t.fieldInfo = fieldInfo;
    t.reccount = reccount;
    t.recno = recno;
    t.seek = seek;
    t.orderCreate = orderCreate;
    t.orderInfo = orderInfo;
    t.childStart = childStart;
    t.lock = lock;
    t.unlock = unlock;
    t.exists = exists;
    t.init = init;
#if KEL_RT_SLOTS == 100
    t.exit = exitDriver;
    t.rddInfo = rddInfo;
#endif
    return t;
}

void getFuncTable()
{
    // The fourth parameter is recorded when one is passed, else -1.
    knobs().lastDriverIdParam = pcount() >= 4 ? static_cast<int>(parNum(4)) : -1;
    retInt(fillFuncTable(own(), &super()));
}

// BADDRV's table function returns 1 and fills nothing.
void refuseFuncTable() { retInt(1); }

// MEMDRV and MEMTWO share getFuncTable, so both names register the same methods.
const Symbol kSymbols[] = {{"MEMDRV_GETFUNCTABLE", kScopePublic, getFuncTable},
                           {"MEMTWO_GETFUNCTABLE", kScopePublic, getFuncTable},
                           {"BADDRV_GETFUNCTABLE", kScopePublic, refuseFuncTable}};

}  // namespace

// operator[] creates an empty table under the upper-cased name when none exists.
Table& table(const std::string& name) { return tables()[upperText(name)]; }
void clearTables() { tables().clear(); }

Knobs& knobs()
{
    static Knobs k;
    return k;
}

const MethodTable& memSuper() { return super(); }

Result registerMemDriver()
{
    // The module is registered only while MEMDRV_GETFUNCTABLE is unknown. The driver registration
    // itself runs on every call.
    static const Module m{"memdrv", kSymbols, static_cast<uint16_t>(kPcodeVersion)};
    if (!findFunction("MEMDRV_GETFUNCTABLE"))
        registerModule(m);
    return registerDriver("MEMDRV");
}

std::vector<ErrorObject>& errors()
{
    static std::vector<ErrorObject> e;
    return e;
}

void freshRuntime()
{
    // Areas are closed first, since close and release run driver code that writes to the knobs log
    // before the tables and knobs are reset.
    closeAllAreas();
    resetDb();
    resetSets();
    clearTables();
    knobs() = Knobs{};
    errors().clear();
    setErrorHandler([](ErrorObject& e) {
        errors().push_back(e);
        // Every raised error is kept for the test to inspect, and answering with the default lets
        // the failing call return normally.
        return kAnswerDefault;
    });
    registerRuntimeModules();
}

Item fn(const char* name, std::vector<Item> args) { return callByName(name, args); }

void makeTable(const std::string& name, const std::vector<std::string>& fields,
               const std::vector<std::vector<Item>>& rows)
{
    Table& t = table(name);
    t = Table{};
    for (const auto& f : fields) {
        t.names.push_back(f);
        // The type comes from the first letter of the field name: names starting with N are
        // numeric and all others are character.
        t.types.push_back(f[0] == 'N' ? 'N' : 'C');
    }
    t.rows = rows;
    t.deleted.assign(rows.size(), false);
}

}  // namespace memdrv
