/*
 * Turns a branch name and a head id into the JSON that a reference seals, and reads that JSON back
 * into a RefBox.
 */
#include "carrier/ref_box.h"

#include <utility>

#include "base/json.h"

namespace velt::carrier {

std::string EncodeRefBox(const std::string& name, const frame::ID& id) {
  base::Json box;
  box["name"] = name;
  box["id"] = id.String();
  return base::WriteJSON(box);
}

std::optional<RefBox> DecodeRefBox(base::ByteView text) {
  base::Result<nlohmann::json> doc = base::ParseJSON(base::AsText(text));
  if (!doc.ok() || !(doc->is_object() || doc->is_null())) {
    return std::nullopt;
  }
  RefBox box;
  for (auto [key, out] : {std::pair{"name", &box.name}, std::pair{"id", &box.id}}) {
    const nlohmann::json* v = base::FindMember(*doc, key);
    if (v == nullptr || v->is_null()) {
      continue;
    }
    // A member of the wrong type rejects the whole box, even after the other field was filled.
    if (!v->is_string()) {
      return std::nullopt;
    }
    *out = v->get<std::string>();
  }
  return box;
}

}  // namespace velt::carrier
