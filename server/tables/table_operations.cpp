// Pack and zap of a table open exclusively, and the operations on a table by name: drop,
// rename, and whether a table or an index exists. Names arrive as owner, table and the two
// path qualifiers, each NUL-terminated, from byte 16; the operation's own names follow.
#include "server/answer.h"
#include "server/store/table_orders.h"
#include "server/tables/lock_answers.h"
#include "wire/byte_order.h"
#include "wire/codes.h"
#include "wire/frame.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

namespace kelsrv {

namespace {

using namespace kel;

constexpr size_t kNameTexts = 4;  // owner, table, two path qualifiers

// `count` NUL-terminated texts from byte 16, each ending inside the frame.
std::optional<std::vector<std::string>> ReadTexts(std::span<const uint8_t> frame, size_t count)
{
    std::vector<std::string> texts;
    size_t at = kHeaderSize;
    while (texts.size() < count) {
        if (at >= frame.size())
            return std::nullopt;
        const auto* begin = frame.data() + at;
        const auto* nul = std::find(begin, frame.data() + frame.size(), 0);
        if (nul == frame.data() + frame.size())
            return std::nullopt;
        texts.emplace_back(reinterpret_cast<const char*>(begin), size_t(nul - begin));
        at += texts.back().size() + 1;
    }
    return texts;
}

Bytes ResultAnswer(uint16_t code, bool yes)
{
    Bytes a = HeaderAnswer(code, ResponseFlags::Done);
    PutU16(a.data() + 10, yes ? 1 : 0);
    return a;
}

std::string Upper(std::string_view s)
{
    std::string u;
    for (char c : s)
        u += char(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

// The file name of a path without its directory and extension, in capitals.
std::string Stem(std::string_view path)
{
    const size_t slash = path.find_last_of("/\\:");
    if (slash != std::string_view::npos)
        path.remove_prefix(slash + 1);
    const size_t dot = path.rfind('.');
    return Upper(path.substr(0, dot));
}

// An index file names one order; a bag holds the table's orders under the table's name.
bool IndexExists(const Table& t, const std::string& index, const std::string& bag)
{
    if (!bag.empty() && Stem(bag) == Upper(t.name))
        return std::any_of(t.orders.begin(), t.orders.end(), [](const Order& o) { return !o.dropped; });
    const std::string stem = Stem(index.empty() ? bag : index);
    return std::any_of(t.orders.begin(), t.orders.end(),
                       [&](const Order& o) { return !o.dropped && Upper(o.name) == stem; });
}

}  // namespace

// Pack drops the deleted records, zap every record; both want the table to themselves. The
// area's record locks go with the record numbers they named.
Bytes AnswerPackZap(TableSession& s, const Request& rq)
{
    const uint16_t code = rq.header.requestCode;
    OpenArea* area = s.Area(rq.header.areaIndex);
    if (!area)
        return ErrorAnswer(code, "Work area not open");
    if (area->mode != OpenMode::Exclusive)
        return ErrorAnswer(code, "Exclusive open required");
    if (area->readOnly)
        return ErrorAnswer(code, "Work area is read-only");
    std::lock_guard lock(area->table->mutex);
    auto& records = area->table->data.records;
    if (code == REQ_ZAP)
        records.clear();
    else
        std::erase_if(records, [](const Record& r) { return r.deleted; });
    RebuildOrderKeys(area->table->data);
    area->table->locks.ReleaseRecords(area->owner);
    area->position = 0;
    area->batch.clear();
    return HeaderAnswer(code, ResponseFlags::Done);
}

Bytes AnswerDrop(TableSession& s, const Request& rq)
{
    const auto names = ReadTexts(rq.frame, kNameTexts);
    if (!names)
        return ErrorAnswer(REQ_DROP_TABLE, "Names run past the request");
    const bool dropped = !(*names)[1].empty() && s.catalogue().Drop((*names)[0], (*names)[1]);
    return ResultAnswer(REQ_DROP_TABLE, dropped);
}

Bytes AnswerExists(TableSession& s, const Request& rq)
{
    const uint16_t code = rq.header.requestCode;
    const auto names = ReadTexts(rq.frame, code == REQ_INDEX_EXISTS ? kNameTexts + 2 : kNameTexts);
    if (!names)
        return ErrorAnswer(code, "Names run past the request");
    const auto table = s.catalogue().Find((*names)[0], (*names)[1]);
    if (code == REQ_TABLE_EXISTS)
        return HeaderAnswer(code, ResponseFlags::Done | (table ? ResponseFlags::Yes : 0));
    bool exists = false;
    if (table) {
        std::lock_guard lock(table->mutex);
        exists = IndexExists(table->data, (*names)[4], (*names)[5]);
    }
    return ResultAnswer(code, exists);
}

// The new name keeps the old name's owner.
Bytes AnswerRename(TableSession& s, const Request& rq)
{
    const auto names = ReadTexts(rq.frame, kNameTexts + 1);
    if (!names)
        return ErrorAnswer(REQ_RENAME_TABLE, "Names run past the request");
    const std::string& newName = (*names)[4];
    const bool renamed =
        !newName.empty() && newName.size() <= kMaxTableName && s.catalogue().Rename((*names)[0], (*names)[1], newName);
    return ResultAnswer(REQ_RENAME_TABLE, renamed);
}

}  // namespace kelsrv
