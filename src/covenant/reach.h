// What a covenant reaches: a scope of addresses, or exactly one event (a
// room). Never both.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "frame/id.h"

namespace velt::covenant {

struct Reach {
  std::string scope;  // address prefix; empty for the whole ledger
  frame::ID room;     // when not all zero, the one event reached

  bool IsRoom() const { return !room.IsZero(); }
  // A room is checked alone (kScopeAndRoom with a scope); a scope must be a
  // valid address (the address rule's error, unchanged).
  base::Error Check() const;
  // A room covers exactly its event, whatever the address; a scope covers
  // the address when it is empty, equal, or the address lies below it.
  bool Covers(const frame::ID& event, std::string_view address) const;
  // The scope rule alone; false for a room.
  bool CoversAddress(std::string_view address) const;
};

}  // namespace velt::covenant
