#include "ops/heads.h"

#include <algorithm>
#include <string_view>

#include "session/copies.h"

namespace velt::ops {

base::Result<std::vector<std::string>> JoinNumbered(session::Live& live,
                                                    const std::vector<frame::ID>& heads,
                                                    const frame::ID& merge) {
  std::vector<std::string> moved;
  load::Refs refs = live.refs();
  for (const auto& [name, target] : refs) {
    std::string_view rest = std::string_view(name).substr(std::min<size_t>(name.size(), 5));
    bool numbered = name.starts_with("main-") && !rest.empty() &&
                    rest.find_first_not_of("0123456789") == std::string_view::npos;
    if (numbered && std::find(heads.begin(), heads.end(), target) != heads.end()) {
      VELT_TRY(live.SetRef(name, merge));
      moved.push_back(name);
    }
  }
  return moved;
}

HeadCensus Census(session::Live& live) {
  HeadCensus out;
  carrier::Refs::CopyList copies;
  // Heads a sync engine kept beside a branch, from another device.
  if (base::Result<carrier::Refs::CopyList> found = live.car().refs().Copies(); found.ok()) {
    copies = std::move(found).value();
    for (const auto& [branch, heads] : copies.heads) {
      out.copied.emplace_back(branch, heads.size());
    }
  }
  out.unnamed = session::UnnamedHeads(live.led(), live.refs(), session::CopyHeads(copies)).size();
  return out;
}

}  // namespace velt::ops
