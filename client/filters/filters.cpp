#include "client/filters/filters.h"

#include "client/cache/record_cache.h"
#include "client/codepage/codepage.h"
#include "client/drivers/client_area.h"
#include "client/drivers/method_entry.h"
#include "client/errors/raise.h"
#include "client/exchange/exec_cmd.h"
#include "client/orders/order_frames.h"
#include "client/session/session_state.h"
#include "client/tables/transfer_list.h"
#include "client/transport/comm_buffers.h"
#include "platform/runtime/set.h"
#include "wire/byte_order.h"
#include "wire/codes.h"
#include "wire/error_keys.h"
#include "wire/frame.h"

#include <cstring>
#include <string>

namespace kel {

using rt::db::Area;
using rt::db::Result;

namespace {

constexpr uint16_t kFilterClear = 1;
constexpr uint16_t kFilterSet = 2;  // the server may evaluate the filter
constexpr uint32_t kFilterFlags = kAreaFlagFilter | kAreaFlagServerFilter;

int16_t AreaIndex(const ClientArea* c) { return int16_t(c->area.areaNo - 1); }

Result ForwardOnlyError(ClientArea* c)
{
    return RaiseClientError(c, ErrorKind::KEL, SubCode::InvalidForwardonlyWorkareaOperation, 0, 0);
}

// A filter change keeps only the key number and key count that were taken raw.
void InvalidateFilteredKeyCaches(ClientArea* c)
{
    if (!(c->areaState & kAreaStateKeyNoRaw))
        c->areaState &= ~kAreaStateKeyNoValid;
    if (!(c->areaState & kAreaStateKeyCountRaw))
        c->areaState &= ~kAreaStateKeyCountValid;
}

// The answer's column map: the columns the records carry from now on.
void ApplyAnswerMap(ClientArea* c)
{
    ApplyColumnMap(c, ReadColumnMap(ReceivedAnswer(), kHeaderSize, size_t(c->columnCount) + c->keyColumnCount));
    BuildTransferList(c);
}

// A set that did not take leaves no filter, neither in the client nor in the base.
Result DropFilter(Area* a, Result r)
{
    AsClient(a)->areaFlags &= ~kFilterFlags;
    SuperTable().clearFilter(a);
    return r;
}

// Offers the text to the server; 0, or the failure of the buffers or the exchange.
Result OfferFilter(ClientArea* c, std::string text)
{
    const size_t length = kHeaderSize + text.size() + 1;
    if (EnsureCommCapacity(length, TextKey::ExecCmd))
        return rt::db::kFailure;
    XlateToServer(c, reinterpret_cast<uint8_t*>(text.data()), text.size());
    uint8_t* payload = Session().comm.sendBuf.get() + kHeaderSize;
    std::memcpy(payload, text.data(), text.size());
    payload[text.size()] = 0;
    PutRequestArgs(kFilterSet, 0, uint16_t(rt::setEpoch()), 0);
    return ExecCmdDone(REQ_SET_FILTER, AreaIndex(c), uint16_t(length));
}

}  // namespace

void TakeSetFilterAnswer(ClientArea* c)
{
    const auto answer = ReceivedAnswer();
    const uint16_t flags = answer.size() >= kHeaderSize ? GetU16(answer.data() + 8) : 0;
    if (flags & ResponseFlags::Granted) {
        c->areaFlags |= kAreaFlagServerFilter;
        CacheReset(c, true);
        InvalidateFilteredKeyCaches(c);
        return;
    }
    c->areaFlags &= ~kAreaFlagServerFilter;
    ApplyAnswerMap(c);
}

void TakeClearFilterAnswer(ClientArea* c, bool serverFilter)
{
    InvalidateFilteredKeyCaches(c);
    if (serverFilter)
        CacheReset(c, true);
    else
        ApplyAnswerMap(c);
}

Result SetFilter(Area* a, rt::db::FilterInfo* info)
{
    ClientArea* c = AsClient(a);
    if (c->areaFlags & kAreaFlagForwardOnly)
        return ForwardOnlyError(c);
    if (!ResolvePendingRelation(a))
        return rt::db::kFailure;
    if (Result r = SuperTable().setFilter(a, info))
        return r;
    if (!info || !info->block)
        return rt::db::kSuccess;
    const std::string text = a->filterText ? a->filterText->asText() : std::string();
    // A filter without text, or one too long for any frame, stays with the client: the
    // columns transferred stay as they are.
    if (text.empty() || kHeaderSize + text.size() + 1 > kMaxFrameLength) {
        c->areaFlags &= ~kAreaFlagServerFilter;
    } else {
        if (Result r = OfferFilter(c, text))
            return DropFilter(a, r);
        TakeSetFilterAnswer(c);
    }
    // Key numbers and counts taken without this filter no longer hold, whoever evaluates it.
    InvalidateFilteredKeyCaches(c);
    c->areaFlags |= kAreaFlagFilter;
    return rt::db::kSuccess;
}

Result ClearFilter(Area* a)
{
    ClientArea* c = AsClient(a);
    const uint32_t had = c->areaFlags & kFilterFlags;
    if (!ResolvePendingRelation(a))
        return rt::db::kFailure;
    InvalidateKeyCaches(c);  // raw ones too: what was counted is asked anew
    if (!(had & kAreaFlagFilter))
        return SuperTable().clearFilter(a);
    c->areaFlags &= ~kFilterFlags;
    if (Detached(a))  // its close: the server that held the filter is gone
        return SuperTable().clearFilter(a);
    PutRequestArgs(kFilterClear, 0, 0, 0);
    if (Result r = ExecCmdDone(REQ_SET_FILTER, AreaIndex(c), uint16_t(kHeaderSize))) {
        c->areaFlags |= had;  // the server keeps it, and so do the client and the base
        return r;
    }
    TakeClearFilterAnswer(c, had & kAreaFlagServerFilter);
    return SuperTable().clearFilter(a);
}

Result FilterText(Area* a, rt::Item* text) { return SuperTable().filterText(a, text); }

Result SetLocate(Area* a, rt::db::ScopeInfo* scope)
{
    ClientArea* c = AsClient(a);
    if (c->areaFlags & kAreaFlagForwardOnly)
        return ForwardOnlyError(c);
    if (!ResolvePendingRelation(a))
        return rt::db::kFailure;
    return SuperTable().setLocate(a, scope);
}

}  // namespace kel
