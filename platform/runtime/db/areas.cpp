/*
 * Keeps the process-wide database state in one record built on first use: registered drivers,
 * work-area slots indexed by area number minus one, the areas whose close is running, the current
 * area number, the default driver name and the network-error flag. A driver registers through a
 * language function that fills its method table, inheriting from the base table or a parent
 * driver, and it gets its index in the driver list as its id. areaNew builds an area sized by its
 * driver, areaPlace files it under its number, and closeArea runs the driver's close before
 * releasing and freeing it. Aliases live in each area record and are found by scanning the slots.
 */
#include "platform/runtime/db/areas.h"

#include "platform/runtime/db/base.h"
#include "platform/runtime/stdfuncs.h"
#include "platform/runtime/symbols.h"
#include "platform/runtime/vm.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace rt::db {

namespace {

struct DbState {
    std::vector<std::unique_ptr<Driver>> drivers;
    std::vector<Area*> areas;    // index n - 1
    std::vector<Area*> closing;  // areas whose close is under way
    // Starts at 1 because area numbers run from 1; selectArea checks only the range, so it may
    // name an empty slot.
    uint16_t current = 1;
    std::string defaultDriver;
    bool netErr = false;
    // Set once the shut-down step is queued, so it is never queued twice; resetDb leaves it alone
    // for that reason.
    bool shutdownAdded = false;
};

// A function-local static, so the state is built on first use rather than during static
// initialization.
DbState& db()
{
    static DbState s;
    return s;
}

bool sameName(std::string_view a, std::string_view b) { return a.size() == b.size() && upperText(a) == upperText(b); }

// Copies at most kNameSize - 1 characters, uppercased, plus the terminator, so dst must hold
// kNameSize bytes.
void copyName(char* dst, std::string_view src)
{
    std::string u = upperText(src.substr(0, kNameSize - 1));
    std::memcpy(dst, u.c_str(), u.size() + 1);
}

// Example: "_T1" and "Cust" pass, "1T" and "A-B" fail; since longer names fail here, copyName
// never truncates an alias.
bool validAlias(std::string_view name)
{
    if (name.empty() || name.size() >= kNameSize)
        return false;
    unsigned char c0 = static_cast<unsigned char>(name[0]);
    if (!std::isalpha(c0) && c0 != '_')
        return false;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
            return false;
    return true;
}

// All areas are closed first, so each driver's exit runs with no open area; the exit slot exists
// only when KEL_RT_SLOTS is 100.
void shutDownDrivers()
{
    closeAllAreas();
#if KEL_RT_SLOTS == 100
    for (auto& d : db().drivers)
        if (d->table.exit)
            d->table.exit(d.get());
#endif
}

}  // namespace

// Treats the table as consecutive AnyMethod-sized slots: slot s sits at byte offset s *
// sizeof(AnyMethod), so every member must be a function pointer of that size; an out-of-range slot
// reads as nullptr.
AnyMethod slotAt(const MethodTable& t, uint16_t slot)
{
    AnyMethod m = nullptr;
    if (slot < kMethodSlots)
        std::memcpy(&m, reinterpret_cast<const char*>(&t) + slot * sizeof(AnyMethod), sizeof m);
    return m;
}

void setSlot(MethodTable& t, uint16_t slot, AnyMethod m)
{
    if (slot < kMethodSlots)
        std::memcpy(reinterpret_cast<char*>(&t) + slot * sizeof(AnyMethod), &m, sizeof m);
}

// An unknown parent fails before table is touched. super gets the unmodified source table, so an
// override can still reach the method it replaces; then each non-null slot of own overwrites
// table. Example: if own sets only skip, table takes own's skip and every other slot from the
// source.
Result inherit(MethodTable* table, const MethodTable* own, MethodTable* super, const char* parent)
{
    if (!table)
        return kFailure;
    const MethodTable* from = &baseTable();
    if (parent && *parent) {
        Driver* p = findDriver(parent);
        if (!p)
            return kFailure;
        from = &p->table;
    }
    *table = *from;
    if (super)
        *super = *from;
    if (own)
        for (uint16_t s = 0; s < kMethodSlots; ++s)
            if (AnyMethod m = slotAt(*own, s))
                setSlot(*table, s, m);
    return kSuccess;
}

Result fillFuncTable(const MethodTable& own, MethodTable* super)
{
    // Parameters 1 and 2 of the running language call are the count and table pointers that
    // registerDriver passes.
    auto* count = static_cast<uint16_t*>(parPointer(1));
    auto* table = static_cast<MethodTable*>(parPointer(2));
    if (!table)
        return kFailure;
    if (count)
        *count = kMethodSlots;
    return inherit(table, &own, super, nullptr);
}

Result registerDriver(std::string_view name)
{
    if (findDriver(name))
        return 1;
    Function fn = findFunction(std::string(name) + "_GETFUNCTABLE");
    if (!fn)
        return 2;
    auto d = std::make_unique<Driver>();
    // Zeroes the whole record, so the name's unused bytes and every table slot start empty before
    // the driver fills them.
    std::memset(d.get(), 0, sizeof(Driver));
    copyName(d->name, name);
    // The id equals the driver's future index in the list, which is what driverById looks up; a
    // refused driver is never pushed, so its id is given out again.
    d->id = static_cast<uint16_t>(db().drivers.size());
    uint16_t count = 0;
    // The pointers aim into the heap-held Driver, which keeps its address after the unique_ptr
    // moves into the list.
    std::vector<Item> args{Item::pointer(&count), Item::pointer(&d->table), Item::pointer(&d->superTable)};
    if constexpr (kNewerLine)
        args.push_back(Item::integer(d->id));
    Item r = call(fn, args);
    if (r.asLong() != 0)
        return 3;
    Driver* reg = d.get();
    db().drivers.push_back(std::move(d));
    if (!db().shutdownAdded) {
        db().shutdownAdded = true;
        addShutdownStep(shutDownDrivers);
    }
    // init runs after the push, so it can already find its own driver by name or id.
    if constexpr (kNewerLine) {
        if (reg->table.init)
            reg->table.init(reg);
    }
    return kSuccess;
}

Driver* findDriver(std::string_view name)
{
    for (auto& d : db().drivers)
        if (sameName(d->name, name))
            return d.get();
    return nullptr;
}

Driver* driverById(uint16_t id) { return id < db().drivers.size() ? db().drivers[id].get() : nullptr; }

bool setDefaultDriver(std::string_view name)
{
    Driver* d = findDriver(name);
    if (!d)
        return false;
    // Keeps the driver's stored uppercased name, not the caller's spelling.
    db().defaultDriver = d->name;
    return true;
}

const char* defaultDriverName() { return db().defaultDriver.c_str(); }

Area* areaNew(uint16_t driverId, uint16_t n)
{
    Driver* d = driverById(driverId);
    if (!d || !d->table.structSize)
        return nullptr;
    // structSize is asked before the area exists: it gets a zeroed probe record.
    Area probe{};
    probe.table = &d->table;
    probe.areaNo = n;
    probe.rddId = driverId;
    uint16_t size = 0;
    d->table.structSize(&probe, &size);
    // Raised to sizeof(Area) so the base fields always fit; a larger size gives the driver extra
    // zeroed bytes.
    if (size < sizeof(Area))
        size = sizeof(Area);
    auto* a = static_cast<Area*>(std::calloc(1, size));
    if (!a)
        unrecoverableError(9006, "out of memory for a work area");
    a->table = &d->table;
    a->areaNo = n;
    a->rddId = driverId;
    // The area is not placed yet; on failure areaDispose runs the driver's release before the
    // memory goes.
    if (d->table.newarea(a) != kSuccess) {
        areaDispose(a);
        return nullptr;
    }
    return a;
}

void areaDispose(Area* a)
{
    // Does not clear the area's slot; closeArea clears it before calling here.
    if (!a)
        return;
    a->table->release(a);
    std::free(a);
}

// Number 0 is ignored. Example: placing area 5 with two slots grows the list to five, with slots 3
// and 4 empty; a filled slot is overwritten.
void areaPlace(Area* a)
{
    auto& v = db().areas;
    if (a->areaNo == 0)
        return;
    if (v.size() < a->areaNo)
        v.resize(a->areaNo, nullptr);
    v[a->areaNo - 1] = a;
}

Area* areaAt(uint16_t n)
{
    auto& v = db().areas;
    return n >= 1 && n <= v.size() ? v[n - 1] : nullptr;
}

uint16_t currentAreaNo() { return db().current; }
Area* currentArea() { return areaAt(db().current); }

bool selectArea(uint16_t n)
{
    // With no free number left, n stays 0 and the selection fails.
    if (n == 0)
        n = freeAreaNo();
    if (n == 0 || n > kMaxAreaNo)
        return false;
    db().current = n;
    return true;
}

// Example: slots [A, empty, B] give 2; [A, B] gives 3; when all kMaxAreaNo slots are filled, 0.
uint16_t freeAreaNo()
{
    auto& v = db().areas;
    for (size_t i = 0; i < v.size(); ++i)
        if (!v[i])
            return static_cast<uint16_t>(i + 1);
    return v.size() < kMaxAreaNo ? static_cast<uint16_t>(v.size() + 1) : 0;
}

// Closed areas leave empty slots without shrinking the list, so the highest number may be empty.
uint16_t highestAreaNo() { return static_cast<uint16_t>(db().areas.size()); }

// A close that a block run on the way asks for again (a relation's block, say) is the one
// under way.
Result closeArea(uint16_t n)
{
    Area* a = areaAt(n);
    auto& closing = db().closing;
    // An area already mid-close answers success without being closed twice.
    if (!a || std::find(closing.begin(), closing.end(), a) != closing.end())
        return kSuccess;
    closing.push_back(a);
    Result r = a->table->close(a);
    closing.erase(std::find(closing.begin(), closing.end(), a));
    // A close that answers 1 leaves the area open in its slot and unfreed.
    if (r == 1)
        return r;
    db().areas[n - 1] = nullptr;
    areaDispose(a);
    return r;
}

void closeAllAreas()
{
    auto& v = db().areas;
    // The size is reread each turn and closeArea never shrinks the list, so every slot is visited
    // once; areas whose close answers 1 stay open.
    for (size_t i = 0; i < v.size(); ++i)
        closeArea(static_cast<uint16_t>(i + 1));
}

uint16_t aliasFind(std::string_view name)
{
    if (name.empty())
        return 0;
    for (Area* a : db().areas)
        if (a && a->aliasName[0] && sameName(a->aliasName, name))
            return a->areaNo;
    return 0;
}

Result aliasBind(Area* a, std::string_view name)
{
    Result r = 0;
    if (!validAlias(name))
        r = raiseError(nullptr, 17, 1010, "Illegal characters in alias", name);
    else if (uint16_t other = aliasFind(name); other && other != a->areaNo)
        r = raiseError(nullptr, 18, 1011, "Alias already in use", name);
    else {
        copyName(a->aliasName, name);
        return kSuccess;
    }
    // A handler answering 0 still makes the bind fail.
    return r == 0 ? kFailure : r;
}

// aliasFind skips areas whose alias starts with the terminator, so clearing the first byte is
// enough.
void aliasUnbind(Area* a) { a->aliasName[0] = '\0'; }

bool netErr() { return db().netErr; }
void setNetErr(bool v) { db().netErr = v; }

Result raiseError(Area* a, uint16_t genCode, uint16_t subCode, std::string_view description, std::string_view operation,
                  std::string_view subsystem)
{
    ErrorObject e;
    e.genCode = genCode;
    e.subCode = subCode;
    e.description = description;
    e.operation = operation;
    e.subsystem = subsystem;
    // The base error method replaces the subsystem with the driver's name before launching.
    if (a)
        return a->table->error(a, &e);
    return launch(e);
}

void resetDb()
{
    DbState& s = db();
    // Destroys the drivers without calling their exit and drops the area pointers without
    // releasing or freeing them.
    s.drivers.clear();
    s.areas.clear();
    s.closing.clear();
    s.current = 1;
    s.defaultDriver.clear();
    s.netErr = false;
}

}  // namespace rt::db
