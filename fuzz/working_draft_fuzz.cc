// Working drafts as a store keeps them: whatever DecodeDraft accepts encodes
// to JSON that decodes to the same draft, and that JSON is a fixed point.
#include "promise.h"
#include "working/draft.h"

using velt::fuzz::Promise;
using velt::fuzz::Same;
namespace working = velt::working;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velt::base::Result<working::Draft> d = working::DecodeDraft({data, size});
  if (!d.ok()) {
    return 0;
  }
  velt::base::Bytes bytes = working::EncodeDraft(*d);
  velt::base::Result<working::Draft> back = working::DecodeDraft(bytes);
  Promise(back.ok() && *back == *d, "an encoded draft decodes to itself");
  Promise(Same(working::EncodeDraft(*back), bytes), "the encoding of a draft is one text");
  return 0;
}
