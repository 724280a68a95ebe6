// A branch name checked once, where it enters: a BranchName is made only by
// BranchName::Check, so whatever holds one may store a reference under it.
#pragma once

#include <compare>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velt::carrier {

class BranchName {
 public:
  // A non-empty valid UTF-8 name without '/' and '\' ("carrier: bad branch
  // name <name quoted>"), without a control character (base::IsControl;
  // "carrier: bad branch name <name quoted>: a name holds no control
  // characters ..."), short enough for its sealed reference to be read back.
  static base::Result<BranchName> Check(std::string_view name);
  // The branch every ledger begins with.
  static const BranchName& Main();

  const std::string& String() const { return name_; }
  operator const std::string&() const { return name_; }  // NOLINT: a name is its text
  auto operator<=>(const BranchName&) const = default;

 private:
  explicit BranchName(std::string name) : name_(std::move(name)) {}
  std::string name_;
};

}  // namespace velt::carrier
