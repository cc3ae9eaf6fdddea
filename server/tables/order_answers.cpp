// Answers to the order requests: the controlling order of an area.
#include "server/answer.h"
#include "server/tables/table_answers.h"
#include "wire/codes.h"

namespace kelsrv {

namespace {

constexpr uint16_t kNoControllingOrder = 0x0001;

}  // namespace

// Sets the area's controlling order: the order at the given place of the client's list, or
// natural order.
Bytes AnswerSetOrder(TableSession& s, const Request& rq)
{
    OpenArea* area = s.Area(rq.header.areaIndex);
    if (!area)
        return ErrorAnswer(kel::REQ_SET_ORDER, "Work area not open");
    std::lock_guard lock(area->table->mutex);
    if (rq.header.requestFlags & kNoControllingOrder) {
        area->focusOrder = -1;
        return HeaderAnswer(kel::REQ_SET_ORDER, kel::ResponseFlags::Done);
    }
    const uint16_t place = rq.header.param1;
    if (place >= area->orderIds.size())
        return ErrorAnswer(kel::REQ_SET_ORDER, "No order " + std::to_string(place));
    const auto& orders = area->table->data.orders;
    for (size_t i = 0; i < orders.size(); ++i) {
        if (orders[i].id == area->orderIds[place] && !orders[i].dropped) {
            area->focusOrder = int(i);
            return HeaderAnswer(kel::REQ_SET_ORDER, kel::ResponseFlags::Done);
        }
    }
    return ErrorAnswer(kel::REQ_SET_ORDER, "Order " + std::to_string(place) + " no longer exists");
}

}  // namespace kelsrv
