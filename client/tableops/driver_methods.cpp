// The methods the runtime calls with the driver and names instead of a work area.
// Names are cut into owner and table and completed with the path's qualifiers as the
// open does.
#include "client/drivers/method_table.h"
#include "client/errors/raise.h"
#include "client/exchange/exec_cmd.h"
#include "client/session/session_state.h"
#include "client/tableops/table_op_exchange.h"
#include "client/tableops/table_op_frames.h"
#include "client/tableops/table_ops.h"
#include "client/tables/table_names.h"
#include "wire/codes.h"
#include "wire/error_keys.h"

#include <string>
#include <string_view>

namespace kel {

using rt::Item;
using rt::db::Driver;
using rt::db::Result;

namespace {

constexpr int16_t kNoAreaIndex = -1;
constexpr size_t kResultOffset = 10;
constexpr size_t kFlagsOffset = 8;

std::string_view TextOfValue(const Item* v) { return v && v->isString() ? std::string_view(v->asText()) : ""; }

Result NotConnected()
{
    return NotDone(RaiseClientError(nullptr, ErrorKind::NET, SubCode::NotConnectedToKelvaran, 0, 0));
}

uint8_t* SendFrame() { return Session().comm.sendBuf.get(); }

// The answer's result word: 1 means done.
Result ByResultWord() { return AnswerWord(kResultOffset) == 1 ? rt::db::kSuccess : rt::db::kFailure; }

// Which of the two index-name fields an index text fills.
bool AsBag(const Driver* d, std::string_view index)
{
#if KEL_RT_SLOTS == 100
    (void)index;
    return d->id == CdxDriverId();
#else
    // The older line keeps no driver id: the text tells.
    (void)d;
    return index.find(".CDX") != std::string_view::npos || index.find(".cdx") != std::string_view::npos;
#endif
}

Result IndexExists(const Driver* d, std::string_view spec, std::string_view index)
{
    const bool bag = AsBag(d, index);
    const std::string indexName = bag ? std::string() : NormaliseBagName(index, ".NTX");
    const std::string bagName = bag ? NormaliseBagName(index, ".CDX") : std::string();
    const uint16_t length =
        WriteNamesRequest(SendFrame(), 0, SplitOwnerTable(spec), PathQualifiers(spec), {indexName, bagName});
    if (Result r = ExecCmdDone(REQ_INDEX_EXISTS, kNoAreaIndex, length))
        return r;
    return ByResultWord();
}

Result TableExists(std::string_view spec)
{
    const uint16_t length = WriteNamesRequest(SendFrame(), 0, SplitOwnerTable(spec), PathQualifiers(spec));
    if (Result r = ExecCmdDone(REQ_TABLE_EXISTS, kNoAreaIndex, length))
        return r;
    return (AnswerWord(kFlagsOffset) & ResponseFlags::Yes) ? rt::db::kSuccess : rt::db::kFailure;
}

}  // namespace

Result Drop(Driver*, Item* table, Item* index)
{
    if (!Session().connected)
        return NotConnected();
    // The request drops tables only: asked for an index, it drops nothing.
    if (!TextOfValue(index).empty())
        return rt::db::kFailure;
    const std::string_view spec = TextOfValue(table);
    const uint16_t length = WriteNamesRequest(SendFrame(), 0, SplitOwnerTable(spec), PathQualifiers(spec));
    if (Result r = ExecCmdDone(REQ_DROP_TABLE, kNoAreaIndex, length))
        return r;
    return ByResultWord();
}

Result Exists(Driver* d, Item* table, Item* index)
{
    if (!Session().connected)
        return NotConnected();
    if (!table)
        return rt::db::kFailure;
    const std::string_view spec = TextOfValue(table);
    const std::string_view indexText = TextOfValue(index);
    return indexText.empty() ? TableExists(spec) : IndexExists(d, spec, indexText);
}

#if KEL_RT_SLOTS == 100
Result Rename(Driver*, Item* table, Item* index, Item* newName)
{
    if (!Session().connected)
        return NotConnected();
    // The request renames tables only: asked for an index, it renames nothing.
    if (!TextOfValue(index).empty())
        return rt::db::kFailure;
    const std::string_view spec = TextOfValue(table);
    const OwnerTable names = SplitOwnerTable(spec);
    const OwnerTable renamed = SplitOwnerTable(TextOfValue(newName));  // its owner stays the old one
    if (names.table.empty() || renamed.table.empty())
        return NotDone(RaiseClientError(nullptr, ErrorKind::KEL, SubCode::InvalidParameters, 0, 0));
    const uint16_t length = WriteNamesRequest(SendFrame(), 1, names, PathQualifiers(spec), {renamed.table});
    if (Result r = ExecCmdDone(REQ_RENAME_TABLE, kNoAreaIndex, length))
        return r;
    return ByResultWord();
}

Result RddInfo(Driver* d, uint16_t type, uint32_t connection, Item* value)
{
    switch (type) {
    case 1:
    case 2:
    case 10: *value = Item::logical(false); return rt::db::kSuccess;
    case 11:
    case 15:
    case 30: *value = Item::logical(true); return rt::db::kSuccess;
    case 16: *value = Item::integer(2); return rt::db::kSuccess;
    case 21:
    case 29: *value = Item::logical(d->id == CdxDriverId()); return rt::db::kSuccess;
    default: return SuperTable().rddInfo(d, type, connection, value);
    }
}
#endif

}  // namespace kel
