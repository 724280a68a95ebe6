// The state of an event in a ledger.
#pragma once

#include <cstdint>
#include <string_view>

namespace velt::ledger {

enum class State : uint8_t {
  kPending = 0,   // some parent is missing or pending; also any unknown identifier
  kAccepted = 1,  // part of the ledger
  kRejected = 2,  // never part of the ledger; final
};

constexpr std::string_view String(State s) {
  switch (s) {
    case State::kPending:
      return "pending";
    case State::kAccepted:
      return "accepted";
    case State::kRejected:
      return "rejected";
  }
  return "pending";
}

}  // namespace velt::ledger
