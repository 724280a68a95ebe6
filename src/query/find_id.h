// Events named the way people name them: by the short ids every listing
// prints, or any other start of an id long enough to be told apart.
#pragma once

#include <string_view>

#include "base/result.h"
#include "frame/id.h"
#include "ledger/ledger.h"

namespace velt::query {

// The fewest hex digits that name an event.
inline constexpr size_t kMinIDPrefix = 4;

// What FindID's refusals wrap when the digits are well formed but name no
// event, or more than one.
inline const base::Error kUnknownID = base::Error::Kind("id: no such event");
inline const base::Error kAmbiguousID = base::Error::Kind("id: more than one event");

// The event `text` names, in either case of hex digits:
//   all 64 digits: that id, whether or not the ledger holds it (the caller
//     judges what it names, as it would a whole id);
//   4 to 63 digits: the one accepted event whose id begins so ("id: no
//     event in this ledger begins with <text>", kUnknownID; "id: <text>
//     begins more than one event: " and the candidates, kAmbiguousID, each
//     with enough digits to tell it from the others, its verb and its
//     address);
//   anything else: "id: bad length (<length>, want 64)" for nothing or more
//     than 64 characters, "id: <text quoted> is too short; give at least 4
//     hex digits", "id: <text quoted> is not hex digits".
base::Result<frame::ID> FindID(const ledger::Ledger& led, std::string_view text);

}  // namespace velt::query
