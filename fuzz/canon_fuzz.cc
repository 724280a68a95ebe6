// Canonical JSON: whatever Canon returns passes Check, is returned unchanged
// by Canon, reads back to a value Marshal writes as the same bytes, and has
// each top-level string member found by Peek; Check accepts exactly the
// texts Canon leaves as they are. Peek never fails on any text.
#include "base/utf8.h"
#include "canon/canon.h"
#include "canon/read.h"
#include "promise.h"

using velt::fuzz::Promise;
namespace canon = velt::canon;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = velt::fuzz::Text(data, size);
  velt::base::Result<std::string> c = canon::Canon(text);
  velt::base::Error check = canon::Check(text);
  (void)canon::Peek(text, "type");
  if (!c.ok()) {
    Promise(static_cast<bool>(check), "Check refuses what Canon refuses");
    return 0;
  }
  Promise(check.ok() == (*c == text), "Check accepts exactly the texts Canon leaves unchanged");
  Promise(canon::Check(*c).ok(), "Canon's output passes Check");
  velt::base::Result<std::string> again = canon::Canon(*c);
  Promise(again.ok() && *again == *c, "Canon returns its own output unchanged");
  Promise(velt::base::ValidUTF8(*c), "canonical text is valid UTF-8");
  velt::base::Result<canon::Value> value = canon::Read(*c);
  Promise(value.ok(), "canonical text reads");
  velt::base::Result<std::string> marshalled = canon::Marshal(*value);
  Promise(marshalled.ok() && *marshalled == *c, "Marshal of the value read gives its bytes back");
  if (const canon::Value::Map* map = value->map_if()) {
    int looked = 0;
    for (const auto& [key, member] : *map) {
      if (++looked > 8) {
        break;
      }
      std::optional<std::string> peeked = canon::Peek(*c, key);
      const std::string* s = member.string_if();
      Promise(s == nullptr ? !peeked.has_value() : peeked == *s,
              "Peek finds a top-level string member and nothing else");
    }
  }
  return 0;
}
