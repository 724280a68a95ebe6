/*
 * Resolves the path, then looks for the store folder among its parts and climbs its parents for a
 * descriptor.
 */
#include "carrier/inside.h"

#include <filesystem>

#include "base/io.h"
#include "base/path.h"
#include "carrier/descriptor.h"

namespace velt::carrier {

base::Result<Inside> InsideCarrier(const std::string& path) {
  Inside in;
  VELT_ASSIGN_OR_RETURN(in.real, base::Resolved(path));
  // A symbolic link can hide the store folder from either form, so both are searched.
  for (const std::filesystem::path way : {path, in.real}) {
    for (const std::filesystem::path& part : way) {
      in.store_dir = in.store_dir || part.native() == carrier::kStoreDir;
    }
  }
  for (std::filesystem::path p = in.real;; p = p.parent_path()) {
    if (base::Exists((p / carrier::kDescriptorName).string())) {
      in.carrier = p.string();
      break;
    }
    // The root is its own parent: from /a/b the climb tries /a, then /, and would otherwise never
    // end.
    if (p == p.parent_path()) {
      break;
    }
  }
  return in;
}

}  // namespace velt::carrier
