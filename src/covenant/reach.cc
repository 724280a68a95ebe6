/*
 * Decides what a covenant reaches: when the room is not all zero only the event ID counts, and
 * otherwise the address is matched against the scope.
 */
#include "covenant/reach.h"

#include "covenant/covenant.h"
#include "event/names.h"

namespace velt::covenant {

base::Error Reach::Check() const {
  if (IsRoom() && !scope.empty()) {
    return kScopeAndRoom;
  }
  if (!scope.empty()) {
    return event::ValidAddress(scope);
  }
  return {};
}

bool Reach::Covers(const frame::ID& event, std::string_view address) const {
  if (IsRoom()) {
    return event == room;
  }
  return CoversAddress(address);
}

// The same rule as Reach::Covers, on the covenant's own fields; a change to one belongs in both.
bool Covenant::Covers(const frame::ID& event, std::string_view address) const {
  return room.IsZero() ? event::ScopeCovers(scope, address) : event == room;
}

bool Reach::CoversAddress(std::string_view address) const {
  return !IsRoom() && event::ScopeCovers(scope, address);
}

}  // namespace velt::covenant
