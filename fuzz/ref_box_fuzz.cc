// Reference boxes: a box that decodes with a valid head ID encodes to a box
// that decodes to the same branch and head.
#include "carrier/ref_box.h"
#include "promise.h"

using velt::fuzz::Promise;
namespace carrier = velt::carrier;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::optional<carrier::RefBox> box = carrier::DecodeRefBox(velt::base::ByteView(data, size));
  if (!box.has_value()) {
    return 0;
  }
  velt::base::Result<velt::frame::ID> id = velt::frame::ParseID(box->id);
  if (!id.ok()) {
    return 0;
  }
  std::string text = carrier::EncodeRefBox(box->name, *id);
  std::optional<carrier::RefBox> back = carrier::DecodeRefBox(velt::base::AsBytes(text));
  Promise(back.has_value() && back->name == box->name && back->id == id->String(),
          "an encoded reference decodes to its branch and head");
  return 0;
}
