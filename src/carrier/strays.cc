// Files below .velt that are not velt's: what a desktop or a sync engine
// leaves, skipped by every read.
#include "carrier/carrier.h"
#include "carrier/hidden.h"
#include "carrier/house.h"
#include "carrier/slot_file.h"

namespace velt::carrier {

bool Carrier::IsVeltName(std::string_view name) {
  if (Objects::IsName(name)) {
    return true;
  }
  for (std::string_view dir :
       {kRefsFolder, kBatchesFolder, kDroppedFolder, kOldCacheFolder, kSlotsFolder}) {
    std::optional<std::string_view> base = InFolder(name, dir);
    if (base.has_value() && IsHidden(*base)) {
      return true;
    }
  }
  // A carrier being built to take another carrier's history out.
  if (name.starts_with(kPartingFolder)) {
    return true;
  }
  return CopiedHidden(name, kRefsFolder).has_value() ||
         CopiedHidden(name, kBatchesFolder).has_value() ||
         CopiedHidden(name, kDroppedFolder).has_value() ||
         CopiedHidden(name, kSlotsFolder).has_value();
}

base::Result<std::vector<std::string>> Carrier::Strays() {
  VELT_TRY(house_->core.closed());
  VELT_ASSIGN_OR_RETURN(std::vector<std::string> names, house_->core.store_->List(kStoreDir));
  std::erase_if(names, [](const std::string& name) {
    size_t slash = name.rfind('/');
    return IsVeltName(name) ||
           IsEngineTemp(slash == std::string::npos ? name : name.substr(slash + 1));
  });
  return names;
}

}  // namespace velt::carrier
