/*
 * Joins a client work area to a table on the server through request frames sent from the session's
 * comm buffer. Open and create both begin in BeginOpen. It checks the area number, loads the cache
 * parameters, picks the code page and splits the path into names, and the answer then sets the
 * granted cache size. Once the server accepts an open, any later failure goes through FailedOpen.
 * Close runs goCold, the SUPER close and the server close in turn, and frees the AreaTable slot
 * only when none of them fails.
 */
#include "client/tables/table_methods.h"

#include "client/area/arena.h"
#include "client/cache/record_cache.h"
#include "client/drivers/client_area.h"
#include "client/drivers/method_entry.h"
#include "client/drivers/method_table.h"
#include "client/errors/raise.h"
#include "client/exchange/exec_cmd.h"
#include "client/session/session_state.h"
#include "client/tables/open_answer.h"
#include "client/tables/table_frames.h"
#include "client/tables/table_names.h"
#include "client/tables/transfer_list.h"
#include "client/transport/comm_buffers.h"
#include "platform/runtime/codepage.h"
#include "platform/runtime/db/areas.h"
#include "platform/runtime/memory.h"
#include "platform/runtime/set.h"
#include "platform/runtime/stdfuncs.h"
#include "wire/codes.h"
#include "wire/error_keys.h"
#include "wire/errors.h"
#include "wire/frame.h"
#include "wire/wire_text.h"

#include <algorithm>
#include <cstring>

namespace kel {

using rt::db::Area;
using rt::db::OpenInfo;
using rt::db::Result;

namespace {

// Open and create refuse areas above this, and close does no table work for them; requests send
// the area number less one.
constexpr uint16_t kMaxAreaNo = 1023;
constexpr size_t kGrantedOffset = 14;

bool AutoShare()
{
#if KEL_RT_SLOTS == 100
    // Only a setting value of 2 makes every open shared.
    return rt::getSet(rt::Set::AutoShare).asLong() == 2;
#else
    return false;
#endif
}

Result RefuseAreaNumber(ClientArea* c, uint16_t operation)
{
    SetNetErr(true);
    RaiseClientError(c, ErrorKind::KEL, SubCode::InternalLimitExceeded, operation, TextKey::InvalidWorkareaNumber);
    return rt::db::kFailure;
}

// Open and create steps 2 to 5: the cache parameters, the code page and the names.
// False without a connection.
bool Prepare(ClientArea* c, const OpenInfo* info, OwnerTable& names)
{
    // Stored before the connection check, so a call that fails for want of a connection still
    // leaves the area number, cache parameters and batch size set.
    c->area.areaNo = info->areaNo;
    c->cacheParams = CacheParamsLoad();
    c->batchSize = c->cacheParams.size;
    if (!Session().connected) {
        SetNetErr(true);
        return false;
    }
    const rt::CodePage* page = info->codePage ? rt::findCodePage(info->codePage) : nullptr;
    // No code page, or one that cannot be found, falls back to the current one.
    c->area.codePage = page ? page : &rt::currentCodePage();
    const std::string_view spec = TextOf(info->path);
    names = SplitOwnerTable(spec);
    CopyText(c->tableName, sizeof c->tableName, rt::upperText(names.table));
    // The whole path is kept on the area, replacing any earlier copy; LearnOrders splits it again
    // for its repeated open.
    rt::release(c->fullPath);
    c->fullPath = static_cast<char*>(rt::allocate(spec.size() + 1));
    std::memcpy(c->fullPath, spec.data(), spec.size());
    c->fullPath[spec.size()] = '\0';
    return true;
}

// The cache size an answer grants, within what the area asked for and at least one.
uint16_t Granted(const ClientArea* c, uint16_t granted)
{
    // With a cache size of 50, an answer of 0 gives 1 and 80 gives 50; a cache size of 0 still
    // allows 1.
    return std::clamp<uint16_t>(granted, 1, std::max<uint16_t>(c->cacheParams.size, 1));
}

#if KEL_RT_SLOTS == 95
// The older line binds the alias before anything else and calls no SUPER open.
Result BindAlias(Area* a, const OpenInfo* info)
{
    if (!info->alias || !*info->alias)
        return rt::db::kSuccess;
    // A nonzero answer from aliasBind counts as failure; no alias, or an empty one, binds nothing.
    return rt::db::aliasBind(a, info->alias) ? rt::db::kFailure : rt::db::kSuccess;
}
#endif

// What open and create do first: bind the alias (older line), check the area number and
// prepare the names.
Result BeginOpen(Area* a, OpenInfo* info, uint16_t areaKey, OwnerTable& names)
{
    ClientArea* c = AsClient(a);
#if KEL_RT_SLOTS == 95
    if (BindAlias(a, info))
        return rt::db::kFailure;
#endif
    if (info->areaNo > kMaxAreaNo)
        return RefuseAreaNumber(c, areaKey);
    return Prepare(c, info, names) ? rt::db::kSuccess : rt::db::kFailure;
}

}  // namespace

Result Open(Area* a, OpenInfo* info)
{
    ClientArea* c = AsClient(a);
    OwnerTable names;
    if (Result r = BeginOpen(a, info, TextKey::DbOpenArea, names))
        return r;
    uint16_t flags = 0;
    if (info->shared || AutoShare())
        flags |= kOpenShared;
    if (info->readOnly)
        flags |= kOpenReadOnly;
    auto& comm = Session().comm;
    const uint16_t length =
        WriteOpenRequest(comm.sendBuf.get(), flags, c->cacheParams.size, names, PathQualifiers(TextOf(info->path)));
    if (Result r = ExecCmdDone(REQ_OPEN_TABLE, int16_t(info->areaNo - 1), length))
        return r;
    const auto frame = ReceivedAnswer();
    // A refusal returns before the area is marked open, so FailedOpen is not called for it.
    if (BoundedReader{frame}.U16(8) & ResponseFlags::OpenRefused) {
        SetNetErr(true);
        return rt::db::kFailure;
    }
    // From here the table is open on the server: every failure closes it there too.
    c->areaState |= kAreaStateOpen;
    OpenAnswer answer;
    if (!ParseOpenAnswer(frame, answer))
        return FailedOpen(c, RaiseClientError(c, ErrorKind::KEL, SubCode::InternalError, TextKey::DbOpenArea,
                                              TextKey::ReceivedRecordIsTooLarge));
    // The granted size is clamped before the area is built from the answer with the same open
    // flags.
    CacheClamp(c, Granted(c, answer.granted));
    SetNetErr(false);
    return OpenWithAnswer(a, info, answer, flags);
}

Result LearnOrders(ClientArea* c)
{
    const std::string_view spec = c->fullPath ? c->fullPath : "";
    // Rebuilds the open flags from the area's own shared and read-only flags, since no open
    // information is at hand here.
    const uint16_t flags = uint16_t(((c->areaFlags & kAreaFlagShared) ? kOpenShared : 0) |
                                    ((c->areaFlags & kAreaFlagReadOnly) ? kOpenReadOnly : 0));
    const uint16_t length = WriteOpenRequest(Session().comm.sendBuf.get(), flags, c->cacheParams.size,
                                             SplitOwnerTable(spec), PathQualifiers(spec));
    const Exchanged e = Exchange(REQ_OPEN_TABLE, int16_t(c->area.areaNo - 1), length);
    if (e.result)
        return e.result;
    OpenAnswer answer;
    // A refusal, an unreadable answer or a data column count other than the area's are all
    // reported as a malformed answer.
    if (e.Has(ResponseFlags::OpenRefused) || !ParseOpenAnswer(e.Frame(), answer) ||
        answer.dataColumns != c->columnCount)
        return MalformedAnswer(c, TextKey::Open);
    return TakeLearnedOrders(c, answer);
}

Result Create(Area* a, OpenInfo* info)
{
    ClientArea* c = AsClient(a);
    OwnerTable names;
    if (Result r = BeginOpen(a, info, TextKey::DbCreateArea, names))
        return r;
#if KEL_RT_SLOTS == 100
    // In this build the SUPER create runs here, with the base name as the alias when none is
    // given.
    if (Result r = SuperWithDefaultAlias(a, info, SuperTable().create))
        return r;
#endif
    auto& st = Session();
    // Two columns beyond the fields must fit: with a limit of 250, up to 248 fields pass;
    // otherwise the SUPER side is closed before the error is raised.
    if (a->fieldCount + 2 > st.maxColumns) {
        SuperTable().close(a);
        return RaiseClientError(c, ErrorKind::KEL, SubCode::InternalLimitExceeded, TextKey::DbCreate,
                                TextKey::MaximumNumberOfRdbmsTableColumnsExceeded);
    }
    if (Result r = WapCreate(c, 0, 0))
        return r;
    const std::string qualifiers = PathQualifiers(TextOf(info->path));
    // The send buffer must be able to hold the whole create request before it is written.
    if (EnsureCommCapacity(CreateRequestLength(c, names, qualifiers), TextKey::DbOpenArea))
        return rt::db::kFailure;
    const uint16_t length =
        WriteCreateRequest(st.comm.sendBuf.get(), c, c->cacheParams.size, names, qualifiers, st.storageParams);
    // The area takes its AreaTable slot before the exchange, and a failed exchange returns with
    // the slot still set.
    st.areaTable[info->areaNo - 1] = c;
    if (Result r = ExecCmdDone(REQ_CREATE_TABLE, int16_t(info->areaNo - 1), length))
        return r;
    const auto frame = ReceivedAnswer();
    CacheClamp(c, Granted(c, BoundedReader{frame}.U16(kGrantedOffset)));
    BuildTransferList(c);
    c->areaState |= kAreaStateOpen;
    // The transfer list and the open state are set before goTop runs.
    return a->table->goTop(a);
}

Result Close(Area* a)
{
    ClientArea* c = AsClient(a);
    const uint16_t n = a->areaNo;
    // The closing mark stands through every step below and is cleared before the single return.
    c->areaState |= kAreaStateClosing;
    Result r = rt::db::kSuccess;
    bool closed = false;
    if (n <= kMaxAreaNo) {
        // A detached area's table is no longer open on the server: its close frees only
        // what the client holds, whatever session is open now.
        if (Session().connected && !Detached(a))
            r = a->table->goCold(a);
        if (r == rt::db::kSuccess)
            r = SuperTable().close(a);
        if (r == rt::db::kSuccess && (c->areaState & kAreaStateOpen) && Session().connected) {
            PutRequestArgs(0, 0, 0, 0);
            // A refusal the error handler lets pass leaves the table open on the server, and
            // so here; a lost connection took the table with it.
            const Exchanged e = Exchange(REQ_CLOSE_TABLE, int16_t(n - 1), uint16_t(kHeaderSize));
            // On a lost connection the error handler's answer becomes the result; otherwise the
            // exchange's result stands.
            r = e.outcome == Outcome::Lost ? e.handlerAnswer : e.result;
            if (r == rt::db::kSuccess)
                c->areaState &= ~kAreaStateOpen;
        }
        closed = r == rt::db::kSuccess;
    }
    // Only an area that really closed leaves the AreaTable.
    auto& table = Session().areaTable;
    // The slot is cleared only if it still holds this area, so a slot holding another area is left
    // alone.
    if (closed && n >= 1 && table[n - 1] == c)
        table[n - 1] = nullptr;
    c->areaState &= ~kAreaStateClosing;
    return r;
}

Result AddField(Area* a, rt::db::FieldInfo* info)
{
#if KEL_RT_SLOTS == 100
    // In the 100-slot build any field flags are refused before the SUPER method sees them.
    if (info->flags != 0)
        return RaiseClientError(AsClient(a), ErrorKind::KEL, SubCode::InvalidDatatype, TextKey::AddField,
                                TextKey::KelvaranDoesNotSupportFieldFlags);
#endif
    return SuperTable().addField(a, info);
}

Result GetVarLen(Area* a, uint16_t index, uint32_t* length)
{
    ClientArea* c = AsClient(a);
    // The index is 1-based; zero, a value past fieldCount, or an area without columns fails.
    if (index == 0 || index > a->fieldCount || !c->columns)
        return rt::db::kFailure;
    if (!ResolvePendingRelation(a))
        return rt::db::kFailure;
    ColumnSlot& col = c->columns[index - 1];
    if (col.type == kColMemo) {
        // An undecoded memo reports length 0, and its stored length is reset to match.
        if (!(col.flags & ColumnFlags::Decoded))
            col.value.memoLength = 0;
        *length = col.value.memoLength;
    } else {
        *length = col.width;
    }
    return rt::db::kSuccess;
}

}  // namespace kel
