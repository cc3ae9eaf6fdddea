// Setting and clearing an area's filter. A set (flags 2) carries the filter text, which
// the server takes when it can evaluate it (record_filter.h): the answer has 0x0040 and the
// area's traversal shows only the records it accepts. Otherwise, and after a clear (flags
// 1), the answer carries the column map: one word per column, none of them asking for more
// than the data columns the records always carry.
#include "server/tables/filter_answer.h"
#include "server/answer.h"
#include "wire/codes.h"
#include "wire/frame.h"

#include <algorithm>
#include <string_view>

namespace kelsrv {

namespace {

using namespace kel;

constexpr uint16_t kClearFilter = 1;
constexpr uint16_t kSetFilter = 2;
constexpr size_t kMapWord = 2;

Bytes ColumnMapAnswer(const Table& t)
{
    return HeaderAnswer(REQ_SET_FILTER, ResponseFlags::Done, t.columns.size() * kMapWord);
}

}  // namespace

Bytes AnswerSetFilter(TableSession& s, const Request& rq)
{
    OpenArea* area = s.Area(rq.header.areaIndex);
    if (!area)
        return ErrorAnswer(REQ_SET_FILTER, "Work area not open");
    const uint16_t form = rq.header.requestFlags;
    if (form != kClearFilter && form != kSetFilter)
        return ErrorAnswer(REQ_SET_FILTER, "Filter request not valid");
    std::string_view text;
    if (form == kSetFilter) {
        const auto* begin = rq.frame.data() + std::min(rq.frame.size(), kHeaderSize);
        const auto* end = rq.frame.data() + rq.frame.size();
        const auto* nul = std::find(begin, end, 0);
        if (nul == end)
            return ErrorAnswer(REQ_SET_FILTER, "Filter text runs past the request");
        text = std::string_view(reinterpret_cast<const char*>(begin), size_t(nul - begin));
    }
    std::lock_guard lock(area->table->mutex);
    const Table& t = area->table->data;
    area->filter = form == kSetFilter ? ParseFilter(text, t) : nullptr;
    area->batch.clear();
    if (area->filter)
        return HeaderAnswer(REQ_SET_FILTER, ResponseFlags::Done | ResponseFlags::Granted);
    return ColumnMapAnswer(t);
}

}  // namespace kelsrv
