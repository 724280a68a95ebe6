/*
 * Classifies an event by its accepted state first and its verb second, then looks its id up among
 * the grants or covenants that are live now. Nothing is cached, so each call reflects the ledger
 * as it stands.
 */
#include "query/standing.h"

#include <algorithm>

#include "covenant/covenant.h"
#include "event/names.h"

namespace velt::query {

Standing StandingOf(const ledger::Ledger& led, const frame::ID& id) {
  std::optional<ledger::Summary> kept = led.Find(id);
  if (!kept.has_value() || kept->state != ledger::State::kAccepted) {
    return Standing::kUnknown;
  }
  const std::string_view verb = kept->verb;
  if (verb == event::kVerbGrant) {
    std::vector<frame::ID> live = led.ActiveGrants();
    // The binary search relies on ActiveGrants returning ids in ascending order; otherwise a live
    // grant could be reported as revoked.
    return std::binary_search(live.begin(), live.end(), id) ? Standing::kLiveGrant
                                                            : Standing::kRevokedGrant;
  }
  if (verb == covenant::kVerbShare) {
    std::vector<covenant::Covenant> live = covenant::ActiveAt(led);
    bool found = std::any_of(live.begin(), live.end(),
                             [&](const covenant::Covenant& c) { return c.id == id; });
    return found ? Standing::kLiveShare : Standing::kEndedShare;
  }
  return Standing::kOther;
}

}  // namespace velt::query
