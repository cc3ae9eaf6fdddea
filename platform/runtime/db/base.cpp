/*
 * Builds the base method table that every driver inherits. Each slot holds either a generic method
 * working only on the Area record's own fields (position flags, field list, filter, locate scope,
 * relations, alias and path) or a stub that raises "Operation not supported" and fails. The
 * generic methods reach navigation and record access through a->table, so a driver that fills
 * goTop, skipRaw, getValue and the like makes skip, filtering, dbEval, trans, locate and relations
 * work over its own storage. Blocks run through evalInArea, which selects the area, evaluates a
 * copy and keeps the result only while the area still exists; scope and order-condition records
 * are deep-copied and freed by helpers here.
 */
#include "platform/runtime/db/base.h"

#include "platform/runtime/db/areas.h"
#include "platform/runtime/expr/expr.h"
#include "platform/runtime/set.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

namespace rt::db {

namespace {

// ---- helpers ----

Item* copyItem(const Item* v) { return v ? new Item(*v) : nullptr; }

// Nulls the pointer as well, so a later clear or release finds nothing to free a second time.
void freeItem(Item*& v)
{
    delete v;
    v = nullptr;
}

// Answers kFailure whatever the error handler answers.
Result unsupported(Area* a, const char* operation)
{
    raiseError(a, kGenUnsupported, 1000, "Operation not supported", operation);
    return kFailure;
}

void putText(Item* v, std::string_view s)
{
    if (v)
        *v = Item::text(s);
}

// A non-logical value counts as false, so a filter or FOR block that yields a number rejects the
// record.
bool isTrue(const Item& v) { return v.isLogical() && v.asLogical(); }

// Defaults to true, so a loop stops when the driver's eof does not answer.
bool areaEof(Area* a)
{
    bool eof = true;
    a->table->eof(a, &eof);
    return eof;
}

bool areaBof(Area* a)
{
    bool bof = true;
    a->table->bof(a, &bof);
    return bof;
}

bool holdsValue(const Item* v) { return v && !v->isNil(); }

// ---- unsupported operations: one entry per slot, named for the error ----

#define RT_DB_UNSUPPORTED(name, params, call)                                                                          \
    Result name##Unsupported params { return unsupported(call, #name); }

// Each line defines <name>Unsupported with that slot's parameters, raising the error with the name
// as operation; the driver-level stubs pass nullptr, so their error is launched directly.
RT_DB_UNSUPPORTED(goBottom, (Area * a), a)
RT_DB_UNSUPPORTED(go, (Area * a, int32_t), a)
RT_DB_UNSUPPORTED(goToId, (Area * a, Item*), a)
RT_DB_UNSUPPORTED(goTop, (Area * a), a)
RT_DB_UNSUPPORTED(seek, (Area * a, bool, Item*, bool), a)
RT_DB_UNSUPPORTED(skipRaw, (Area * a, int32_t), a)
RT_DB_UNSUPPORTED(append, (Area * a, bool), a)
RT_DB_UNSUPPORTED(deleterec, (Area * a), a)
RT_DB_UNSUPPORTED(deleted, (Area * a, bool*), a)
RT_DB_UNSUPPORTED(fieldDisplay, (Area * a, FieldInfo*), a)
RT_DB_UNSUPPORTED(getRec, (Area * a, uint8_t**), a)
RT_DB_UNSUPPORTED(getValue, (Area * a, uint16_t, Item*), a)
RT_DB_UNSUPPORTED(getVarLen, (Area * a, uint16_t, uint32_t*), a)
RT_DB_UNSUPPORTED(putRec, (Area * a, const uint8_t*), a)
RT_DB_UNSUPPORTED(putValue, (Area * a, uint16_t, Item*), a)
RT_DB_UNSUPPORTED(recall, (Area * a), a)
RT_DB_UNSUPPORTED(reccount, (Area * a, int32_t*), a)
#if KEL_RT_SLOTS == 100
RT_DB_UNSUPPORTED(recno, (Area * a, int32_t*), a)
RT_DB_UNSUPPORTED(recId, (Area * a, Item*), a)
#else
RT_DB_UNSUPPORTED(recno, (Area * a, Item*), a)
#endif
RT_DB_UNSUPPORTED(pack, (Area * a), a)
RT_DB_UNSUPPORTED(packRec, (Area * a, int32_t, bool*), a)
RT_DB_UNSUPPORTED(sort, (Area * a, SortInfo*), a)
RT_DB_UNSUPPORTED(zap, (Area * a), a)
RT_DB_UNSUPPORTED(orderListAdd, (Area * a, OrderInfo*), a)
RT_DB_UNSUPPORTED(orderListDelete, (Area * a, OrderInfo*), a)
RT_DB_UNSUPPORTED(orderListRebuild, (Area * a), a)
RT_DB_UNSUPPORTED(orderCreate, (Area * a, OrderCreateInfo*), a)
RT_DB_UNSUPPORTED(orderDestroy, (Area * a, OrderInfo*), a)
RT_DB_UNSUPPORTED(countScope, (Area * a, Item*, int32_t*), a)
RT_DB_UNSUPPORTED(skipScope, (Area * a, Item*, int32_t), a)
RT_DB_UNSUPPORTED(lock, (Area * a, LockInfo*), a)
RT_DB_UNSUPPORTED(unlock, (Area * a, UnlockRecord), a)
RT_DB_UNSUPPORTED(closeMemFile, (Area * a), a)
RT_DB_UNSUPPORTED(createMemFile, (Area * a, OpenInfo*), a)
RT_DB_UNSUPPORTED(getValueFile, (Area * a, uint16_t, const char*, uint16_t), a)
RT_DB_UNSUPPORTED(openMemFile, (Area * a, OpenInfo*), a)
RT_DB_UNSUPPORTED(putValueFile, (Area * a, uint16_t, const char*, uint16_t), a)
RT_DB_UNSUPPORTED(readDBHeader, (Area * a), a)
RT_DB_UNSUPPORTED(writeDBHeader, (Area * a), a)
RT_DB_UNSUPPORTED(drop, (Driver*, Item*, Item*), nullptr)
RT_DB_UNSUPPORTED(exists, (Driver*, Item*, Item*), nullptr)
#if KEL_RT_SLOTS == 100
RT_DB_UNSUPPORTED(rename, (Driver*, Item*, Item*, Item*), nullptr)
#endif
#undef RT_DB_UNSUPPORTED

// ---- position flags ----

Result bof(Area* a, bool* v)
{
    *v = a->bof;
    return kSuccess;
}
Result eof(Area* a, bool* v)
{
    *v = a->eof;
    return kSuccess;
}
Result found(Area* a, bool* v)
{
    *v = a->found;
    return kSuccess;
}

// A record passes when the filter accepts it and, under SET DELETED, it is not deleted.
bool recordPasses(Area* a)
{
    // A failing deleted method leaves del false, so the record is judged by the filter alone;
    // deleted is asked first, only under SET DELETED.
    if (setDeleted()) {
        bool del = false;
        if (a->table->deleted(a, &del) == kSuccess && del)
            return false;
    }
    if (a->filterBlock)
        return isTrue(evalInArea(a, *a->filterBlock));
    return true;
}

Result skipFilter(Area* a, int32_t dir)
{
    // With no filter and SET DELETED off, every record passes, so nothing moves.
    if (!a->filterBlock && !setDeleted())
        return kSuccess;
    int32_t step = dir < 0 ? -1 : 1;
    // Moves one raw record at a time in dir's direction until a record passes, EOF is reached, or
    // BOF when going backward.
    while (!areaEof(a) && !(step < 0 && areaBof(a)) && !recordPasses(a))
        if (Result r = a->table->skipRaw(a, step))
            return r;
    if (step < 0 && areaBof(a)) {
        // Nothing passes above: stand on the first passing record, marked BOF.
        if (Result r = a->table->goTop(a))
            return r;
        // Set after goTop, so the flag stands whatever goTop leaves in it.
        a->bof = true;
    }
    return kSuccess;
}

Result skip(Area* a, int32_t n)
{
    // A zero skip is passed to skipRaw as is, with no filtering.
    if (n == 0)
        return a->table->skipRaw(a, 0);
    int32_t step = n < 0 ? -1 : 1;
    // Each step is one raw move followed by a filter pass. Example: skip(a, 2) over records 1 to 4
    // with record 2 filtered out goes 1 to 3, then 3 to 4; a negative n counts down because step
    // is -1.
    for (int32_t i = 0; i != n; i += step) {
        if (Result r = a->table->skipRaw(a, step))
            return r;
        if (Result r = a->table->skipFilter(a, step))
            return r;
        // Stopping early still answers success; callers read bof and eof.
        if ((step > 0 && areaEof(a)) || (step < 0 && areaBof(a)))
            break;
    }
    return kSuccess;
}

// ---- fields ----

uint16_t fieldTypeFromLetter(char c)
{
    // Letters match in either case; 'F' exists only when KEL_RT_SLOTS is 100, and an unknown
    // letter gives kFieldNone, which createFields rejects.
    switch (std::toupper(static_cast<unsigned char>(c))) {
    case 'C': return kFieldString;
    case 'N': return kFieldNumeric;
    case 'L': return kFieldLogical;
    case 'D': return kFieldDate;
    case 'M': return kFieldMemo;
    case 'I': return kFieldInteger;
    case 'B': return kFieldDouble;
#if KEL_RT_SLOTS == 100
    case 'F': return kFieldFloat;
#endif
    default: return kFieldNone;
    }
}

const char* fieldTypeLetter(uint16_t t)
{
    switch (t) {
    case kFieldString: return "C";
    case kFieldNumeric: return "N";
    case kFieldLogical: return "L";
    case kFieldDate: return "D";
    case kFieldMemo: return "M";
    case kFieldInteger: return "I";
    case kFieldDouble: return "B";
#if KEL_RT_SLOTS == 100
    case kFieldFloat: return "F";
#endif
    // "U" for any type without a letter.
    default: return "U";
    }
}

Result setFieldExtent(Area* a, uint16_t n)
{
    // Drops every existing field and allocates at least one slot, so fields is non-null even for
    // an extent of 0.
    std::free(a->fields);
    a->fields = static_cast<Field*>(std::calloc(n ? n : 1, sizeof(Field)));
    a->fieldExtent = n;
    a->fieldCount = 0;
    return kSuccess;
}

Result addField(Area* a, FieldInfo* f)
{
    if (!f || !f->name || !*f->name)
        return kFailure;
    // Grows by 8 slots when full and zeroes the new ones.
    if (a->fieldCount >= a->fieldExtent) {
        uint16_t extent = static_cast<uint16_t>(a->fieldExtent + 8);
        auto* grown = static_cast<Field*>(std::realloc(a->fields, extent * sizeof(Field)));
        if (!grown)
            return kFailure;
        std::memset(grown + a->fieldExtent, 0, (extent - a->fieldExtent) * sizeof(Field));
        a->fields = grown;
        a->fieldExtent = extent;
    }
    Field& d = a->fields[a->fieldCount++];
    size_t n = 0;
    // The name is uppercased and cut at the first space or kNameSize - 1 characters. Example:
    // "cust name" becomes "CUST".
    for (const char* s = f->name; *s && *s != ' ' && n + 1 < kNameSize; ++s)
        d.name[n++] = static_cast<char>(std::toupper(static_cast<unsigned char>(*s)));
    d.name[n] = '\0';
    d.type = f->type;
    d.typeExtended = f->typeExtended;
    d.len = f->len;
    d.dec = f->dec;
    d.flags = f->flags;
    return kSuccess;
}

// A structure array: {{name, type letter, length, decimals}, ...}.
Result createFields(Area* a, Item* structure)
{
    if (!structure || !structure->isArray())
        return kFailure;
    const ItemArray& rows = structure->elements();
    // Sizes the list to the row count first, so addField need not grow it; both calls go through
    // the table, so driver overrides apply.
    if (Result r = a->table->setFieldExtent(a, static_cast<uint16_t>(rows.size())))
        return r;
    for (const Item& row : rows) {
        // A bad row fails midway; fields already added stay.
        if (!row.isArray() || row.len() < 4)
            return kFailure;
        const ItemArray& c = row.elements();
        std::string name = c[0].asText();
        std::string type = c[1].asText();
        // An empty type text becomes ' ', giving kFieldNone; length and decimals are cut to 16
        // bits.
        FieldInfo f{name.c_str(),
                    fieldTypeFromLetter(type.empty() ? ' ' : type[0]),
                    0,
                    static_cast<uint16_t>(c[2].asLong()),
                    static_cast<uint16_t>(c[3].asLong()),
                    0};
        if (f.type == kFieldNone)
            return kFailure;
        if (Result r = a->table->addField(a, &f))
            return r;
    }
    return kSuccess;
}

Result fieldCount(Area* a, uint16_t* n)
{
    *n = a->fieldCount;
    return kSuccess;
}

Result fieldInfo(Area* a, uint16_t index, uint16_t code, Item* v)
{
    // Field indexes run from 1.
    if (index == 0 || index > a->fieldCount || !v)
        return kFailure;
    const Field& f = a->fields[index - 1];
    switch (code) {
    case kFieldInfoName: *v = Item::text(f.name); return kSuccess;
    case kFieldInfoType: *v = Item::text(fieldTypeLetter(f.type)); return kSuccess;
    case kFieldInfoLen: *v = Item::integer(f.len); return kSuccess;
    case kFieldInfoDec: *v = Item::integer(f.dec); return kSuccess;
    default: return kFailure;
    }
}

Result fieldName(Area* a, uint16_t index, char* buffer)
{
    if (index == 0 || index > a->fieldCount)
        return kFailure;
    // Copies all kNameSize bytes, so buffer must hold them.
    std::memcpy(buffer, a->fields[index - 1].name, kNameSize);
    return kSuccess;
}

Result nothingToDo(Area*) { return kSuccess; }

// ---- the area as a whole ----

Result alias(Area* a, char* buffer)
{
    std::memcpy(buffer, a->aliasName, kNameSize);
    return kSuccess;
}

Result bindAndKeep(Area* a, OpenInfo* info)
{
    if (!info)
        return kFailure;
    // Only a non-empty alias is bound; when binding fails, the path is left as it was.
    if (info->alias && *info->alias)
        if (Result r = aliasBind(a, info->alias))
            return r;
    std::free(a->path);
    // The area owns its own copy of the path; release frees it.
    a->path = info->path ? strdup(info->path) : nullptr;
    return kSuccess;
}

Result open(Area* a, OpenInfo* info) { return bindAndKeep(a, info); }
Result create(Area* a, OpenInfo* info) { return bindAndKeep(a, info); }

// Takes the relations that lead to a out of their parents.
void unlinkFromParents(Area* a)
{
    // Stops as soon as parentCount reaches 0; link points at the pointer to the current relation,
    // so a match is unlinked in place.
    for (uint16_t n = 1; a->parentCount && n <= highestAreaNo(); ++n) {
        Area* p = areaAt(n);
        if (!p)
            continue;
        for (RelInfo** link = &p->relations; *link;) {
            RelInfo* r = *link;
            if (r->child != a) {
                link = &r->next;
                continue;
            }
            *link = r->next;
            --a->parentCount;
            freeItem(r->block);
            freeItem(r->text);
            delete r;
        }
    }
}

Result close(Area* a)
{
    // Clears filter, locate and this area's own relations before unlinking those that lead to it
    // and dropping the alias; storage stays for release.
    a->table->clearFilter(a);
    a->table->clearLocate(a);
    a->table->clearRel(a);
    unlinkFromParents(a);
    aliasUnbind(a);
    return kSuccess;
}

Result release(Area* a)
{
    // Frees what the area owns; the record itself is freed by areaDispose.
    std::free(a->fields);
    a->fields = nullptr;
    a->fieldCount = a->fieldExtent = 0;
    freeItem(a->valResult);
    freeItem(a->filterBlock);
    freeItem(a->filterText);
    freeScope(a->locate);
    a->locate = nullptr;
    freeOrderCond(a->orderCond);
    a->orderCond = nullptr;
    std::free(a->path);
    a->path = nullptr;
    return kSuccess;
}

Result structSize(Area*, uint16_t* size)
{
    *size = sizeof(Area);
    return kSuccess;
}

Result sysName(Area* a, char* buffer)
{
    Driver* d = a ? driverById(a->rddId) : nullptr;
    // Empty text when there is no area or no driver with that id.
    std::memcpy(buffer, d ? d->name : "", d ? kNameSize : 1);
    return kSuccess;
}

Result info(Area* a, uint16_t code, Item* v)
{
    if (!v)
        return kFailure;
    switch (code) {
    case kInfoIsDbf: *v = Item::logical(false); return kSuccess;
    case kInfoTableExt: *v = Item::text(""); return kSuccess;
    case kInfoFullPath: *v = Item::text(a->path ? a->path : ""); return kSuccess;
    case kInfoChildCount: {
        int n = 0;
        for (RelInfo* r = a->relations; r; r = r->next)
            ++n;
        *v = Item::integer(n);
        return kSuccess;
    }
    case kInfoBof: *v = Item::logical(a->bof); return kSuccess;
    case kInfoEof: *v = Item::logical(a->eof); return kSuccess;
    case kInfoFound: *v = Item::logical(a->found); return kSuccess;
    case kInfoDbFilter: return a->table->filterText(a, v);
    case kInfoFieldCount: *v = Item::integer(a->fieldCount); return kSuccess;
    case kInfoAlias: *v = Item::text(a->aliasName); return kSuccess;
    case kInfoRddName: {
        char name[kNameSize] = {};
        // Goes through the table, so a driver's sysName override applies.
        a->table->sysName(a, name);
        *v = Item::text(name);
        return kSuccess;
    }
    default: return kFailure;
    }
}

Result recInfo(Area* a, Item* recId, uint16_t code, Item* v)
{
    // Only the current record: a nil, non-numeric or zero recId is accepted, any other number
    // fails.
    if (!v || (recId && recId->isNumeric() && recId->asLong() != 0))
        return kFailure;  // current record only
    switch (code) {
    case kRecDeleted: {
        bool del = false;
        if (Result r = a->table->deleted(a, &del))
            return r;
        *v = Item::logical(del);
        return kSuccess;
    }
    case kRecNo: {
#if KEL_RT_SLOTS == 100
        int32_t n = 0;
        if (Result r = a->table->recno(a, &n))
            return r;
        *v = Item::longNum(n);
#else
        *v = Item::longNum(0);
        if (Result r = a->table->recno(a, v))
            return r;
#endif
        return kSuccess;
    }
    default: return kFailure;
    }
}

// ---- scopes: locate, dbEval, trans ----

bool whileHolds(Area* a, const ScopeInfo& s) { return !s.whileBlock || isTrue(evalInArea(a, *s.whileBlock)); }
// An absent block always holds.
bool forHolds(Area* a, const ScopeInfo& s) { return !s.forBlock || isTrue(evalInArea(a, *s.forBlock)); }

// Positions at the scope's start; answers the number of records to visit (-1 all).
Result scopeStart(Area* a, const ScopeInfo& s, int64_t& count)
{
    count = -1;
    // RECORD wins over the other clauses: one record, reached by go.
    if (holdsValue(s.record)) {
        count = 1;
        return a->table->go(a, static_cast<int32_t>(s.record->asLong()));
    }
    if (holdsValue(s.next))
        count = s.next->asLong() > 0 ? s.next->asLong() : 0;
    bool rest = holdsValue(s.rest) && s.rest->asLogical();
    // NEXT, REST or WHILE start from the current record; only a plain scope goes to the top first.
    if (count < 0 && !rest && !s.whileBlock)
        return a->table->goTop(a);
    return kSuccess;
}

template <typename Visit>
Result walkScope(Area* a, const ScopeInfo& s, Visit visit)
{
    int64_t count = 0;
    if (Result r = scopeStart(a, s, count))
        return r;
    // count counts records passed, matched or not. Example: NEXT 3 with FOR rejecting the second
    // visits the first and third, then stops without skipping again.
    while (count != 0 && !areaEof(a) && whileHolds(a, s)) {
        if (forHolds(a, s)) {
            bool stop = false;
            if (Result r = visit(stop))
                return r;
            if (stop)
                break;
        }
        if (count > 0 && --count == 0)
            break;
        // Goes through skip, so filter and SET DELETED apply between records.
        if (Result r = a->table->skip(a, 1))
            return r;
    }
    return kSuccess;
}

Result dbEval(Area* a, EvalInfo* e)
{
    if (!e || !e->block)
        return kFailure;
    // The block's value is discarded.
    return walkScope(a, e->scope, [&](bool&) {
        evalInArea(a, *e->block);
        return kSuccess;
    });
}

Result transRec(Area* a, TransInfo* t)
{
    if (!t || !t->dest)
        return kFailure;
    Area* dest = t->dest;
    // A failure after the append stops the copy, leaving the appended record partly filled.
    if (Result r = dest->table->append(dest, true))
        return r;
    // Each item copies a source field index of a into a dest field index of the destination area.
    for (uint16_t i = 0; i < t->itemCount; ++i) {
        Item v;
        if (Result r = a->table->getValue(a, t->items[i].source, &v))
            return r;
        if (Result r = dest->table->putValue(dest, t->items[i].dest, &v))
            return r;
    }
    return kSuccess;
}

Result trans(Area* a, TransInfo* t)
{
    if (!t)
        return kFailure;
    return walkScope(a, t->scope, [&](bool&) { return a->table->transRec(a, t); });
}

Result setLocate(Area* a, ScopeInfo* s)
{
    freeScope(a->locate);
    // Keeps a deep copy, so the caller keeps ownership of s; nullptr only clears.
    a->locate = s ? copyScope(*s) : nullptr;
    return kSuccess;
}

Result clearLocate(Area* a) { return setLocate(a, nullptr); }

#if KEL_RT_SLOTS == 100
Result locate(Area* a, bool continuing) { return baseLocate(a, continuing); }
#endif

// ---- filters ----

Result setFilter(Area* a, FilterInfo* f)
{
    freeItem(a->filterBlock);
    freeItem(a->filterText);
    if (f) {
        // Deep copies: the caller keeps its own block and text.
        a->filterBlock = copyItem(f->block);
        a->filterText = copyItem(f->text);
    }
    return kSuccess;
}

Result clearFilter(Area* a) { return setFilter(a, nullptr); }

Result filterText(Area* a, Item* v)
{
    putText(v, a->filterText ? a->filterText->asText() : "");
    return kSuccess;
}

// ---- relations ----

RelInfo* relationAt(Area* a, uint16_t relNo)
{
    RelInfo* r = a->relations;
    for (uint16_t i = 1; r && i < relNo; ++i)
        r = r->next;
    return relNo ? r : nullptr;
}

Result setRel(Area* a, RelInfo* info)
{
    if (!info || !info->child)
        return kFailure;
    // Deep-copies block and text and appends at the end, so earlier relation numbers keep their
    // meaning.
    auto* r = new RelInfo(*info);
    r->block = copyItem(info->block);
    r->text = copyItem(info->text);
    r->parent = a;
    r->next = nullptr;
    RelInfo** link = &a->relations;
    while (*link)
        link = &(*link)->next;
    *link = r;
    ++r->child->parentCount;
    // The child is positioned at once; the relation stays linked even when that fails.
    return r->child->table->childStart(r->child, r);
}

// The child's childEnd may place it, running the relation's block, which may close either
// area: the parent's close takes all its relations, the child's close this one.
Result clearRel(Area* a)
{
    const uint16_t n = a->areaNo;
    while (RelInfo* r = a->relations) {
        r->child->table->childEnd(r->child, r);
        // The parent was closed and freed in childEnd, so nothing more may touch it.
        if (areaAt(n) != a)
            return kFailure;
        // The child's close took this relation off the list; start again from the new head.
        if (a->relations != r)
            continue;
        a->relations = r->next;
        if (r->child->parentCount)
            --r->child->parentCount;
        freeItem(r->block);
        freeItem(r->text);
        delete r;
    }
    return kSuccess;
}

Result relArea(Area* a, uint16_t relNo, uint16_t* areaNo)
{
    RelInfo* r = relationAt(a, relNo);
    *areaNo = r ? r->child->areaNo : 0;
    return kSuccess;
}

Result relText(Area* a, uint16_t relNo, Item* v)
{
    RelInfo* r = relationAt(a, relNo);
    putText(v, r && r->text ? r->text->asText() : "");
    return kSuccess;
}

// Positions the child (a) for the parent's current record: a seek on the child's
// controlling order, else a go to the record number the relation gives.
Result relEval(Area* a, RelInfo* rel)
{
    Area* parent = rel->parent;
    // A parent at EOF sends the child to its last record and one past it, so the child is at EOF
    // as well.
    if (parent && areaEof(parent)) {
        if (Result r = a->table->goBottom(a))
            return r;
        return a->table->skip(a, 1);
    }
    if (!rel->block)
        return kFailure;
    // The block may close either area, and the parent's close takes the relation with it.
    const uint16_t childNo = a->areaNo;
    const Item block = *rel->block;
    Item key = parent ? evalInArea(parent, block) : block.eval();
    if (areaAt(childNo) != a)
        return kFailure;
    Item number;
    OrderInfo oi{nullptr, nullptr, &number, nullptr};
    // A controlling order number above 0 means the key is sought; otherwise the key is read as a
    // record number. The base orderInfo answers 0, so go is used.
    a->table->orderInfo(a, kOrdNumber, &oi);
    if (number.asLong() > 0)
        return a->table->seek(a, false, &key, false);
    return a->table->go(a, static_cast<int32_t>(key.asLong()));
}

Result childSync(Area* a, RelInfo* rel)
{
    // Positions this child, then its own children, so chains of relations follow in turn.
    if (Result r = a->table->relEval(a, rel))
        return r;
    return a->table->syncChildren(a);
}

Result childStart(Area* a, RelInfo* rel) { return a->table->childSync(a, rel); }
Result childEnd(Area*, RelInfo*) { return kSuccess; }

Result syncChildren(Area* a)
{
    // Stops at the first child that fails.
    for (RelInfo* r = a->relations; r; r = r->next)
        if (Result res = r->child->table->childSync(r->child, r))
            return res;
    return kSuccess;
}

// ---- orders: an area without orders ----

Result orderListFocus(Area*, OrderInfo* oi)
{
    putText(oi ? oi->result : nullptr, "");
    return kSuccess;
}

Result orderCondition(Area* a, OrderCondInfo* c)
{
    // Takes ownership of c and frees the previous condition unless it is the same pointer; release
    // frees the one kept.
    if (a->orderCond != c)
        freeOrderCond(a->orderCond);
    a->orderCond = c;
    return kSuccess;
}

Result orderInfo(Area* a, uint16_t code, OrderInfo* oi)
{
    // Without a result item there is nothing to fill, which still counts as success.
    if (!oi || !oi->result)
        return kSuccess;
    switch (code) {
    case kOrdCondition:
    case kOrdExpression:
    case kOrdName:
    case kOrdBagName:
    case kOrdBagExt:
    case kOrdFullPath: *oi->result = Item::text(""); break;
    case kOrdNumber:
    case kOrdOrderCount: *oi->result = Item::integer(0); break;
    case kOrdIsCond:
    case kOrdIsDesc:
    case kOrdUnique: *oi->result = Item::logical(false); break;
    case kOrdPosition:
    // Without orders, position and key number equal the record number.
    case kOrdKeyNoRaw: {
        Item n;
        recInfo(a, nullptr, kRecNo, &n);
        *oi->result = n;
        break;
    }
    case kOrdKeyCount:
    case kOrdKeyCountRaw: {
        int32_t n = 0;
        // The base reccount is unsupported: it raises its error and n stays 0.
        a->table->reccount(a, &n);
        *oi->result = Item::longNum(n);
        break;
    }
    // An unknown code leaves the result untouched and still answers success.
    default: break;
    }
    return kSuccess;
}

Result clearScope(Area*) { return kSuccess; }
Result scopeInfo(Area*, uint16_t, Item* v)
{
    if (v)
        *v = Item();
    return kSuccess;
}
Result setScope(Area*, ScopeValue*) { return kSuccess; }

// ---- expressions, errors, locks ----

Result compile(Area* a, const char* text)
{
    auto c = expr::compile(text ? text : "");
    if (!c)
        return kFailure;
    // The caller takes the compiled expression out of the result value and owns it.
    if (!a->valResult)
        a->valResult = new Item();
    *a->valResult = expr::wrap(std::move(c));
    return kSuccess;
}

Result error(Area* a, ErrorObject* e)
{
    char name[kNameSize] = {};
    a->table->sysName(a, name);
    // The driver's name replaces any subsystem the caller set.
    e->subsystem = name;
    return launch(*e);
}

Result evalBlock(Area* a, Item* block)
{
    if (!block)
        return kFailure;
    // Goes through evalInArea, so the value lands in valResult while the area lives.
    evalInArea(a, *block);
    return kSuccess;
}

Result rawlock(Area*, uint16_t, int32_t) { return kSuccess; }

Result driverNothing(Driver*) { return kSuccess; }

#if KEL_RT_SLOTS == 100
Result rddInfo(Driver*, uint16_t, uint32_t, Item*) { return kFailure; }
#endif

Result whoCares(Area*, void*) { return kSuccess; }

MethodTable makeBase()
{
    // Zero-initialized, so any slot not set below stays null; inherit copies those nulls, while
    // null slots of a driver's own table never erase an inherited method.
    MethodTable t{};
    t.bof = bof;
    t.eof = eof;
    t.found = found;
    t.goBottom = goBottomUnsupported;
    t.go = goUnsupported;
    t.goToId = goToIdUnsupported;
    t.goTop = goTopUnsupported;
    t.seek = seekUnsupported;
    t.skip = skip;
    t.skipFilter = skipFilter;
    t.skipRaw = skipRawUnsupported;
    t.addField = addField;
    t.append = appendUnsupported;
    t.createFields = createFields;
    t.deleterec = deleterecUnsupported;
    t.deleted = deletedUnsupported;
    t.fieldCount = fieldCount;
    t.fieldDisplay = fieldDisplayUnsupported;
    t.fieldInfo = fieldInfo;
    t.fieldName = fieldName;
    t.flush = nothingToDo;
    t.getRec = getRecUnsupported;
    t.getValue = getValueUnsupported;
    t.getVarLen = getVarLenUnsupported;
    t.goCold = nothingToDo;
    t.goHot = nothingToDo;
    t.putRec = putRecUnsupported;
    t.putValue = putValueUnsupported;
    t.recall = recallUnsupported;
    t.reccount = reccountUnsupported;
    t.recInfo = recInfo;
    t.recno = recnoUnsupported;
#if KEL_RT_SLOTS == 100
    t.recId = recIdUnsupported;
#endif
    t.setFieldExtent = setFieldExtent;
    t.alias = alias;
    t.close = close;
    t.create = create;
    t.info = info;
    t.newarea = nothingToDo;
    t.open = open;
    t.release = release;
    t.structSize = structSize;
    t.sysName = sysName;
    t.dbEval = dbEval;
    t.pack = packUnsupported;
    t.packRec = packRecUnsupported;
    t.sort = sortUnsupported;
    t.trans = trans;
    t.transRec = transRec;
    t.zap = zapUnsupported;
    t.childEnd = childEnd;
    t.childStart = childStart;
    t.childSync = childSync;
    t.syncChildren = syncChildren;
    t.clearRel = clearRel;
    t.forceRel = nothingToDo;
    t.relArea = relArea;
    t.relEval = relEval;
    t.relText = relText;
    t.setRel = setRel;
    t.orderListAdd = orderListAddUnsupported;
    t.orderListClear = nothingToDo;
    t.orderListDelete = orderListDeleteUnsupported;
    t.orderListFocus = orderListFocus;
    t.orderListRebuild = orderListRebuildUnsupported;
    t.orderCondition = orderCondition;
    t.orderCreate = orderCreateUnsupported;
    t.orderDestroy = orderDestroyUnsupported;
    t.orderInfo = orderInfo;
    t.clearFilter = clearFilter;
    t.clearLocate = clearLocate;
    t.clearScope = clearScope;
    t.countScope = countScopeUnsupported;
    t.filterText = filterText;
    t.scopeInfo = scopeInfo;
    t.setFilter = setFilter;
    t.setLocate = setLocate;
    t.setScope = setScope;
    t.skipScope = skipScopeUnsupported;
#if KEL_RT_SLOTS == 100
    t.locate = locate;
#endif
    t.compile = compile;
    t.error = error;
    t.evalBlock = evalBlock;
    t.rawlock = rawlock;
    t.lock = lockUnsupported;
    t.unlock = unlockUnsupported;
    t.closeMemFile = closeMemFileUnsupported;
    t.createMemFile = createMemFileUnsupported;
    t.getValueFile = getValueFileUnsupported;
    t.openMemFile = openMemFileUnsupported;
    t.putValueFile = putValueFileUnsupported;
    t.readDBHeader = readDBHeaderUnsupported;
    t.writeDBHeader = writeDBHeaderUnsupported;
    t.init = driverNothing;
#if KEL_RT_SLOTS == 100
    t.exit = driverNothing;
    t.rename = renameUnsupported;
    t.rddInfo = rddInfo;
#endif
    t.drop = dropUnsupported;
    t.exists = existsUnsupported;
    t.whoCares = whoCares;
    return t;
}

}  // namespace

const MethodTable& baseTable()
{
    // Built once, on first use, and shared by every driver that inherits from it.
    static const MethodTable t = makeBase();
    return t;
}

// The block may close the area, its own filter or relation with it: it runs from a copy,
// and a closed area keeps no result.
Item evalInArea(Area* a, const Item& block)
{
    const uint16_t n = a->areaNo;
    const Item held = block;
    // The area is selected while the block runs, so its field references resolve against a, then
    // the previous selection is restored.
    uint16_t saved = currentAreaNo();
    selectArea(n);
    Item v = held.eval();
    selectArea(saved);
    // The block closed the area: a is freed, so the value is returned without storing it.
    if (areaAt(n) != a)
        return v;
    if (!a->valResult)
        a->valResult = new Item();
    *a->valResult = v;
    return v;
}

Result baseLocate(Area* a, bool continuing)
{
    // found is cleared first, so a missing locate scope answers success with nothing found.
    a->found = false;
    if (!a->locate)
        return kSuccess;
    // Works on a copy, so continuing never changes the stored scope.
    ScopeInfo s = *a->locate;
    Item rest = Item::logical(true);
    if (continuing) {
        // CONTINUE searches on from the next record, with the FOR condition only.
        if (Result r = a->table->skip(a, 1))
            return r;
        s.whileBlock = nullptr;
        s.next = s.record = nullptr;
        // REST keeps scopeStart from going to the top.
        s.rest = &rest;
    }
    return walkScope(a, s, [&](bool& stop) {
        // Stops at the first record that passes FOR and marks it found.
        a->found = stop = true;
        return kSuccess;
    });
}

ScopeInfo* copyScope(const ScopeInfo& s)
{
    // Copies the record, then gives it its own copy of every item; null stays null.
    auto* c = new ScopeInfo(s);
    c->forBlock = copyItem(s.forBlock);
    c->forText = copyItem(s.forText);
    c->whileBlock = copyItem(s.whileBlock);
    c->whileText = copyItem(s.whileText);
    c->next = copyItem(s.next);
    c->record = copyItem(s.record);
    c->rest = copyItem(s.rest);
    return c;
}

void freeScope(ScopeInfo* s)
{
    // nullptr is ignored; every item the scope holds is freed along with it.
    if (!s)
        return;
    for (Item** p : {&s->forBlock, &s->forText, &s->whileBlock, &s->whileText, &s->next, &s->record, &s->rest})
        freeItem(*p);
    delete s;
}

void freeOrderCond(OrderCondInfo* c)
{
    // nullptr is ignored, as in freeScope.
    if (!c)
        return;
    for (Item** p : {&c->forText, &c->forBlock, &c->whileBlock, &c->evalBlock, &c->startRecord, &c->record})
        freeItem(*p);
    delete c;
}

}  // namespace rt::db
