// Drop marks: what keeps a dropped keyring entry dropped on every device.
//
//   drop mark → .velt/dropped/<h>; plaintext: EncodeKeyBatch of one entry,
//               the dropped entry's name → HMAC(nameKey, "dropped-value:" ‖
//               its value); h = hex of the first 16 bytes of HMAC(nameKey,
//               "dropped:" ‖ plaintext); sealed under objKey with its store
//               name as associated data; written once (WriteNew), removed
//               only when the same value is given to the keyring again.
//
// A mark names the value, never holds the key: the union leaves out every
// entry holding a marked value, whatever name a source gives it (the union
// may have kept it under another), and a later key of the same name with
// another value is not touched by an old mark. Two devices that drop the
// same entry name the same file; a sync engine that meets the two keeps
// one and copies the other, which is read as a mark too and absorbed by the
// next writer.
#include <fmt/format.h>

#include <algorithm>

#include "carrier/carrier.h"
#include "carrier/hidden.h"

namespace velt::carrier {

namespace {

constexpr std::string_view kValueTag = "dropped-value:";
constexpr std::string_view kMarkTag = "dropped:";
// A mark holds one name and one digest; this leaves room for any name.
constexpr size_t kMarkLimit = kDescriptorLimit;

}  // namespace

base::Result<std::string> Carrier::markOf(const base::Secret& value) {
  VELT_TRY(closed());
  VELT_ASSIGN_OR_RETURN(crypto::Mac::Digest mac,
                        mac_->Sum(base::AsBytes(kValueTag), value.view()));
  return base::Hex(mac);
}

base::Result<std::string> Carrier::markName(const base::Secret& plain) {
  VELT_ASSIGN_OR_RETURN(crypto::Mac::Digest h, mac_->Sum(base::AsBytes(kMarkTag), plain.view()));
  return std::string(kDroppedFolder) + base::Hex(base::ByteView(h).first(kHiddenSize / 2));
}

base::Error Carrier::writeMark(const std::string& name, const std::string& mark) {
  VELT_ASSIGN_OR_RETURN(base::Bytes digest, base::Unhex(mark));
  std::map<std::string, base::Secret> one;
  one.emplace(name, base::Secret(digest));
  base::Secret plain = EncodeKeyBatch(one);
  VELT_ASSIGN_OR_RETURN(std::string file, markName(plain));
  VELT_ASSIGN_OR_RETURN(base::Bytes box, box_->Seal(plain.view(), base::AsBytes(file)));
  base::Error err = store_->WriteNew(file, box);
  // The same entry was dropped before, here or on another device.
  if (err && !base::Is(err, base::kExists)) {
    return err;
  }
  std::vector<std::string>& files = marks_[mark].files;
  marks_[mark].name = name;
  if (std::find(files.begin(), files.end(), file) == files.end()) {
    files.push_back(file);
  }
  return {};
}

base::Error Carrier::markDropped(const std::vector<std::string>& names) {
  VELT_TRY(closed());
  for (const std::string& name : names) {
    auto it = secrets_.find(name);
    if (it == secrets_.end()) {
      continue;
    }
    VELT_ASSIGN_OR_RETURN(std::string mark, markOf(it->second));
    VELT_TRY(writeMark(name, mark));
  }
  return {};
}

base::Error Carrier::unmark(const std::map<std::string, base::Secret>& entries) {
  for (const auto& [name, value] : entries) {
    if (marks_.empty()) {
      return {};
    }
    VELT_ASSIGN_OR_RETURN(std::string mark, markOf(value));
    auto it = marks_.find(mark);
    if (it == marks_.end()) {
      continue;
    }
    for (const std::string& file : it->second.files) {
      VELT_TRY(store_->Remove(file));
    }
    marks_.erase(it);
  }
  return {};
}

base::Error Carrier::readMarks(std::map<std::string, Mark>& marks, KeyringFindings& found) {
  VELT_ASSIGN_OR_RETURN(std::vector<std::string> files, store_->Files(Folder(kDroppedFolder)));
  for (const std::string& file : files) {
    std::optional<std::string_view> base = InFolder(file, kDroppedFolder);
    bool original = base.has_value() && IsHidden(*base);
    std::optional<std::string> place = original ? file : CopiedHidden(file, kDroppedFolder);
    if (!place.has_value()) {
      continue;  // not velt's: Strays lists it
    }
    base::Result<base::Bytes> bytes = store_->Read(file, kMarkLimit);
    if (!bytes.ok()) {
      if (base::Is(bytes.error(), kNotFound)) {
        continue;
      }
      if (base::Is(bytes.error(), kOverLimit)) {
        found.unread.push_back({file, "is too large"});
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
        found.unread.push_back({file, "does not open with this carrier's keys"});
        continue;
    }
    base::Secret plain(*bytes);
    base::WipeBytes(*bytes);
    base::Result<SealedBlock> block = DecodeSealedBlock(plain.view());
    VELT_ASSIGN_OR_RETURN(std::string own, markName(plain));
    if (!block.ok() || !block->master.empty() || block->secrets.size() != 1 ||
        block->secrets.begin()->second.size() != crypto::kMacSize || own != *place) {
      found.unread.push_back({file, "is not the drop mark its name says"});
      continue;
    }
    const auto& [name, digest] = *block->secrets.begin();
    Mark& mark = marks[base::Hex(digest.view())];
    mark.name = name;
    mark.files.push_back(file);
  }
  return {};
}

base::Error Carrier::settleMarks() {
  for (auto& [mark, m] : marks_) {
    std::vector<std::string> copies;
    for (const std::string& file : m.files) {
      std::optional<std::string_view> base = InFolder(file, kDroppedFolder);
      if (!base.has_value() || !IsHidden(*base)) {
        copies.push_back(file);
      }
    }
    if (copies.empty()) {
      continue;
    }
    // The mark under its own name first, then the copies go.
    VELT_TRY(writeMark(m.name, mark));
    for (const std::string& copy : copies) {
      VELT_TRY(store_->Remove(copy));
      std::erase(m.files, copy);
    }
  }
  return {};
}

}  // namespace velt::carrier
