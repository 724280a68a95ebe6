// The reference box: the plaintext of a sealed reference, compact JSON
// {"name":"<branch name>","id":"<64 lowercase hex digits of the head>"}.
#pragma once

#include <optional>
#include <string>

#include "base/bytes.h"
#include "frame/id.h"

namespace velt::carrier {

struct RefBox {
  std::string name;
  std::string id;

  friend bool operator==(const RefBox&, const RefBox&) = default;
};

// The compact JSON of a reference to `id` named `name`.
std::string EncodeRefBox(const std::string& name, const frame::ID& id);

// Reads a reference's JSON leniently, as a standard reader does: member
// names match without regard to letter case (an exact match wins), other
// members are ignored, null leaves a field empty. Nothing but a JSON object
// (or null) whose "name" and "id", where present, are strings; the id is not
// checked here.
std::optional<RefBox> DecodeRefBox(base::ByteView text);

}  // namespace velt::carrier
