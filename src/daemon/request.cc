/*
 * Turns one JSON line into a Request or a ReceiptRequest. Both decoders parse the line into a
 * document, then pull out members by name through small typed readers, which share one lookup rule
 * for spelling, repeats and null. An absent member leaves its field at the default, and the first
 * wrong type ends decoding with an error. Neither decoder looks at members it does not know, so
 * the same line can be read by both, each checking just its own part.
 */
#include "daemon/request.h"

#include <functional>
#include <limits>

#include "base/json.h"

namespace velt::daemon {

namespace {

using Json = base::Json;  // keeps the members in the order of the line

// Turns the library's exceptions into errors, so that bad input does not throw past this point.
// The library's tag is cut from the message: "[json.exception.parse_error.101] parse error at …"
// becomes "json: parse error at …".
base::Result<Json> parse(std::string_view line) {
  try {
    return Json::parse(line.begin(), line.end());
  } catch (const nlohmann::json::exception& e) {
    std::string_view what = e.what();
    if (what.starts_with("[json.exception.")) {
      if (size_t close = what.find("] "); close != std::string_view::npos) {
        what.remove_prefix(close + 2);
      }
    }
    return base::Errorf("json: {}", what);
  }
}

base::Error wrongType(const Json& v, std::string_view field) {
  return base::Errorf("json: cannot read {} into the field {}", base::JSONTypeName(v), field);
}

// The member for `name`: the last of that exact name, else the last whose
// name matches without regard to letter case. Null when absent or null.
const Json* member(const Json& obj, std::string_view name) {
  // Both candidates are overwritten as the scan goes on, so the last of each kind stays. Given
  // "OP", "op" and "Op", the value of "op" is taken though "Op" comes later.
  const Json* exact = nullptr;
  const Json* folded = nullptr;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (it.key() == name) {
      exact = &it.value();
    } else if (base::MemberNameMatches(it.key(), name)) {
      folded = &it.value();
    }
  }
  const Json* v = exact != nullptr ? exact : folded;
  // The null test comes after the choice: an exact member that is null hides a value under another
  // spelling, so {"OP":"get","op":null} leaves the field unset.
  return v == nullptr || v->is_null() ? nullptr : v;
}

base::Error text(const Json& obj, std::string_view name, std::string& out) {
  const Json* v = member(obj, name);
  if (v == nullptr) {
    return {};
  }
  if (!v->is_string()) {
    return wrongType(*v, name);
  }
  out = v->get<std::string>();
  return {};
}

base::Error texts(const Json& obj, std::string_view name, std::vector<std::string>& out) {
  const Json* v = member(obj, name);
  if (v == nullptr) {
    return {};
  }
  if (!v->is_array()) {
    return wrongType(*v, name);
  }
  out.clear();
  for (const Json& item : *v) {
    // A null item becomes an empty string and keeps its place: ["a",null,"b"] gives three entries.
    if (item.is_null()) {
      out.emplace_back();
      continue;
    }
    if (!item.is_string()) {
      return wrongType(item, name);
    }
    out.push_back(item.get<std::string>());
  }
  return {};
}

// Takes whole numbers that fit int64_t and refuses the rest, including numbers written with a
// fraction such as 2.0, which the parser holds as floating point.
base::Error integer(const Json& obj, std::string_view name, int64_t& out) {
  const Json* v = member(obj, name);
  if (v == nullptr) {
    return {};
  }
  // The library's is_number_integer is true of unsigned values too, and its parser stores
  // non-negative numbers as unsigned. So -5 is taken here and 20 by the next test.
  if (v->is_number_integer() && !v->is_number_unsigned()) {
    out = v->get<int64_t>();
    return {};
  }
  // The range is checked before the cast: 9223372036854775807 passes, and one more falls through
  // to the type error instead of turning negative.
  if (v->is_number_unsigned() &&
      v->get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    out = static_cast<int64_t>(v->get<uint64_t>());
    return {};
  }
  return wrongType(*v, name);
}

// Each object of the list `name` read by `read`.
template <typename T>
base::Error records(const Json& obj, std::string_view name, std::vector<T>& out,
                    const std::function<base::Error(const Json&, T&)>& read) {
  const Json* v = member(obj, name);
  if (v == nullptr) {
    return {};
  }
  if (!v->is_array()) {
    return wrongType(*v, name);
  }
  out.clear();
  for (const Json& item : *v) {
    T record;
    // A null item skips the reader and is still added, as a record with nothing set, so positions
    // in the list match those in the line.
    if (!item.is_null()) {
      if (!item.is_object()) {
        return wrongType(item, name);
      }
      // A failure returns with the list partly filled; the decoders below then drop the whole
      // request.
      VELT_TRY(read(item, record));
    }
    out.push_back(std::move(record));
  }
  return {};
}

// The line's one value: an object, or null for a request with nothing set.
base::Result<Json> object(std::string_view line) {
  VELT_ASSIGN_OR_RETURN(Json doc, parse(line));
  if (!doc.is_object() && !doc.is_null()) {
    return base::Errorf("json: cannot read {} into a request", base::JSONTypeName(doc));
  }
  return doc;
}

}  // namespace

base::Result<Request> DecodeRequest(std::string_view line) {
  VELT_ASSIGN_OR_RETURN(Json doc, object(line));
  Request r;
  // A null line is a valid request with all fields at their defaults; it has no members to look
  // up.
  if (doc.is_null()) {
    return r;
  }
  // Pairs each member name with the field it fills; a new string member needs a row here. Rows are
  // read in this order, so with both "op" and "key" of a wrong type the error names "op".
  for (auto [name, out] : {std::pair{"op", &r.op},
                           {"id", &r.id},
                           {"raw", &r.raw},
                           {"address", &r.address},
                           {"verb", &r.verb},
                           {"message", &r.message},
                           {"payload", &r.payload},
                           {"key", &r.key},
                           {"branch", &r.branch},
                           {"namespace", &r.name_space},
                           {"version", &r.version},
                           {"unknown", &r.unknown},
                           {"repeat", &r.repeat},
                           {"retry", &r.retry},
                           {"compensate", &r.compensate},
                           {"ending", &r.ending},
                           {"anchor", &r.anchor}}) {
    VELT_TRY(text(doc, name, *out));
  }
  VELT_TRY(integer(doc, "limit", r.limit));
  VELT_TRY(texts(doc, "can", r.can));
  VELT_TRY(records<ClaimIn>(doc, "claims", r.claims, [](const Json& j, ClaimIn& c) {
    VELT_TRY(text(j, "saying", c.saying));
    return texts(j, "from", c.from);
  }));
  VELT_TRY(records<ActIn>(doc, "acts", r.acts, [](const Json& j, ActIn& a) {
    VELT_TRY(text(j, "doing", a.doing));
    VELT_TRY(text(j, "authority", a.authority));
    return text(j, "receipt", a.receipt);
  }));
  return r;
}

base::Result<ReceiptRequest> DecodeReceiptRequest(std::string_view line) {
  VELT_ASSIGN_OR_RETURN(Json doc, object(line));
  ReceiptRequest r;
  if (doc.is_null()) {
    return r;
  }
  for (auto [name, out] : {std::pair{"address", &r.address},
                           {"key", &r.key},
                           {"branch", &r.branch},
                           {"doing", &r.doing},
                           {"intent", &r.intent},
                           {"outcome", &r.outcome},
                           {"saying", &r.saying},
                           {"once", &r.once}}) {
    VELT_TRY(text(doc, name, *out));
  }
  // An absent or null witness leaves its fields empty and is no error here; any other value that
  // is not an object is refused.
  if (const Json* w = member(doc, "witness")) {
    if (!w->is_object()) {
      return wrongType(*w, "witness");
    }
    for (auto [name, out] : {std::pair{"origin", &r.witness.origin},
                             {"authority", &r.witness.authority},
                             {"audience", &r.witness.audience},
                             {"state", &r.witness.state},
                             {"wayBack", &r.witness.way_back}}) {
      VELT_TRY(text(*w, name, *out));
    }
  }
  return r;
}

}  // namespace velt::daemon
