#include "client/index_codepage/index_functions.h"

#include "client/drivers/client_area.h"
#include "client/errors/raise.h"
#include "client/exchange/exec_cmd.h"
#include "client/orders/order_list.h"
#include "client/session/session_state.h"
#include "client/tables/table_names.h"
#include "client/text/compare_no_case.h"
#include "client/timer/client_lock.h"
#include "platform/runtime/extend.h"
#include "wire/codes.h"
#include "wire/error_keys.h"
#include "wire/frame.h"

#include <cstring>
#include <optional>
#include <string>

namespace kel {

namespace {

constexpr int16_t kNoAreaIndex = -1;

bool NotConnected()
{
    if (Session().connected)
        return false;
    RaiseClientError(nullptr, ErrorKind::NET, SubCode::NotConnectedToKelvaran, 0, 0);
    return true;
}

void Raise1251(uint16_t operation, uint16_t detail)
{
    RaiseClientError(nullptr, ErrorKind::KEL, SubCode::InvalidParameters, operation, detail);
}

// Two or three parameters: the first as `firstOk` says, the others character.
bool ArgumentsFit(bool firstOk)
{
    const int n = rt::pcount();
    return (n == 2 || n == 3) && firstOk && rt::isParamString(2) && (n == 2 || rt::isParamString(3));
}

// The client work area of the runtime's area number, or null.
ClientArea* ClientAreaOf(int64_t number)
{
    if (number < 1 || number > kAreaTableSize)
        return nullptr;
    return Session().areaTable[size_t(number - 1)];
}

bool SameName(const char* stored, const std::string& name) { return CompareNoCase(stored, name) == 0; }

// Answered from the area's order list: with a bag, a tag of it; without one, a
// single-order bag.
bool ListHolds(const ClientArea* c, const std::string& order, const std::optional<std::string>& bag)
{
    for (uint16_t i = 0; i < c->orderCount; ++i) {
        const OrderEntry& o = c->orders[i];
        const bool match =
            bag ? SameName(o.bagName, *bag) && SameName(o.tagName, order) : SameName(o.bagName, order) && !o.tagName[0];
        if (match)
            return true;
    }
    return false;
}

// REQ_INDEX_EXISTS for the table name; none when the exchange failed.
std::optional<bool> ServerHolds(const std::string& spec, const std::string& order, const std::string& bag)
{
    const OwnerTable names = SplitOwnerTable(spec);
    std::string payload = names.owner;
    payload.push_back('\0');
    payload += names.table;
    payload.push_back('\0');
    payload += PathQualifiers(spec);
    payload += order;
    payload.push_back('\0');
    payload += bag;
    payload.push_back('\0');
    auto& comm = Session().comm;
    std::memset(comm.sendBuf.get(), 0, kHeaderSize);
    std::memcpy(comm.sendBuf.get() + kHeaderSize, payload.data(), payload.size());
    PutRequestArgs(0, 0, 0, 0);
    // An error answer that the handler let pass is no answer either, whatever the handler's
    // own requests left in the buffers.
    const Exchanged e = Exchange(REQ_INDEX_EXISTS, kNoAreaIndex, uint16_t(kHeaderSize + payload.size()));
    if (e.result != 0 || e.answer.size() < kHeaderSize)
        return std::nullopt;
    return DecodeResponseHeader(e.answer.data(), LengthOrder::Host).result != 0;
}

}  // namespace

void KELISIDX()
{
    ClientLockGuard lock;
    rt::retNil();
    if (NotConnected())
        return;
    const bool numeric = rt::isParamNumeric(1);
    if (!ArgumentsFit(numeric || rt::isParamString(1)))
        return Raise1251(TextKey::KelIsIdx, 0);
    std::optional<std::string> bag;
    if (rt::pcount() == 3)
        bag = NormaliseBagName(rt::parText(3), ".CDX");
    std::optional<bool> holds;
    if (numeric) {
        const ClientArea* c = ClientAreaOf(rt::parNum(1));
        if (!c)
            return Raise1251(TextKey::KelIsIdx, TextKey::WorkareaNumber);
        holds = ListHolds(c, NormaliseBagName(rt::parText(2), c->bagExt), bag);
    } else {
        const std::string order = NormaliseBagName(rt::parText(2), bag ? ".CDX" : ".NTX");
        holds = ServerHolds(rt::parText(1), order, bag.value_or(""));
    }
    if (holds)
        rt::retLogical(*holds);
}

void KELDROPIDX()
{
    ClientLockGuard lock;
    rt::retNil();
    if (NotConnected())
        return;
    if (!ArgumentsFit(rt::isParamNumeric(1)))
        return Raise1251(TextKey::KelDropIdx, 0);
    const int64_t number = rt::parNum(1);
    ClientArea* c = ClientAreaOf(number);
    if (!c)
        return Raise1251(TextKey::KelDropIdx, TextKey::WorkareaNumber);
    const std::string order = NormaliseBagName(rt::parText(2), c->bagExt);
    const std::string bag = rt::pcount() == 3 ? NormaliseBagName(rt::parText(3), c->bagExt) : std::string();
    c->area.table->goCold(&c->area);
    // A connection lost while the changes went out released the area: nothing is left to drop.
    if (!Session().connected || ClientAreaOf(number) != c)
        return;
    DropOrder(c, order, bag);
}

}  // namespace kel
