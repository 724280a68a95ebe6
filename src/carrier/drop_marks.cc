// Drop marks: what keeps a dropped keyring entry dropped on every device.
//
//   drop mark → .velt/dropped/<h>; plaintext: EncodeKeyBatch of the entries
//               dropped together, each name → HMAC(nameKey, "dropped-value:"
//               ‖ its value); h = hex of the first 16 bytes of HMAC(nameKey,
//               "dropped:" ‖ plaintext); sealed under objKey with its store
//               name as associated data; written once (WriteNew), removed
//               only when one of its values is given to the keyring again.
//
// One file for the entries dropped together ("key:phone" with
// "authority:phone"): a kill leaves all of them dropped or none.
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

#include "carrier/core.h"
#include "carrier/hidden.h"
#include "carrier/keyring.h"

namespace velt::carrier {

namespace {

constexpr std::string_view kValueTag = "dropped-value:";
constexpr std::string_view kMarkTag = "dropped:";
// A mark holds one name and one digest; this leaves room for any name.
constexpr size_t kMarkLimit = kDescriptorLimit;

}  // namespace

base::Result<std::string> Keyring::markOf(const base::Secret& value) {
  VELT_TRY(c_.closed());
  VELT_ASSIGN_OR_RETURN(crypto::Mac::Digest mac,
                        c_.mac_->Sum(base::AsBytes(kValueTag), value.view()));
  return base::Hex(mac);
}

base::Result<std::string> Keyring::markName(const base::Secret& plain) {
  VELT_ASSIGN_OR_RETURN(crypto::Mac::Digest h, c_.mac_->Sum(base::AsBytes(kMarkTag), plain.view()));
  return std::string(kDroppedFolder) + base::Hex(base::ByteView(h).first(kHiddenSize / 2));
}

base::Error Keyring::writeMark(const base::Secret& plain) {
  VELT_ASSIGN_OR_RETURN(std::string file, markName(plain));
  VELT_ASSIGN_OR_RETURN(base::Bytes box, c_.box_->Seal(plain.view(), base::AsBytes(file)));
  base::Error err = c_.store_->WriteNew(file, box);
  // The same entries were dropped before, here or on another device.
  if (err && !base::Is(err, base::kExists)) {
    return err;
  }
  return {};
}

base::Error Keyring::markDropped(const std::vector<std::string>& names) {
  VELT_TRY(c_.closed());
  std::map<std::string, base::Secret> batch;
  std::map<std::string, std::string> marked;
  for (const std::string& name : names) {
    auto it = c_.secrets_.find(name);
    if (it == c_.secrets_.end()) {
      continue;
    }
    VELT_ASSIGN_OR_RETURN(std::string mark, markOf(it->second));
    VELT_ASSIGN_OR_RETURN(base::Bytes digest, base::Unhex(mark));
    batch.emplace(name, base::Secret(digest));
    marked.emplace(mark, name);
  }
  if (batch.empty()) {
    return {};
  }
  base::Secret plain = EncodeKeyBatch(batch);
  VELT_TRY(writeMark(plain));
  VELT_ASSIGN_OR_RETURN(std::string file, markName(plain));
  for (const auto& [mark, name] : marked) {
    Mark& m = marks_[mark];
    m.name = name;
    if (std::find(m.files.begin(), m.files.end(), file) == m.files.end()) {
      m.files.push_back(file);
    }
  }
  return {};
}

base::Error Keyring::unmark(const std::map<std::string, base::Secret>& entries) {
  if (marks_.empty()) {
    return {};
  }
  std::set<std::string> again;
  std::set<std::string> files;
  for (const auto& [name, value] : entries) {
    VELT_ASSIGN_OR_RETURN(std::string mark, markOf(value));
    if (auto it = marks_.find(mark); it != marks_.end()) {
      again.insert(mark);
      files.insert(it->second.files.begin(), it->second.files.end());
    }
  }
  // Each file holding one is written anew with the rest of its marks
  // first, then it goes.
  for (const std::string& file : files) {
    std::string place = PlaceOf(file, kDroppedFolder).value_or(file);
    base::Result<base::Bytes> bytes = c_.store_->Read(file, kMarkLimit);
    if (bytes.ok() && !c_.box_->OpenInPlace(*bytes, base::AsBytes(place))) {
      base::Secret plain(*bytes);
      base::WipeBytes(*bytes);
      base::Result<SealedBlock> block = DecodeSealedBlock(plain.view());
      if (block.ok()) {
        std::erase_if(block->secrets,
                      [&](const auto& e) { return again.contains(base::Hex(e.second.view())); });
        if (!block->secrets.empty()) {
          VELT_TRY(writeMark(EncodeKeyBatch(block->secrets)));
        }
      }
    }
    VELT_TRY(c_.store_->Remove(file));
  }
  for (const std::string& mark : again) {
    marks_.erase(mark);
  }
  // The rest are read under their new files by the next union.
  return {};
}

base::Error Keyring::readMarks(std::map<std::string, Mark>& marks, KeyringFindings& found) {
  return c_.eachSealed(
      kDroppedFolder, kMarkLimit, found.unread, [&](Core::Opened& f) -> base::Error {
        base::Result<SealedBlock> block = DecodeSealedBlock(f.plain.view());
        VELT_ASSIGN_OR_RETURN(std::string own, markName(f.plain));
        bool marks_only =
            block.ok() && block->master.empty() && !block->secrets.empty() &&
            std::all_of(block->secrets.begin(), block->secrets.end(),
                        [](const auto& e) { return e.second.size() == crypto::kMacSize; });
        if (!marks_only || own != f.place) {
          found.unread.push_back({f.file, "is not the drop mark its name says"});
          return {};
        }
        for (const auto& [name, digest] : block->secrets) {
          Mark& mark = marks[base::Hex(digest.view())];
          mark.name = name;
          mark.files.push_back(f.file);
        }
        return {};
      });
}

base::Error Keyring::settleMarks() {
  std::set<std::string> copies;
  for (const auto& [mark, m] : marks_) {
    for (const std::string& file : m.files) {
      if (PlaceOf(file, kDroppedFolder) != file) {
        copies.insert(file);
      }
    }
  }
  for (const std::string& copy : copies) {
    std::optional<std::string> place = CopiedHidden(copy, kDroppedFolder);
    base::Result<base::Bytes> bytes = c_.store_->Read(copy, kMarkLimit);
    if (!place.has_value() || !bytes.ok() || c_.box_->OpenInPlace(*bytes, base::AsBytes(*place))) {
      continue;  // gone meanwhile; read again by the next union
    }
    // The mark under its own name first, then the copy goes.
    base::Secret plain(*bytes);
    base::WipeBytes(*bytes);
    VELT_TRY(writeMark(plain));
    VELT_TRY(c_.store_->Remove(copy));
    for (auto& [mark, m] : marks_) {
      if (std::erase(m.files, copy) == 0) {
        continue;
      }
      if (std::find(m.files.begin(), m.files.end(), *place) == m.files.end()) {
        m.files.push_back(*place);
      }
    }
  }
  return {};
}

}  // namespace velt::carrier
