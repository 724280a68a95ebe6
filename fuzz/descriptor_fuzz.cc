// velt.json: whatever DecodeDescriptor accepts, EncodeDescriptor writes as a
// text that decodes to the same descriptor, and that text is a fixed point.
#include "carrier/descriptor.h"
#include "carrier/errors.h"
#include "promise.h"

using velt::fuzz::Promise;
namespace carrier = velt::carrier;

namespace {

bool same(const carrier::Descriptor& a, const carrier::Descriptor& b) {
  return a.version == b.version && a.anchor == b.anchor && a.alg == b.alg && a.salt == b.salt &&
         a.iter == b.iter && a.sealed == b.sealed && a.note == b.note;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velt::base::Result<carrier::Descriptor> d =
      carrier::DecodeDescriptor(velt::fuzz::Text(data, size));
  if (!d.ok()) {
    Promise(velt::base::Is(d.error(), carrier::kNotCarrier),
            "a refused descriptor is not a carrier");
    return 0;
  }
  std::string text = carrier::EncodeDescriptor(*d);
  velt::base::Result<carrier::Descriptor> back = carrier::DecodeDescriptor(text);
  Promise(back.ok() && same(*back, *d), "an encoded descriptor decodes to itself");
  Promise(carrier::EncodeDescriptor(*back) == text, "the encoding of a descriptor is one text");
  return 0;
}
