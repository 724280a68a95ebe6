/*
 * Turns a Slot into one fixed line of JSON and back, and derives strings from it: a file name, a
 * header, a settings line and a readable time. DecodeSlot ends by running EncodeSlot on what it
 * read and comparing bytes, so the two must change together. SlotFileName hashes that same text,
 * which ties a slot's name to its exact bytes.
 */
#include "carrier/slot_file.h"

#include <fmt/format.h>

#include <ctime>

#include "base/bytes.h"
#include "base/json.h"
#include "crypto/sha256.h"

namespace velt::carrier {

namespace {

// Written by EncodeSlot and required by DecodeSlot: raising it makes every slot already stored
// unreadable here.
constexpr int64_t kSlotVersion = 1;

base::Error bad(std::string_view what) { return base::Errorf("slot: {}", what); }

// Escaping is part of the stored form: another HtmlEscape setting would give other bytes for
// values with characters such as "<", and slots holding them would no longer decode.
void member(std::string& out, std::string_view name, std::string_view value) {
  base::AppendJSONString(out, name, base::HtmlEscape::kNo);
  out += ':';
  base::AppendJSONString(out, value, base::HtmlEscape::kNo);
}

}  // namespace

std::string_view SlotKindName(SlotKind kind) {
  switch (kind) {
    case SlotKind::kPassphrase:
      return "passphrase";
    case SlotKind::kRecovery:
      return "recovery";
    case SlotKind::kRetired:
      return "retired";
  }
  return "";
}

// Member order, the lack of spaces and the final newline all count, since DecodeSlot refuses a
// text that differs in any byte.
std::string EncodeSlot(const Slot& s) {
  std::string out = fmt::format("{{\"slot\":{},", kSlotVersion);
  member(out, "kind", SlotKindName(s.kind));
  out += ',';
  member(out, "anchor", s.anchor);
  out += fmt::format(",\"made\":{},\"kdf\":{{", s.made);
  member(out, "alg", s.alg);
  out += ',';
  member(out, "salt", s.salt);
  out += fmt::format(",\"iter\":{}}},", s.iter);
  member(out, "sealed", s.sealed);
  out += ',';
  member(out, "key", s.key);
  out += ',';
  member(out, "check", s.check);
  out += "}\n";
  return out;
}

base::Result<Slot> DecodeSlot(std::string_view text) {
  base::Result<nlohmann::json> doc = base::ParseJSON(text);
  if (!doc.ok() || !doc->is_object()) {
    return bad("not a slot");
  }
  auto str = [&](const nlohmann::json& obj, const char* name, std::string& out) -> bool {
    auto it = obj.find(name);
    if (it == obj.end() || !it->is_string()) {
      return false;
    }
    out = it->get<std::string>();
    return true;
  };
  // An unsigned number above the int64_t range passes this test and wraps, 18446744073709551615 to
  // -1; the comparison at the end then refuses it.
  auto num = [&](const nlohmann::json& obj, const char* name, int64_t& out) -> bool {
    auto it = obj.find(name);
    if (it == obj.end() || !it->is_number_integer()) {
      return false;
    }
    out = it->get<int64_t>();
    return true;
  };
  Slot s;
  int64_t version = 0;
  std::string kind;
  auto kdf = doc->find("kdf");
  if (!num(*doc, "slot", version) || !str(*doc, "kind", kind) || !str(*doc, "anchor", s.anchor) ||
      !num(*doc, "made", s.made) || kdf == doc->end() || !kdf->is_object() ||
      !str(*kdf, "alg", s.alg) || !str(*kdf, "salt", s.salt) || !num(*kdf, "iter", s.iter) ||
      !str(*doc, "sealed", s.sealed) || !str(*doc, "key", s.key) || !str(*doc, "check", s.check)) {
    return bad("not a slot");
  }
  if (version != kSlotVersion) {
    return bad(fmt::format("unknown version ({})", version));
  }
  if (kind == "passphrase") {
    s.kind = SlotKind::kPassphrase;
  } else if (kind == "recovery") {
    s.kind = SlotKind::kRecovery;
  } else if (kind == "retired") {
    s.kind = SlotKind::kRetired;
  } else {
    return bad("unknown kind");
  }
  // One text per slot: its name is its content's.
  if (EncodeSlot(s) != text) {
    return bad("not in its one form");
  }
  return s;
}

std::string SlotHeader(const Slot& s) {
  return fmt::format("{}\n{}\n{}\n{}\n{}\n{}", SlotKindName(s.kind), s.anchor, s.made, s.alg,
                     s.salt, s.iter);
}

// The first 16 of the 32 digest bytes, as 32 hex digits.
std::string SlotFileName(std::string_view text) {
  crypto::Sha256Digest sum = crypto::Sha256(base::AsBytes(text));
  return std::string(kSlotsFolder) + base::Hex(base::ByteView(sum).first(16));
}

// UTC to the minute, seconds dropped: 90 gives "1970-01-01 00:01 UTC". A year too large for
// std::tm falls back to the bare count.
std::string WhenChanged(int64_t made) {
  std::time_t t = static_cast<std::time_t>(made);
  std::tm tm{};
  if (gmtime_r(&t, &tm) == nullptr) {
    return fmt::format("{} seconds after 1970", made);
  }
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &tm);
  return text;
}

std::string SlotSettings(std::string_view salt, int64_t iter) {
  return fmt::format("{} {}", salt, iter);
}

}  // namespace velt::carrier
