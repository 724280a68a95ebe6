// What sync engines leave of references: conflict copies, read as further
// heads of the branch each names.
//
//   copy of reference n → .velt/refs/<h><marker>, h = its original's name
//                         (copy_name.h); sealed as its original was, so it
//                         opens with the original's store name as
//                         associated data
#include "base/quote.h"
#include "carrier/core.h"
#include "carrier/hidden.h"
#include "carrier/ref_box.h"
#include "carrier/refs.h"
#include "carrier/writer_lock.h"

namespace velt::carrier {

base::Result<Refs::CopyList> Refs::Copies() {
  VELT_TRY(c_.closed());
  VELT_ASSIGN_OR_RETURN(std::vector<std::string> names, c_.store_->Files(Folder(kRefsFolder)));
  CopyList out;
  for (const std::string& name : names) {
    std::optional<std::string> original = CopiedHidden(name, kRefsFolder);
    if (!original.has_value()) {
      continue;
    }
    base::Result<base::Bytes> bytes = c_.store_->Read(name, kObjectLimit);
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
    switch (c_.openHere(*bytes, *original)) {
      case Core::Sealed::kOpened:
        break;
      case Core::Sealed::kForeign:
        continue;  // another carrier's history (Others)
      case Core::Sealed::kNone:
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
    VELT_ASSIGN_OR_RETURN(std::string own, c_.refName(box->name));
    if (!BranchName::Check(box->name).ok() || own != *original) {
      out.unread.push_back({name, "names no branch of its place"});
      continue;
    }
    out.heads[box->name].push_back(HeadCopy{*id, name});
  }
  return out;
}

base::Error Refs::DropCopies(const std::vector<std::string>& files) {
  for (const std::string& file : files) {
    if (!CopiedHidden(file, kRefsFolder).has_value()) {
      return base::Errorf("carrier: {} is no conflict copy of a reference", base::Quote(file));
    }
  }
  VELT_ASSIGN_OR_RETURN(WriteLock held, lock_.Take());
  for (const std::string& file : files) {
    VELT_TRY(c_.store_->Remove(file));
  }
  return {};
}

}  // namespace velt::carrier
