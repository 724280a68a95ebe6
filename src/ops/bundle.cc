/*
 * Asks what may be disclosed to the key `who` stands for and writes just those events, turning two
 * expected outcomes, no live covenant and an empty disclosure, into errors the face can word.
 */
#include "ops/bundle.h"

#include "bundle/bundle.h"

namespace velt::ops {

base::Result<Bundled> CarryBundle(vault::OpenLedger& l, const std::string& who) {
  VELT_ASSIGN_OR_RETURN(base::Bytes key, l.keyFor(who));
  base::Result<bundle::Disclosure> disclosure =
      bundle::Disclosable(l.s.led(), key, frame::ID(), "", bundle::WithPast::kNo);
  if (!disclosure.ok()) {
    if (base::Is(disclosure.error(), bundle::kNoLiveCovenant)) {
      return kNothingOpened;
    }
    return disclosure.error();
  }
  // Tested before Write, so no file is made for an empty disclosure.
  if (disclosure->disclosed.empty()) {
    return kNothingUnder;
  }
  VELT_ASSIGN_OR_RETURN(std::string file, bundle::Write("", key, l.s.led(), disclosure->disclosed));
  return Bundled{std::move(file), disclosure->disclosed.size(), disclosure->withheld.size()};
}

}  // namespace velt::ops
