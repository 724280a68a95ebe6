// Bond leaves and acceptances: only canonical bytes are read, so a leaf that
// parses encodes to the same bytes, and an acceptance that reads is
// canonical text of its one type with a place.
#include "bond/bond.h"
#include "canon/canon.h"
#include "promise.h"

using velt::fuzz::Promise;
namespace bond = velt::bond;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = velt::fuzz::Text(data, size);
  if (velt::base::Result<bond::Leaf> leaf = bond::Parse(text); leaf.ok()) {
    velt::base::Result<std::string> again = leaf->Encode();
    Promise(again.ok() && *again == text, "a parsed leaf encodes to its own bytes");
  }
  if (velt::base::Result<bond::Acceptance> a = bond::ReadAcceptance(text); a.ok()) {
    Promise(velt::canon::Check(text).ok(), "an acceptance is canonical text");
    Promise(a->type == bond::kAcceptType, "an acceptance is of its one type");
    Promise(!a->leaf.IsZero(), "an acceptance names a leaf");
  }
  return 0;
}
