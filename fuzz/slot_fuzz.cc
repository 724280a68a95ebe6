// Slot files (.velt/slots/): whatever DecodeSlot accepts is exactly the text
// EncodeSlot writes for it, so a slot's name, the hash of its text, names
// one slot; anything else is refused with a slot error, never a crash.
#include "carrier/slot_file.h"
#include "promise.h"

using velt::fuzz::Promise;
namespace carrier = velt::carrier;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = velt::fuzz::Text(data, size);
  velt::base::Result<carrier::Slot> s = carrier::DecodeSlot(text);
  if (!s.ok()) {
    Promise(s.error().Message().starts_with("slot: "), "a refused slot says so");
    return 0;
  }
  Promise(carrier::EncodeSlot(*s) == text, "a slot is its one text");
  Promise(carrier::SlotFileName(text).starts_with(carrier::kSlotsFolder), "a slot's name");
  Promise(!carrier::SlotKindName(s->kind).empty(), "a slot's kind is named");
  return 0;
}
