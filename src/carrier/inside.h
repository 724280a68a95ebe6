// Whether a path lies inside a carrier. Nothing velt makes outside a
// carrier's own writes (a new ledger, a library, a carried copy, carried
// files) is ever put inside one, where its files would be taken for the
// carrier's own and break it. The path is judged as it resolves on disk, so
// a symbolic link on its way does not lead around the judgement.
#pragma once

#include <string>

#include "base/result.h"

namespace velt::carrier {

struct Inside {
  std::string real;        // the path as it resolves (base::Resolved)
  bool store_dir = false;  // a carrier's own .velt folder is on its way, as written or resolved
  std::string carrier;     // the nearest folder at or above `real` holding a velt.json; or empty
  bool any() const { return store_dir || !carrier.empty(); }
};
// Where the absolute `path` lies among carriers.
base::Result<Inside> InsideCarrier(const std::string& path);

}  // namespace velt::carrier
