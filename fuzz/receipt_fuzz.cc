// Receipt payloads, read only with Strict: an intent or an outcome that
// reads is exactly its own canonical bytes, and Strict of those bytes gives
// the same record back.
#include "canon/canon.h"
#include "promise.h"
#include "receipt/receipt.h"

using velt::fuzz::Promise;
namespace canon = velt::canon;
namespace receipt = velt::receipt;

namespace {

template <typename Record>
void roundTrip(std::string_view text) {
  Record read;
  if (!canon::Strict(text, &read).ok()) {
    return;
  }
  velt::base::Result<std::string> again = canon::Marshal(read);
  Promise(again.ok() && *again == text, "a receipt record reads only from its own bytes");
  Record back;
  Promise(canon::Strict(*again, &back).ok(), "Strict of Marshal reads a receipt record");
  velt::base::Result<std::string> twice = canon::Marshal(back);
  Promise(twice.ok() && *twice == *again, "Strict of Marshal gives the receipt record back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = velt::fuzz::Text(data, size);
  roundTrip<receipt::Intent>(text);
  roundTrip<receipt::Result>(text);
  roundTrip<receipt::Witness>(text);
  return 0;
}
