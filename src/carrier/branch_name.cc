#include "carrier/branch_name.h"

#include "base/quote.h"
#include "base/utf8.h"
#include "carrier/errors.h"
#include "carrier/ref_box.h"
#include "crypto/box.h"
#include "frame/id.h"

namespace velt::carrier {

base::Result<BranchName> BranchName::Check(std::string_view name) {
  // A name that is not valid UTF-8 would come back altered from the JSON in
  // its box, no longer matching its own store name, and every later Refs
  // would fail; such a name is refused with the others.
  if (name.empty() || name.find_first_of("/\\") != std::string_view::npos ||
      !base::ValidUTF8(name)) {
    return base::Errorf("carrier: bad branch name {}", base::Quote(name));
  }
  // Names are printed: one that could steer a terminal is not taken.
  if (base::HasControl(name)) {
    return base::Errorf(
        "carrier: bad branch name {}: a name holds no control characters (C0, DEL, C1, "
        "bidirectional controls)",
        base::Quote(name));
  }
  // A reference is read back only up to the object limit: a name whose box
  // would be larger would make every later command fail on it.
  size_t box = EncodeRefBox(std::string(name), frame::ID()).size() + crypto::kBoxOverhead;
  if (box > kObjectLimit) {
    return base::Errorf(
        "carrier: bad branch name of {} bytes: its reference would take {} bytes, and at most "
        "{} are read back",
        name.size(), box, kObjectLimit);
  }
  return BranchName(std::string(name));
}

const BranchName& BranchName::Main() {
  static const BranchName kMain("main");
  return kMain;
}

}  // namespace velt::carrier
