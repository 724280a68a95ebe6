// A file of a carrier that does not read back, and why: reported and left
// alone.
#pragma once

#include <string>

namespace velt::carrier {

// A conflict copy (of a reference, of velt.json or of a keyring batch), a
// keyring batch, a drop mark or a reference that does not open with this
// carrier's keys, or does not name what its place says.
struct Unread {
  std::string file;
  std::string why;
};

}  // namespace velt::carrier
