/*
 * Resolves a recipient to a key, asks the ledger what is disclosed to that key, and writes just
 * those events to a bundle file.
 */
#include "ops/bundle.h"

#include "bundle/bundle.h"

namespace velt::ops {

base::Result<Bundled> CarryBundle(vault::OpenLedger& l, const std::string& who) {
  VELT_ASSIGN_OR_RETURN(base::Bytes key, l.keyFor(who));
  base::Result<bundle::Disclosure> disclosure =
      bundle::Disclosable(l.s.led(), key, frame::ID(), "", bundle::WithPast::kNo);
  if (!disclosure.ok()) {
    // Only this error is reworded, into the command that mends it; others pass through unchanged.
    if (base::Is(disclosure.error(), bundle::kNoLiveCovenant)) {
      return base::Error::New(
          "nothing is opened to them to read; first \"entrust reading <place> to <who>\"");
    }
    return disclosure.error();
  }
  // Stops before Write, so an opening that covers no events leaves no bundle file.
  if (disclosure->disclosed.empty()) {
    return base::Error::New("there is nothing under that opening to carry");
  }
  VELT_ASSIGN_OR_RETURN(std::string file, bundle::Write("", key, l.s.led(), disclosure->disclosed));
  return Bundled{std::move(file), disclosure->disclosed.size(), disclosure->withheld.size()};
}

}  // namespace velt::ops
