// Recovery keys as typed: whatever ParseRecoveryKey accepts is 32 bytes
// whose text reads back as the same key; anything else is refused with a
// recovery key error, never a crash.
#include <algorithm>

#include "carrier/recovery_key.h"
#include "promise.h"

using velt::fuzz::Promise;
namespace carrier = velt::carrier;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velt::base::Result<velt::base::Secret> key =
      carrier::ParseRecoveryKey(velt::fuzz::Text(data, size));
  if (!key.ok()) {
    Promise(key.error().Message().starts_with("recovery key: "), "a refused key says so");
    return 0;
  }
  Promise(key->size() == carrier::kRecoveryKeySize, "a key is 256 bits");
  velt::base::Secret text = carrier::RecoveryKeyText(*key);
  velt::base::Result<velt::base::Secret> back = carrier::ParseRecoveryKey(
      std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
  Promise(back.ok() && std::equal(back->view().begin(), back->view().end(), key->view().begin()),
          "a key's text reads back as the key");
  return 0;
}
