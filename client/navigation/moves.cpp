#include "client/navigation/moves.h"

#include "client/area/area_alive.h"
#include "client/cache/record_cache.h"
#include "client/drivers/client_area.h"
#include "client/drivers/method_entry.h"
#include "client/errors/raise.h"
#include "client/exchange/exec_cmd.h"
#include "client/filters/compare_values.h"
#include "client/orders/key_values.h"
#include "client/orders/order_create.h"
#include "client/records/record_codec.h"
#include "client/records/record_numbers.h"
#include "client/session/disconnect.h"
#include "client/session/session_state.h"
#include "platform/runtime/set.h"
#include "wire/byte_order.h"
#include "wire/codes.h"
#include "wire/error_keys.h"
#include "wire/frame.h"

#include <cmath>
#include <optional>

namespace kel {

using rt::db::Area;
using rt::db::Result;

namespace {

constexpr uint16_t kSkipPayload = 6;
constexpr uint16_t kGoToPayload = 4;
constexpr uint16_t kSoftSeek = 0x0001;
constexpr uint16_t kSeekLast = 0x0002;

uint8_t* Payload() { return Session().comm.sendBuf.get() + kHeaderSize; }

// The server's SET DELETED mode follows the runtime's before a move.
void CheckDeletedMode()
{
    auto& st = Session();
    const uint16_t mode = rt::setDeleted() ? 1 : 0;
    if (mode != st.serverDeletedMode)
        SetDeletedMode(mode);
}

bool ForwardOnly(const ClientArea* c) { return c->areaFlags & kAreaFlagForwardOnly; }

Result ForwardOnlyError(ClientArea* c)
{
    return RaiseClientError(c, ErrorKind::KEL, SubCode::InvalidForwardonlyWorkareaOperation, 0, 0);
}

void SetKeyNo(ClientArea* c, int32_t k, bool raw)
{
    c->keyNoCache = k;
    c->areaState = (c->areaState | kAreaStateKeyNoValid) & ~kAreaStateKeyNoRaw;
    if (raw)
        c->areaState |= kAreaStateKeyNoRaw;
}

void SetKeyCount(ClientArea* c, int32_t n, bool raw)
{
    c->keyCountCache = n;
    c->areaState = (c->areaState | kAreaStateKeyCountValid) & ~kAreaStateKeyCountRaw;
    if (raw)
        c->areaState |= kAreaStateKeyCountRaw;
}

bool ClientFilter(const ClientArea* c)
{
    return (c->areaFlags & kAreaFlagFilter) && !(c->areaFlags & kAreaFlagServerFilter);
}

// The key number the area remembers for the records the application sees.
bool SeenKeyNoKnown(const ClientArea* c)
{
    return (c->areaState & kAreaStateKeyNoValid) && !(c->areaState & kAreaStateKeyNoRaw) && c->keyNoCache != 0;
}

// The key number a raw skip of n leaves: none (0) at the end of data, without an order in
// focus, under a client filter (its walk passes records the filter hides: skipFilter
// counts the ones it shows), for a raw number under a filter (which counts the hidden
// records the skip passed) or from no number; else 1 at BOF, or n on. A skip forgets
// nothing: the number's validity stays.
void MoveKeyNo(Area* a, int32_t n)
{
    ClientArea* c = AsClient(a);
    const bool rawFiltered = (c->areaState & kAreaStateKeyNoRaw) && (c->areaFlags & kAreaFlagFilter);
    if (c->focusOrder == -1 || ClientFilter(c) || rawFiltered || a->eof || c->keyNoCache == 0)
        c->keyNoCache = 0;
    else if (a->bof)
        SetKeyNo(c, 1, false);
    else
        c->keyNoCache = RecNoAdd(c->keyNoCache, n);
}

// Nothing forgot the remembered key positions (InvalidateKeyCaches) since the key number
// was taken: the raw steps of a skip only move it.
bool KeyNoKept(const ClientArea* c) { return c->areaState & kAreaStateKeyNoValid; }

enum class Test {
    Accepted,
    Rejected,
    NoValue,
    AreaClosed  // the block closed the area: nothing of it is touched again
};

// The filter block runs with its area selected, whichever area the application has.
Test FilterTest(Area* a)
{
    if (!a->filterBlock)
        return Test::Accepted;
    const AreaWatch watch = WatchArea(AsClient(a));
    const Result r = a->table->evalBlock(a, a->filterBlock);
    if (!AreaAlive(watch))
        return Test::AreaClosed;
    if (r || !a->valResult)
        return Test::NoValue;
    const rt::Item v = *a->valResult;
    if (v.isNil())
        return Test::NoValue;
    return v.asLogical() ? Test::Accepted : Test::Rejected;
}

// Under a client filter, from the current record in direction d (1 or -1) to the first
// record the filter accepts, or to the end of data that way (EOF; going back, BOF too).
// Nothing when the walk ended so; else what the move answers at once: the failed skip's
// result, or 0 when the filter gave no value.
std::optional<Result> WalkToShown(Area* a, int32_t d)
{
    while (!a->eof && (d > 0 || !a->bof)) {
        const Test t = FilterTest(a);
        if (t == Test::AreaClosed)
            return rt::db::kFailure;
        if (t == Test::NoValue)
            return rt::db::kSuccess;
        if (t == Test::Accepted)
            return std::nullopt;
        if (Result r = a->table->skipRaw(a, d))
            return r;
    }
    return std::nullopt;
}

void SyncChildren(Area* a)
{
    if (a->relations)
        a->table->syncChildren(a);
}

// Leaves the move whose payload is in sendBuf for goCold, which sends it with the
// record's changes; the cache's current record then becomes the area's record.
// An area without a table on the server has no record to move to.
Result FlushAndMove(Area* a, uint16_t code, uint16_t payloadLength, uint16_t flags = 0)
{
    ClientArea* c = AsClient(a);
    if (!c->cacheSlots)
        return rt::db::kFailure;
    PutRequestArgs(flags, 0, 0, 0);
    Session().pendingMove = {code, payloadLength};
    if (Result r = a->table->goCold(a))
        return r;
    DecodeRecord(c);
    return rt::db::kSuccess;
}

// A seek key the focus order takes: any number for a numeric order, else a value of the
// key's own kind.
bool SeekKeyFits(const OrderEntry& o, const rt::Item& key)
{
    const uint16_t t = keyvalue::ItemColumnType(key);
    if (o.keyType == kColInt || o.keyType == kColDouble)
        return (t & kColInt) != 0;
    return t == o.keyType;
}

// The payload of a seek: the key as the focus order's WireValue; 0 for a key the
// encoding does not take.
size_t EncodeSeekKey(ClientArea* c, const OrderEntry& o, const rt::Item& key)
{
    return keyvalue::EncodeWireValue(c, {Payload(), Session().comm.commCapacity - kHeaderSize}, key,
                                     {o.keyType, o.keyLength, o.keyDecimals});
}

// The current record's key in the order: the order's key evaluated by the client when
// the records carry no column of it (a client key column is filled only on the way to
// the server), else the key column's value.
bool CurrentKey(Area* a, OrderEntry& o, rt::Item& v)
{
    ClientArea* c = AsClient(a);
    if ((o.flags & kOrderKeyColumn) || o.keyColumn == kNoKeyColumn) {
        const rt::Item* compiled = CompiledKey(c, o);
        if (!compiled || EvalInArea(c, compiled) || !a->valResult)
            return false;
        v = *a->valResult;
        return true;
    }
    return a->table->getValue(a, uint16_t(o.keyColumn + 1), &v) == 0;
}

// The current record's key in the focus order equals the searched key.
bool KeyMatches(Area* a, OrderEntry& o, const rt::Item& key)
{
    rt::Item v;
    if (!CurrentKey(a, o, v))
        return false;
    return CompareValues(v, key, o.keyDecimals == 10000 ? 0 : o.keyDecimals) == 0;
}

// The end-of-data position, whatever the client filter would say.
Result MoveToEnd(Area* a)
{
    ClientArea* c = AsClient(a);
    c->areaFlags &= ~kAreaFlagFilter;
    Result r = a->table->goBottom(a);
    if (r == 0)
        r = a->table->skipRaw(a, 1);
    c->areaFlags |= kAreaFlagFilter;
    return r;
}

// A seek whose record a client filter rejects goes on to the next accepted record.
Result SeekFiltered(Area* a, bool soft, const rt::Item& key, bool last)
{
    ClientArea* c = AsClient(a);
    if (const auto done = WalkToShown(a, last ? -1 : 1))
        return *done;
    // At the end that way (a seek for the last key found none to look back from).
    if (a->eof || (last && a->bof)) {
        a->found = false;
        return a->eof ? rt::db::kSuccess : MoveToEnd(a);
    }
    const AreaWatch watch = WatchArea(c);
    if (a->found && !KeyMatches(a, c->orders[c->focusOrder], key)) {
        if (!AreaAlive(watch))  // the order's key closed it
            return rt::db::kFailure;
        a->found = false;
        if (!soft)
            return MoveToEnd(a);
    }
    return rt::db::kSuccess;
}

}  // namespace

Result GoTop(Area* a)
{
    ClientArea* c = AsClient(a);
    CheckDeletedMode();
    if (Result r = FlushAndMove(a, REQ_GO_TOP, 0))
        return r;
    c->relPending = 0;
    // The children follow the landing record before a filter reads them; each skip of the
    // filter's walk moves them again.
    SyncChildren(a);
    if (ClientFilter(c)) {
        if (const auto done = WalkToShown(a, 1))
            return *done;
        if (a->eof)
            a->bof = true;
    }
    // Natural order numbers its positions by record unless a filter hides records.
    if (!a->eof && (c->focusOrder != -1 || (c->areaFlags & kAreaFlagFilter)))
        SetKeyNo(c, 1, false);
    return rt::db::kSuccess;
}

Result GoBottom(Area* a)
{
    ClientArea* c = AsClient(a);
    CheckDeletedMode();
    if (ForwardOnly(c))
        return ForwardOnlyError(c);
    if (Result r = FlushAndMove(a, REQ_GO_BOTTOM, 0))
        return r;
    c->relPending = 0;
    SyncChildren(a);
    if (ClientFilter(c)) {
        if (const auto done = WalkToShown(a, -1))
            return *done;
        // Nothing accepted: the end-of-data position, BOF and EOF both set.
        if (a->bof) {
            if (Result r = MoveToEnd(a))
                return r;
            a->bof = a->eof = true;
        }
    }
    return rt::db::kSuccess;
}

Result Go(Area* a, int32_t recNo)
{
    ClientArea* c = AsClient(a);
    if (ForwardOnly(c))
        return ForwardOnlyError(c);
    if (c->appendPending && int64_t(recNo) == int64_t(c->lastRecNo) + 1)
        return rt::db::kSuccess;
    PutU32(Payload(), uint32_t(recNo));
    if (Result r = FlushAndMove(a, REQ_GO_TO, kGoToPayload))
        return r;
    c->relPending = 0;
    SyncChildren(a);
    return rt::db::kSuccess;
}

Result GoToId(Area* a, rt::Item* id)
{
    ClientArea* c = AsClient(a);
    if (ForwardOnly(c))
        return ForwardOnlyError(c);
    if (id->type() == rt::Type::Integer || id->type() == rt::Type::Long)
        return a->table->go(a, RecNoOf(id->asLong()));
    if (id->type() == rt::Type::Double)
        return a->table->go(a, RecNoOf(std::round(id->asDouble())));
    if (Result r = a->table->goCold(a))
        return r;
    return RaiseClientError(c, ErrorKind::KEL, SubCode::InvalidDatatype, TextKey::DbGoTo,
                            TextKey::RecordNumberShouldBeNumeric);
}

Result Skip(Area* a, int32_t n)
{
    if (AsClient(a)->areaFlags & kAreaFlagFilter)
        return a->table->skipFilter(a, n);
    CheckDeletedMode();
    return a->table->skipRaw(a, n);
}

Result SkipRaw(Area* a, int32_t n)
{
    ClientArea* c = AsClient(a);
    if (n < 1 && ForwardOnly(c))
        return ForwardOnlyError(c);
    if (!ResolvePendingRelation(a))
        return rt::db::kFailure;
    uint8_t* p = Payload();
    PutU32(p, uint32_t(n));
    PutU16(p + 4, 0);
    if (Result r = FlushAndMove(a, REQ_SKIP, kSkipPayload))
        return r;
    MoveKeyNo(a, n);
    SyncChildren(a);
    return rt::db::kSuccess;
}

Result SkipFilter(Area* a, int32_t n)
{
    ClientArea* c = AsClient(a);
    CheckDeletedMode();
    if (n < 1 && ForwardOnly(c))
        return ForwardOnlyError(c);
    if (!ResolvePendingRelation(a))
        return rt::db::kFailure;
    if (!ClientFilter(c))
        return a->table->skipRaw(a, n);
    // The key number counts the records the filter shows: it moves by the accepted ones,
    // whether the read-ahead or the server served the steps.
    const bool counted = SeenKeyNoKnown(c);
    const int32_t from = c->keyNoCache;
    int32_t moved = 0;
    if (n == 0) {
        const bool bof = a->bof, eof = a->eof;
        if (Result r = a->table->skipRaw(a, 0))
            return r;
        a->bof = bof;
        a->eof = eof;
    } else {
        const int32_t d = n > 0 ? 1 : -1;
        int64_t remaining = std::llabs(int64_t(n));
        while (remaining > 0) {
            if (Result r = a->table->skipRaw(a, d))
                return r;
            if (a->eof || a->bof)
                break;
            const Test t = FilterTest(a);
            if (t == Test::AreaClosed)
                return rt::db::kFailure;
            if (t == Test::NoValue)
                return rt::db::kSuccess;
            if (t == Test::Accepted) {
                --remaining;
                moved += d;
            }
        }
    }
    if (a->bof) {
        if (const auto done = WalkToShown(a, 1))
            return *done;
        a->bof = true;
    }
    // A skip 0 keeps the BOF it found, which may come from another order: only a walk that
    // reached the top itself knows it stands on the first key.
    if (!a->eof && a->bof && n != 0)
        SetKeyNo(c, 1, false);
    else if (!a->eof && counted && KeyNoKept(c))
        SetKeyNo(c, RecNoAdd(from, moved), false);
    SyncChildren(a);
    return rt::db::kSuccess;
}

Result Seek(Area* a, bool soft, rt::Item* key, bool last)
{
    ClientArea* c = AsClient(a);
    a->found = false;  // a seek that fails on the way finds nothing
    CheckDeletedMode();
    if (ForwardOnly(c))
        return ForwardOnlyError(c);
    if (c->focusOrder == -1)
        return RaiseClientError(c, ErrorKind::KEL, SubCode::NoActiveIndex, TextKey::DbSeek, 0);
    const OrderEntry& o = c->orders[c->focusOrder];
    const size_t length = SeekKeyFits(o, *key) ? EncodeSeekKey(c, o, *key) : 0;
    if (length == 0)
        return RaiseClientError(c, ErrorKind::KEL, SubCode::InvalidDatatype, TextKey::DbSeek, TextKey::SeekExpression);
    if (key->isString() && key->len() == 0) {
        if (Result r = a->table->goTop(a))
            return r;
        a->found = !a->eof;
    } else {
        const uint16_t flags = uint16_t((soft ? kSoftSeek : 0) | (last ? kSeekLast : 0));
        if (Result r = FlushAndMove(a, REQ_SEEK, uint16_t(length), flags))
            return r;
    }
    c->relPending = 0;
    SyncChildren(a);
    if (ClientFilter(c))
        return SeekFiltered(a, soft, *key, last);
    return rt::db::kSuccess;
}

namespace {

// Under a client filter: the k-th record the filter shows, walked from the top with the
// read-ahead cache; the end of data when there are fewer.
int32_t KeyGoToSeen(Area* a, int32_t k)
{
    ClientArea* c = AsClient(a);
    if (a->table->goTop(a))
        return 0;
    for (int32_t i = 1; i < k && !a->eof; ++i)
        if (a->table->skipFilter(a, 1))
            return 0;
    if (a->eof)
        return 0;
    SetKeyNo(c, k, false);
    return 1;
}

}  // namespace

int32_t KeyGoTo(Area* a, int32_t keyNo)
{
    ClientArea* c = AsClient(a);
    CheckDeletedMode();
    if (ForwardOnly(c))
        return ForwardOnlyError(c);
    if (ClientFilter(c) && keyNo > 0)
        return KeyGoToSeen(a, keyNo);
    const int32_t before = c->recNo;
    PutU32(Payload(), uint32_t(keyNo));
    PutRequestArgs(0, 0, 0, 0);
    Session().pendingMove = {REQ_KEY_GO_TO, kGoToPayload};
    if (a->table->goCold(a))
        return 0;
    DecodeRecord(c);
    c->relPending = 0;
    // Under the server's filter the number counts what the filter shows: it is not raw.
    if (c->recNo != before && !a->eof)
        SetKeyNo(c, keyNo, !(c->areaFlags & kAreaFlagFilter));
    SyncChildren(a);
    return a->eof ? 0 : 1;
}

int32_t RecordGoTo(Area* a, int32_t recNo)
{
    if (a->table->go(a, recNo) || a->eof)
        return 0;
    if (!(rt::setDeleted() && AsClient(a)->deleted))
        return 1;
    a->table->go(a, 0);  // a hidden record holds no position: the end of data
    return 0;
}

namespace {

// The key-position request of the order at `order`: 0 with the answer's number in `n`,
// else the failed exchange's result.
uint16_t AskKeyPosition(ClientArea* c, uint16_t code, uint16_t order, uint16_t raw, bool withCursor, int32_t& n)
{
    PutRequestArgs(0, order, raw, 0);
    const uint16_t cursor = c->cacheCount ? c->cacheCursor : uint16_t(c->savedCursor < 0 ? 0 : c->savedCursor);
    PutU16(Payload(), withCursor ? cursor : 0);
    const Exchanged e = Exchange(code, int16_t(c->area.areaNo - 1), kHeaderSize + 2);
    if (e.result)
        return e.result;
    return AnswerI32(c, e, kHeaderSize, 0, n);
}

// A remembered number serves the order in focus; under a filter only when it was taken
// with the filter or without it as asked.
bool Remembered(const ClientArea* c, uint16_t order, uint16_t raw, uint32_t valid, uint32_t rawBit)
{
    return order == uint16_t(c->focusOrder) && (c->areaState & valid) &&
           (!(c->areaFlags & kAreaFlagFilter) || bool(c->areaState & rawBit) == (raw != 0));
}

// The server counts the records its own filter, SET DELETED and the scopes hide; under a
// client filter the client walks the order in focus (or natural order) itself.
bool WalksForKeys(const ClientArea* c, uint16_t order, uint16_t raw)
{
    return ClientFilter(c) && raw == 0 && order == uint16_t(c->focusOrder) && !ForwardOnly(c);
}

// Walks the records the client filter shows from the top with the read-ahead cache and
// comes back: their count, and the key number of the record the area stood on (0 when
// the filter hides it). Both are remembered; 0, or the failed step's result.
Result WalkSeenKeys(Area* a)
{
    ClientArea* c = AsClient(a);
    if (c->areaFlags & kAreaFlagHot)
        if (Result r = a->table->goCold(a))
            return r;
    const int32_t home = c->recNo;
    const bool bof = a->bof, eof = a->eof, found = a->found;
    if (Result r = a->table->goTop(a))
        return r;
    int32_t count = 0, keyNo = 0;
    while (!a->eof) {
        count = RecNoAdd(count, 1);
        if (!eof && c->recNo == home)
            keyNo = count;
        if (Result r = a->table->skipFilter(a, 1))
            return r;
    }
    if (Result r = a->table->go(a, eof ? 0 : home))
        return r;
    a->bof = bof;
    a->eof = eof;
    a->found = found;
    SetKeyNo(c, keyNo, false);
    SetKeyCount(c, count, false);
    return rt::db::kSuccess;
}

}  // namespace

int32_t KeyNo(Area* a, uint16_t order, uint16_t raw)
{
    ClientArea* c = AsClient(a);
    CheckDeletedMode();  // a new mode forgets the remembered numbers
    if (c->keyNoCache != 0 && Remembered(c, order, raw, kAreaStateKeyNoValid, kAreaStateKeyNoRaw))
        return c->keyNoCache;
    if (a->eof)
        return 0;
    if (WalksForKeys(c, order, raw))
        return WalkSeenKeys(a) ? 0 : c->keyNoCache;
    // The server's position is the one of the sent record. A failure has been raised:
    // no number is made up from it.
    if (c->areaFlags & kAreaFlagHot)
        if (a->table->goCold(a))
            return 0;
    int32_t k = 0;
    if (AskKeyPosition(c, REQ_KEY_NO, order, raw, true, k))
        return 0;
    if (order == uint16_t(c->focusOrder))
        SetKeyNo(c, k, raw != 0);
    return k;
}

int32_t KeyCount(Area* a, uint16_t order, uint16_t raw)
{
    ClientArea* c = AsClient(a);
    CheckDeletedMode();
    // A count of 0 is remembered too: under a client filter it took a walk of the order.
    if (Remembered(c, order, raw, kAreaStateKeyCountValid, kAreaStateKeyCountRaw))
        return c->keyCountCache;
    if (WalksForKeys(c, order, raw))
        return WalkSeenKeys(a) ? 0 : c->keyCountCache;
    // The count includes the record waiting to be sent.
    if (c->areaFlags & kAreaFlagHot)
        if (a->table->goCold(a))
            return 0;
    int32_t k = 0;
    if (AskKeyPosition(c, REQ_KEY_COUNT, order, raw, false, k))
        return 0;
    if (order == uint16_t(c->focusOrder))
        SetKeyCount(c, k, raw != 0);
    return k;
}

}  // namespace kel
