// Finding an area's orders by name in its order list or its focus list, and the
// texts an order-info record gives.
#pragma once

#include "platform/runtime/db/rdd.h"

#include <optional>
#include <string>

namespace kel {

struct ClientArea;
struct OrderEntry;

inline constexpr int kNoOrder = -1;

// The item's text, or none when it is not a text (or missing).
std::optional<std::string> ItemText(const rt::Item* item);
// The item's text normalised against the area's bag extension; empty when it is no text.
std::string NormalisedName(const ClientArea* c, const rt::Item* item);

bool NameIs(const char* stored, const std::string& name);
// A KELCDX tag of the bag (tagName not empty).
bool IsTagOf(const OrderEntry& o, const std::string& bag);
// A single-order bag of this name.
bool IsSingleBag(const OrderEntry& o, const std::string& name);

// Position in the focus list of the order index, or kNoOrder.
int FocusPosition(const ClientArea* c, uint16_t index);
// Removes position p from the focus list.
void RemoveFocusPosition(ClientArea* c, int p);
// The order index that the order-list search of DropOrder finds, or kNoOrder.
int FindForDrop(const ClientArea* c, const std::string& order, const std::string& bag);
// The runtime's number of an item (a double rounded, a value without a number 0).
int32_t ItemNumber(const rt::Item* item);

}  // namespace kel
