// Facts recorded when the program was built, for `velt version`.
#pragma once

#include <string>

namespace velt::cli {

struct BuildFacts {
  std::string release;      // empty when the build set no release name
  std::string commit;       // full commit identifier, empty when unknown
  std::string commit_time;  // as recorded, empty when unknown
  bool modified;            // the build's sources differed from the commit
  std::string toolchain;
  std::string os;
  std::string arch;
};

const BuildFacts& Facts();

}  // namespace velt::cli
