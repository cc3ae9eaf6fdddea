/*
 * Looks up an area's orders by name and position, reads text and numbers out of runtime items, and
 * keeps the focus list compact. Only RemoveFocusPosition changes the area; every other function
 * here only reads it.
 */
#include "client/orders/order_search.h"

#include "client/drivers/client_area.h"
#include "client/tables/table_names.h"
#include "client/text/compare_no_case.h"

#include <cmath>

namespace kel {

std::optional<std::string> ItemText(const rt::Item* item)
{
    if (!item || !item->isString())
        return std::nullopt;
    return std::string(item->asText());
}

std::string NormalisedName(const ClientArea* c, const rt::Item* item)
{
    const auto text = ItemText(item);
    return text ? NormaliseBagName(*text, c->bagExt) : std::string();
}

bool NameIs(const char* stored, const std::string& name) { return CompareNoCase(stored, name) == 0; }

// A tag entry has a non-empty tagName and a single-order bag an empty one, so IsTagOf and
// IsSingleBag never both hold for one entry.
bool IsTagOf(const OrderEntry& o, const std::string& bag) { return o.tagName[0] && NameIs(o.bagName, bag); }

bool IsSingleBag(const OrderEntry& o, const std::string& name) { return !o.tagName[0] && NameIs(o.bagName, name); }

int FocusPosition(const ClientArea* c, uint16_t index)
{
    for (uint16_t p = 0; p < c->focusCount; ++p)
        if (c->focusList[p] == index)
            return p;
    return kNoOrder;
}

void RemoveFocusPosition(ClientArea* c, int p)
{
    // Each later entry moves down one place; e.g. list {3,5,7} with p 1 becomes {3,7} and the
    // count drops from 3 to 2.
    for (uint16_t q = uint16_t(p); q + 1 < c->focusCount; ++q)
        c->focusList[q] = c->focusList[q + 1];
    --c->focusCount;
}

int FindForDrop(const ClientArea* c, const std::string& order, const std::string& bag)
{
    for (uint16_t i = 0; i < c->orderCount; ++i) {
        const OrderEntry& o = c->orders[i];
        // With isCdx set, the order names a tag and an empty bag matches a tag in any bag;
        // otherwise only a single-order bag of that name matches.
        const bool match = c->isCdx
                               ? o.tagName[0] && NameIs(o.tagName, order) && (bag.empty() || NameIs(o.bagName, bag))
                               : IsSingleBag(o, order);
        if (match)
            return i;
    }
    return kNoOrder;
}

int32_t ItemNumber(const rt::Item* item)
{
    if (!item || !item->isNumeric())
        return 0;
    // std::lround rounds halves away from zero, so 2.5 gives 3 and -2.5 gives -3.
    return int32_t(std::lround(item->asDouble()));
}

}  // namespace kel
