// Setting and clearing an area's filter. A set (flags 2) carries the filter text, which
// the server takes when it can evaluate it (record_filter.h): the answer has 0x0040 and the
// area's traversal shows only the records it accepts. Otherwise, and after a clear (flags
// 1), the answer carries the column map: one word per column, none of them asking for more
// than the data columns the records always carry. The area keeps its last batch: the
// client's next skip names its record there.
#include "server/tables/filter_answer.h"
#include "server/answer.h"
#include "wire/codes.h"
#include "wire/frame.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace kelsrv {

namespace {

using namespace kel;

constexpr uint16_t kClearFilter = 1;
constexpr uint16_t kSetFilter = 2;
constexpr size_t kMapWord = 2;

Bytes ColumnMapAnswer(size_t columns) { return HeaderAnswer(REQ_SET_FILTER, ResponseFlags::Done, columns * kMapWord); }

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
    std::vector<Column> columns;
    {
        std::lock_guard lock(area->table->mutex);
        columns = area->table->data.columns;
    }
    // Parsed without the table's lock: a long filter holds up no other client.
    area->filter = form == kSetFilter ? ParseFilter(text, columns) : nullptr;
    if (area->filter)
        return HeaderAnswer(REQ_SET_FILTER, ResponseFlags::Done | ResponseFlags::Granted);
    return ColumnMapAnswer(columns.size());
}

}  // namespace kelsrv
