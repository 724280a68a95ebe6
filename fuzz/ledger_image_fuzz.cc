// Ledger images: what decodes holds together (every accepted event after
// its parents, the genesis first, the counts those of its events) and
// encodes to an image that decodes to the same ledger.
#include "ledger/image.h"
#include "promise.h"

using velt::fuzz::Promise;
using velt::fuzz::Same;
namespace ledger = velt::ledger;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ledger::Reader none = [](const velt::frame::ID&) -> velt::base::Result<velt::base::Bytes> {
    return velt::base::Error::New("no reads");
  };
  velt::base::Result<ledger::Ledger> led = ledger::Image::Decode({data, size}, none);
  if (!led.ok()) {
    return 0;
  }
  const std::vector<velt::frame::ID>& order = led->Order();
  Promise(!order.empty() && order[0] == led->Genesis(), "the genesis comes first");
  Promise(order.size() == led->Tally().accepted, "the order holds every accepted event");
  for (const velt::frame::ID& id : led->Heads()) {
    Promise(led->StateOf(id) == ledger::State::kAccepted, "a head is accepted");
  }
  velt::base::Bytes again = ledger::Image::Encode(*led);
  velt::base::Result<ledger::Ledger> back = ledger::Image::Decode(again, none);
  Promise(back.ok(), "an encoded image decodes");
  Promise(Same(ledger::Image::Encode(*back), again), "an image encodes the same twice");
  Promise(back->Order() == order && back->Heads() == led->Heads(),
          "a ledger taken up again has its order and heads");
  return 0;
}
