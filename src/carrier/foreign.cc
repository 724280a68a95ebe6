// Another carrier's history in this carrier's folder (carrier.h, Others):
// recognised by the copy of its velt.json that opens with this carrier's
// passphrase, and each of its files by opening under its objKey.
#include "carrier/foreign.h"

#include <algorithm>

#include "carrier/copy_name.h"
#include "carrier/hidden.h"
#include "carrier/objects.h"
#include "crypto/kdf.h"

namespace velt::carrier {

base::Result<bool> Core::unopenedRefs() {
  VELT_ASSIGN_OR_RETURN(std::vector<std::string> refs, store_->Files(Folder(kRefsFolder)));
  for (const std::string& file : refs) {
    if (!IsRefFile(file)) {
      continue;
    }
    base::Result<base::Bytes> box = store_->Read(file, kObjectLimit);
    if (box.ok() && box_->OpenInPlace(*box, base::AsBytes(file))) {
      return true;
    }
  }
  return false;
}

base::Error Core::recognise(base::ByteView passphrase) {
  VELT_ASSIGN_OR_RETURN(std::vector<std::string> top, store_->Files(""));
  std::optional<bool> strange;  // a reference here this carrier's keys do not open
  for (const std::string& file : top) {
    if (CopyOf(file) != kDescriptorName) {
      continue;
    }
    base::Result<base::Bytes> text = store_->Read(file, kDescriptorLimit);
    if (!text.ok()) {
      if (base::Is(text.error(), kNotFound) || base::Is(text.error(), kOverLimit)) {
        continue;  // gone, or reported by the union
      }
      return text.error();
    }
    // Only a whole descriptor of another ledger, within the limits Open
    // keeps; anything else is the union's to report.
    base::Result<Descriptor> d = DecodeDescriptor(base::AsText(*text));
    if (!d.ok() || d->version != kVersion || d->alg != kKDFAlg || d->iter < kMinIter ||
        d->iter > kMaxIter) {
      continue;
    }
    base::Result<frame::ID> anchor = frame::ParseID(d->anchor);
    base::Result<base::Bytes> salt = base::Unbase64(d->salt);
    if (!anchor.ok() || *anchor == anchor_ || !salt.ok()) {
      continue;
    }
    // A further copy of a carrier recognised already: its passphrase key
    // serves when the salt is the same.
    Foreign* known = nullptr;
    for (const std::shared_ptr<Foreign>& f : foreign_) {
      if (f->anchor == *anchor) {
        known = f.get();
      }
    }
    // A derivation is paid only when there is something to recognise: a
    // reference this carrier's keys do not open, or a folder beside that
    // holds that ledger (a move stopped after its files went). A copy
    // without either is the union's to report.
    if (known == nullptr) {
      if (!strange.has_value()) {
        VELT_ASSIGN_OR_RETURN(strange, unopenedRefs());
      }
      base::Result<Beside> beside = besideFor(*anchor, nullptr);
      if (!*strange && !(beside.ok() && beside->exists)) {
        continue;
      }
    }
    base::Secret key;
    if (known != nullptr && known->salt == d->salt && known->iter == d->iter) {
      key = known->pass_key.Copy();
    } else {
      VELT_ASSIGN_OR_RETURN(key, crypto::Pbkdf2Sha256(passphrase, *salt, d->iter));
    }
    base::Result<SealedBlock> block = openBlock(key, *d);
    if (!block.ok() || block->master.size() != kMasterSize) {
      continue;  // the union says it does not open
    }
    for (auto& [name, value] : block->secrets) {
      value.Wipe();
    }
    if (known != nullptr) {
      if (SameSecret(known->master, block->master)) {
        known->copies.push_back(file);
      }
      continue;
    }
    // Only a history: a copy with none of its references here (another
    // ledger's velt.json copied in by hand) is the union's to report.
    auto f = std::make_shared<Foreign>();
    f->file = file;
    f->anchor = *anchor;
    f->salt = d->salt;
    f->iter = d->iter;
    f->pass_key = std::move(key);
    f->master = std::move(block->master);
    base::Secret obj_key, name_key;
    VELT_TRY(workingKeys(f->master, obj_key, name_key));
    VELT_ASSIGN_OR_RETURN(crypto::Box box, crypto::Box::New(obj_key.view()));
    VELT_ASSIGN_OR_RETURN(crypto::Mac mac, crypto::Mac::New(name_key.view()));
    f->box.emplace(std::move(box));
    f->mac.emplace(std::move(mac));
    VELT_ASSIGN_OR_RETURN(bool history, historyOf(*f));
    if (history) {
      foreign_.push_back(std::move(f));
    }
  }
  return {};
}

base::Result<bool> Core::historyOf(Foreign& f) {
  VELT_ASSIGN_OR_RETURN(std::vector<std::string> refs, store_->Files(Folder(kRefsFolder)));
  for (const std::string& file : refs) {
    if (!IsRefFile(file)) {
      continue;
    }
    base::Result<base::Bytes> box = store_->Read(file, kObjectLimit);
    if (!box.ok() || box->size() < crypto::kBoxOverhead) {
      continue;
    }
    base::Bytes out(box->size() - crypto::kBoxOverhead);
    if (!f.box->Open(*box, base::AsBytes(file), out)) {
      return true;
    }
  }
  // None left here, and the folder beside holds it: a move stopped after
  // its files went, before its velt.json did.
  base::Result<Beside> to = besideFor(f.anchor, &*f.box);
  return to.ok() && to->exists;
}

base::Error Core::rerecognise() {
  if (foreign_.empty()) {
    return {};
  }
  VELT_ASSIGN_OR_RETURN(std::vector<std::string> top, store_->Files(""));
  auto here = [&](const std::string& file) {
    return std::binary_search(top.begin(), top.end(), file);
  };
  // Copies another writer moved out meanwhile go; the first left takes the
  // place of one that went.
  for (const std::shared_ptr<Foreign>& f : foreign_) {
    std::erase_if(f->copies, [&](const std::string& c) { return !here(c); });
    if (!here(f->file)) {
      f->file.clear();
      if (!f->copies.empty()) {
        f->file = f->copies.front();
        f->copies.erase(f->copies.begin());
      }
    }
  }
  std::erase_if(foreign_, [](const std::shared_ptr<Foreign>& f) { return f->file.empty(); });
  // New copies of a carrier known, sealed under its salt.
  for (const std::string& file : top) {
    if (CopyOf(file) != kDescriptorName || foreignDescriptor(file)) {
      continue;
    }
    base::Result<base::Bytes> text = store_->Read(file, kDescriptorLimit);
    if (!text.ok()) {
      continue;
    }
    base::Result<Descriptor> d = DecodeDescriptor(base::AsText(*text));
    if (!d.ok()) {
      continue;
    }
    for (const std::shared_ptr<Foreign>& f : foreign_) {
      if (d->anchor != f->anchor.String() || d->salt != f->salt || d->iter != f->iter) {
        continue;
      }
      base::Result<SealedBlock> block = openBlock(f->pass_key, *d);
      if (block.ok()) {
        for (auto& [name, value] : block->secrets) {
          value.Wipe();
        }
        if (SameSecret(block->master, f->master)) {
          f->copies.push_back(file);
        }
      }
      break;
    }
  }
  return {};
}

bool Core::foreignDescriptor(std::string_view file) const {
  for (const std::shared_ptr<Foreign>& f : foreign_) {
    if (f->file == file || std::find(f->copies.begin(), f->copies.end(), file) != f->copies.end()) {
      return true;
    }
  }
  return false;
}

Core::Foreign* Core::foreignOf(base::ByteView box, std::string_view ad) {
  if (box.size() < crypto::kBoxOverhead) {
    return nullptr;
  }
  base::Bytes out(box.size() - crypto::kBoxOverhead);
  for (const std::shared_ptr<Foreign>& f : foreign_) {
    if (!f->box->Open(box, base::AsBytes(ad), out)) {
      base::WipeBytes(out);
      return f.get();
    }
  }
  return nullptr;
}

Core::Sealed Core::openHere(base::Bytes& box, std::string_view ad) {
  if (foreign_.empty()) {
    return box_->OpenInPlace(box, base::AsBytes(ad)) ? Sealed::kNone : Sealed::kOpened;
  }
  // A failed open wipes the box: another carrier's keys try a copy.
  base::Bytes kept = box;
  if (!box_->OpenInPlace(box, base::AsBytes(ad))) {
    return Sealed::kOpened;
  }
  return foreignOf(kept, ad) != nullptr ? Sealed::kForeign : Sealed::kNone;
}

base::Error Core::eachSealed(std::string_view dir, size_t limit, std::vector<Unread>& unread,
                             const std::function<base::Error(Opened&)>& visit) {
  VELT_ASSIGN_OR_RETURN(std::vector<std::string> files, store_->Files(Folder(dir)));
  for (const std::string& file : files) {
    std::optional<std::string> place = PlaceOf(file, dir);
    if (!place.has_value()) {
      continue;  // not velt's: Strays lists it
    }
    base::Result<base::Bytes> bytes = store_->Read(file, limit);
    if (!bytes.ok()) {
      if (base::Is(bytes.error(), kNotFound)) {
        continue;  // removed by another writer meanwhile
      }
      if (base::Is(bytes.error(), kOverLimit)) {
        unread.push_back({file, "is too large"});
        continue;
      }
      return bytes.error();
    }
    switch (openHere(*bytes, *place)) {
      case Sealed::kOpened:
        break;
      case Sealed::kForeign:
        continue;  // another carrier's history (Others)
      case Sealed::kNone:
        unread.push_back({file, "does not open with this carrier's keys"});
        continue;
    }
    Opened opened{file, std::move(*place), base::Secret(*bytes)};
    base::WipeBytes(*bytes);
    VELT_TRY(visit(opened));
  }
  return {};
}

base::Result<bool> Core::foreignObject(const std::string& name) {
  if (foreign_.empty() || own_objects_.contains(name)) {
    return false;
  }
  for (const std::shared_ptr<Foreign>& f : foreign_) {
    if (f->objects.contains(name)) {
      return true;
    }
  }
  base::Result<base::Bytes> bytes = store_->Read(name, kObjectLimit);
  if (!bytes.ok()) {
    if (base::Is(bytes.error(), kNotFound) || base::Is(bytes.error(), kOverLimit) ||
        base::Is(bytes.error(), base::kNotRegular)) {
      return false;  // the reader of the objects says what it is
    }
    return bytes.error();
  }
  if (Foreign* f = foreignOf(*bytes, name)) {
    f->objects.insert(name);
    return true;
  }
  own_objects_.insert(name);
  return false;
}

base::Result<std::vector<store::Listed>> Core::withoutForeign(std::vector<store::Listed> listed) {
  if (foreign_.empty()) {
    return listed;
  }
  std::vector<store::Listed> out;
  out.reserve(listed.size());
  for (store::Listed& l : listed) {
    VELT_ASSIGN_OR_RETURN(bool theirs, foreignObject(l.name));
    if (!theirs) {
      out.push_back(std::move(l));
    }
  }
  return out;
}

}  // namespace velt::carrier
