// What sync engines leave in a carrier: conflict copies of references, read
// as further heads of the branch each names, and files that are not velt's.
//
//   copy of reference n → .velt/refs/<h><marker>, h = its original's name
//                         (copy_name.h); sealed as its original was, so it
//                         opens with the original's store name as
//                         associated data
#include "base/quote.h"
#include "carrier/carrier.h"
#include "carrier/hidden.h"
#include "carrier/ref_box.h"

namespace velt::carrier {

bool Carrier::IsVeltName(std::string_view name) {
  if (IsObjectName(name)) {
    return true;
  }
  for (std::string_view dir : {kRefsFolder, kKeysFolder, kDroppedFolder, kCacheFolder}) {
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
         CopiedHidden(name, kKeysFolder).has_value() ||
         CopiedHidden(name, kDroppedFolder).has_value();
}

bool Carrier::isRefFile(std::string_view name) {
  std::optional<std::string_view> base = InFolder(name, kRefsFolder);
  return base.has_value() && IsHidden(*base);
}

base::Result<Carrier::RefCopyList> Carrier::RefCopies() {
  VELT_TRY(closed());
  VELT_ASSIGN_OR_RETURN(std::vector<std::string> names, store_->Files(Folder(kRefsFolder)));
  RefCopyList out;
  for (const std::string& name : names) {
    std::optional<std::string> original = CopiedHidden(name, kRefsFolder);
    if (!original.has_value()) {
      continue;
    }
    base::Result<base::Bytes> bytes = store_->Read(name, kObjectLimit);
    if (!bytes.ok()) {
      if (base::Is(bytes.error(), kNotFound)) {
        continue;  // absorbed by another writer meanwhile
      }
      if (!base::Is(bytes.error(), kOverLimit)) {
        return bytes.error();
      }
      out.unread.push_back({name, "is larger than a reference"});
      continue;
    }
    switch (openHere(*bytes, *original)) {
      case Sealed::kOpened:
        break;
      case Sealed::kForeign:
        continue;  // another carrier's history (Others)
      case Sealed::kNone:
        out.unread.push_back({name, "does not open with this carrier's keys"});
        continue;
    }
    std::optional<RefBox> box = DecodeRefBox(*bytes);
    base::Result<frame::ID> id =
        box.has_value() ? frame::ParseID(box->id) : base::Result<frame::ID>(kCorrupt);
    if (!id.ok()) {
      out.unread.push_back({name, "is not a reference"});
      continue;
    }
    VELT_ASSIGN_OR_RETURN(std::string own, refName(box->name));
    if (CheckBranchName(box->name) || own != *original) {
      out.unread.push_back({name, "names no branch of its place"});
      continue;
    }
    out.heads[box->name].push_back(HeadCopy{*id, name});
  }
  return out;
}

base::Error Carrier::DropCopies(const std::vector<std::string>& files) {
  for (const std::string& file : files) {
    if (!CopiedHidden(file, kRefsFolder).has_value()) {
      return base::Errorf("carrier: {} is no conflict copy of a reference", base::Quote(file));
    }
  }
  VELT_ASSIGN_OR_RETURN(WriteLock held, Lock());
  for (const std::string& file : files) {
    VELT_TRY(store_->Remove(file));
  }
  return {};
}

base::Result<std::vector<std::string>> Carrier::Strays() {
  VELT_TRY(closed());
  VELT_ASSIGN_OR_RETURN(std::vector<std::string> names, store_->List(kStoreDir));
  std::erase_if(names, [](const std::string& name) {
    size_t slash = name.rfind('/');
    return IsVeltName(name) ||
           IsEngineTemp(slash == std::string::npos ? name : name.substr(slash + 1));
  });
  return names;
}

}  // namespace velt::carrier
