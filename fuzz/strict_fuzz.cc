// Strict and Marshal of a record: Strict accepts only the record's own
// canonical bytes, and Strict of Marshal gives the record back. The record
// is read leniently, as records are (member names without regard to letter
// case, unknown members ignored), which Strict must undo.
#include <string>
#include <vector>

#include "base/json.h"
#include "base/utf8.h"
#include "canon/canon.h"
#include "promise.h"

using velt::fuzz::Promise;
namespace base = velt::base;
namespace canon = velt::canon;

namespace {

struct Record {
  std::string type;
  int64_t n = 0;
  bool on = false;
  std::vector<std::string> tags;

  base::Json ToJSON() const {
    base::Json j;
    j["type"] = type;
    j["n"] = n;
    j["on"] = on;
    j["tags"] = tags;
    return j;
  }

  base::Error FromJSON(const nlohmann::json& j) {
    if (j.is_null()) {
      return {};
    }
    if (!j.is_object()) {
      return base::Errorf("record: not an object");
    }
    for (const auto& [key, value] : j.items()) {
      if (value.is_null()) {
        continue;
      }
      if (base::MemberNameMatches(key, "type")) {
        type = value.get<std::string>();  // throws for another kind
      } else if (base::MemberNameMatches(key, "n")) {
        n = value.get<int64_t>();
      } else if (base::MemberNameMatches(key, "on")) {
        on = value.get<bool>();
      } else if (base::MemberNameMatches(key, "tags")) {
        tags = value.get<std::vector<std::string>>();
      }
    }
    return {};
  }

  friend bool operator==(const Record&, const Record&) = default;
};

// A record spelt by the input: n from the first eight bytes, on from the
// ninth, then the type and the tags separated by zero bytes.
Record spelt(std::string_view text) {
  Record r;
  for (size_t i = 0; i < 8 && i < text.size(); ++i) {
    r.n =
        static_cast<int64_t>(static_cast<uint64_t>(r.n) << 8 | static_cast<unsigned char>(text[i]));
  }
  r.on = text.size() > 8 && (text[8] & 1);
  text.remove_prefix(std::min<size_t>(9, text.size()));
  size_t cut = text.find('\0');
  r.type = std::string(text.substr(0, cut));
  while (cut != std::string_view::npos) {
    text.remove_prefix(cut + 1);
    cut = text.find('\0');
    r.tags.emplace_back(text.substr(0, cut));
  }
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = velt::fuzz::Text(data, size);
  Record read;
  if (canon::Strict(text, &read).ok()) {
    base::Result<std::string> again = canon::Marshal(read);
    Promise(again.ok() && *again == text, "Strict accepts only a record's own canonical bytes");
  }

  Record r = spelt(text);
  bool valid = base::ValidUTF8(r.type);
  for (const std::string& tag : r.tags) {
    valid = valid && base::ValidUTF8(tag);
  }
  base::Result<std::string> m = canon::Marshal(r);
  Promise(m.ok() == valid, "Marshal fails exactly on a string that is not UTF-8");
  if (m.ok()) {
    Promise(canon::Check(*m).ok(), "Marshal writes canonical text");
    Record back;
    base::Error err = canon::Strict(*m, &back);
    Promise(err.ok() && back == r, "Strict of Marshal gives the record back");
  }
  return 0;
}
