// The keyring beyond velt.json: keyring batches, and the keyrings of the
// conflict copies sync engines make of velt.json and of keyring batches.
//
//   keyring batch → .velt/keys/<h>, h = hex of the first 16 bytes of
//              HMAC(nameKey, "keys:" ‖ plaintext); plaintext: EncodeKeyBatch
//              of entries added together; sealed under objKey with its store
//              name as associated data; written once (WriteNew), removed
//              only when an entry in it is dropped or replaced.
//
// Two devices that add the same entries name the same file; a sync engine
// that meets two such files made apart keeps one and copies the other,
// which opens with its original's name as associated data.
#include <fmt/format.h>

#include <algorithm>
#include <functional>

#include "base/quote.h"
#include "base/utf8.h"
#include "carrier/core.h"
#include "carrier/hidden.h"
#include "carrier/keyring.h"

namespace velt::carrier {

namespace {

constexpr std::string_view kKeysTag = "keys:";
// A keyring batch holds a few entries; this leaves room for a whole keyring.
constexpr size_t kBatchLimit = kDescriptorLimit;

// Entries made together share what follows the first ':' of their names
// ("key:phone" and "authority:phone"); a name without one stands alone.
std::string groupOf(const std::string& name) {
  size_t colon = name.find(':');
  return colon == std::string::npos ? name : name.substr(colon + 1);
}

std::string renamed(const std::string& name, size_t k) {
  return k <= 1 ? name : fmt::format("{}-{}", name, k);
}

std::map<std::string, base::Secret> copyOf(const std::map<std::string, base::Secret>& from,
                                           const std::vector<std::string>& names) {
  std::map<std::string, base::Secret> out;
  for (const std::string& name : names) {
    if (auto it = from.find(name); it != from.end()) {
      out.emplace(name, it->second.Copy());
    }
  }
  return out;
}

void wipe(std::map<std::string, base::Secret>& entries) {
  for (auto& [name, value] : entries) {
    value.Wipe();
  }
  entries.clear();
}

enum class Filing { kFiled, kNotFiled };

// The keyring being united: velt.json's entries, then each source's.
struct Union {
  std::map<std::string, base::Secret> entries;
  std::map<std::string, std::vector<std::string>> filed;
  std::vector<std::string> notes;
  // The names velt.json itself gives: a value held under one of them is
  // kept so in velt.json already, and says nothing new.
  std::set<std::string> own;
  // Whether a value is dropped; the names it was met under, and the key
  // files holding one.
  std::function<base::Result<bool>(const base::Secret&)> dropped;
  std::set<std::string> left_out;
  std::set<std::string> marked_files;

  ~Union() { wipe(entries); }

  const std::string* holder(const base::Secret& value) const {
    for (const auto& [name, held] : entries) {
      if (SameSecret(held, value)) {
        return &name;
      }
    }
    return nullptr;
  }

  void note(const std::string& name, const std::string& source, const std::string& kept) {
    notes.push_back(
        fmt::format("{} of {} is kept as {}", base::Quote(name), source, base::Quote(kept)));
  }

  // Entries added together, read from the file `source`: each value held
  // already stays where it is; the others join under their own names, or
  // all under one suffix when one of those names holds another value.
  base::Error place(const std::map<std::string, base::Secret>& batch, const std::string& source,
                    Filing filing) {
    std::vector<std::pair<std::string, const base::Secret*>> fresh;
    for (const auto& [name, value] : batch) {
      // Such a name could not be written back into velt.json.
      if (!base::ValidUTF8(name)) {
        continue;
      }
      VELT_ASSIGN_OR_RETURN(bool gone, dropped(value));
      if (gone) {
        left_out.insert(name);
        if (filing == Filing::kFiled) {
          marked_files.insert(source);
        }
        continue;
      }
      if (const std::string* at = holder(value)) {
        if (filing == Filing::kFiled) {
          filed[*at].push_back(source);
        }
        if (*at != name && !own.contains(*at)) {
          note(name, source, *at);
        }
        continue;
      }
      fresh.emplace_back(name, &value);
    }
    size_t k = 1;
    while (std::any_of(fresh.begin(), fresh.end(),
                       [&](const auto& e) { return entries.contains(renamed(e.first, k)); })) {
      ++k;
    }
    for (const auto& [name, value] : fresh) {
      std::string as = renamed(name, k);
      entries.emplace(as, value->Copy());
      if (filing == Filing::kFiled) {
        filed[as].push_back(source);
      }
      if (k > 1) {
        note(name, source, as);
      }
    }
    return {};
  }
};

}  // namespace

base::Result<std::string> Keyring::batchName(const base::Secret& plain) {
  VELT_TRY(c_.closed());
  VELT_ASSIGN_OR_RETURN(crypto::Mac::Digest mac,
                        c_.mac_->Sum(base::AsBytes(kKeysTag), plain.view()));
  return std::string(kBatchesFolder) + base::Hex(base::ByteView(mac).first(kHiddenSize / 2));
}

base::Error Keyring::unite() {
  VELT_TRY(c_.closed());
  KeyringFindings found;
  std::map<std::string, Mark> marks;
  VELT_TRY(readMarks(marks, found));
  Union u;
  u.dropped = [&](const base::Secret& value) -> base::Result<bool> {
    if (marks.empty()) {
      return false;
    }
    VELT_ASSIGN_OR_RETURN(std::string mark, markOf(value));
    return marks.contains(mark);
  };
  // velt.json's own entries but the dropped ones, which the next writer
  // writes out of it.
  using Entries = std::map<std::string, base::Secret>;
  VELT_ASSIGN_OR_RETURN(Entries own_entries, c_.ownKeyring());
  bool own_dropped = false;
  for (auto& [name, value] : own_entries) {
    VELT_ASSIGN_OR_RETURN(bool gone, u.dropped(value));
    if (gone) {
      u.left_out.insert(name);
      own_dropped = true;
      continue;
    }
    u.own.insert(name);
    u.entries.emplace(name, std::move(value));
  }
  wipe(own_entries);
  const size_t own = u.entries.size();
  std::vector<std::string> absorbed;

  VELT_TRY(
      c_.eachSealed(kBatchesFolder, kBatchLimit, found.unread, [&](Core::Opened& f) -> base::Error {
        base::Result<SealedBlock> batch = DecodeSealedBlock(f.plain.view());
        VELT_ASSIGN_OR_RETURN(std::string own_name, batchName(f.plain));
        if (!batch.ok() || !batch->master.empty() || own_name != f.place) {
          found.unread.push_back({f.file, "is not the key file its name says"});
          return {};
        }
        base::Error placed =
            u.place(batch->secrets, f.file, f.original() ? Filing::kFiled : Filing::kNotFiled);
        wipe(batch->secrets);
        VELT_TRY(placed);
        if (!f.original()) {
          absorbed.push_back(f.file);
        }
        return {};
      }));

  VELT_ASSIGN_OR_RETURN(std::vector<std::string> top, c_.store_->Files(""));
  for (const std::string& file : top) {
    if (CopyOf(file) != kDescriptorName || c_.foreignDescriptor(file)) {
      continue;  // another carrier's is part of its history (Others)
    }
    base::Result<base::Bytes> text = c_.store_->Read(file, kDescriptorLimit);
    if (!text.ok()) {
      if (base::Is(text.error(), kNotFound)) {
        continue;  // removed by another writer meanwhile
      }
      if (base::Is(text.error(), kOverLimit)) {
        found.unread.push_back({file, "is too large"});
        continue;
      }
      return text.error();
    }
    base::Result<Descriptor> d = DecodeDescriptor(base::AsText(*text));
    if (!d.ok() || d->anchor != c_.desc_.anchor) {
      found.unread.push_back({file, "is not a descriptor of this ledger"});
      continue;
    }
    // Sealed under velt.json's way, or another this carrier knows (one a
    // change of passphrase retired): a copy under a retired way is taken in
    // and removed like any other.
    const base::Secret* key = c_.keyFor(d->salt, d->iter);
    if (key == nullptr) {
      found.unread.push_back({file, "is sealed with other key settings than velt.json"});
      continue;
    }
    base::Result<SealedBlock> block = c_.openBlock(*key, *d);
    if (!block.ok()) {
      found.unread.push_back({file, "does not open with the passphrase"});
      continue;
    }
    if (!SameSecret(block->master, c_.master_)) {
      found.unread.push_back({file, "belongs to another carrier"});
      continue;
    }
    // A copy's keyring is entries made at different times: each group of
    // names made together joins as one.
    std::map<std::string, std::vector<std::string>> groups;
    for (const auto& [name, value] : block->secrets) {
      groups[groupOf(name)].push_back(name);
    }
    base::Error placed;
    for (const auto& [group, names] : groups) {
      std::map<std::string, base::Secret> batch = copyOf(block->secrets, names);
      if (!placed) {
        placed = u.place(batch, file, Filing::kNotFiled);
      }
      wipe(batch);
    }
    wipe(block->secrets);
    VELT_TRY(placed);
    absorbed.push_back(file);
  }

  std::map<std::string, std::vector<std::string>> unfiled;
  for (const auto& [name, value] : u.entries) {
    if (!u.filed.contains(name)) {
      unfiled[groupOf(name)].push_back(name);
    }
  }
  for (auto& [name, value] : c_.secrets_) {
    value.Wipe();
  }
  c_.secrets_ = std::move(u.entries);
  // velt.json sealed under a way older than the newest is sealed anew.
  behind_ = own_dropped || c_.secrets_.size() != own || c_.descriptorBehind();
  marks_ = std::move(marks);
  marked_files_ = std::move(u.marked_files);
  for (const std::string& name : u.left_out) {
    u.notes.push_back(
        fmt::format("{} is left out: it was dropped (velt keys --drop), on this device or another",
                    base::Quote(name)));
  }
  unfiled_.clear();
  for (auto& [group, names] : unfiled) {
    unfiled_.push_back(std::move(names));
  }
  filed_ = std::move(u.filed);
  absorbed_ = std::move(absorbed);
  found.notes = std::move(u.notes);
  found.unread.insert(found.unread.end(), c_.way_unread_.begin(), c_.way_unread_.end());
  findings_ = std::move(found);
  return {};
}

base::Result<std::optional<std::string>> Keyring::fileBatch(
    const std::map<std::string, base::Secret>& batch) {
  base::Secret plain = EncodeKeyBatch(batch);
  VELT_ASSIGN_OR_RETURN(std::string name, batchName(plain));
  VELT_ASSIGN_OR_RETURN(base::Bytes box, c_.box_->Seal(plain.view(), base::AsBytes(name)));
  base::Error err = c_.store_->WriteNew(name, box);
  // The same entries were filed before, by this device or another.
  if (err && !base::Is(err, base::kExists)) {
    return err;
  }
  for (const auto& [entry, value] : batch) {
    std::vector<std::string>& files = filed_[entry];
    if (std::find(files.begin(), files.end(), name) == files.end()) {
      files.push_back(name);
    }
  }
  return err ? std::optional<std::string>() : std::optional<std::string>(name);
}

std::set<std::string> Keyring::batchesHolding(const std::vector<std::string>& names) const {
  std::set<std::string> files;
  for (const std::string& name : names) {
    if (auto it = filed_.find(name); it != filed_.end()) {
      files.insert(it->second.begin(), it->second.end());
    }
  }
  return files;
}

base::Error Keyring::unfileBatches(const std::vector<std::string>& names,
                                   const std::set<std::string>& files) {
  for (const std::string& file : files) {
    std::vector<std::string> rest;
    for (const auto& [entry, in] : filed_) {
      if (std::find(in.begin(), in.end(), file) != in.end() &&
          std::find(names.begin(), names.end(), entry) == names.end()) {
        rest.push_back(entry);
      }
    }
    if (!rest.empty()) {
      std::map<std::string, base::Secret> batch = copyOf(c_.secrets_, rest);
      base::Result<std::optional<std::string>> made = fileBatch(batch);
      wipe(batch);
      VELT_TRY(made.error());
    }
    VELT_TRY(c_.store_->Remove(file));
    for (auto& [entry, in] : filed_) {
      std::erase(in, file);
    }
  }
  std::erase_if(filed_, [](const auto& e) { return e.second.empty(); });
  return {};
}

base::Error Keyring::settle() {
  for (const std::vector<std::string>& group : unfiled_) {
    std::map<std::string, base::Secret> batch = copyOf(c_.secrets_, group);
    base::Result<std::optional<std::string>> made = fileBatch(batch);
    wipe(batch);
    VELT_TRY(made.error());
  }
  unfiled_.clear();
  // A keyring batch holding a dropped entry is written anew without it; no
  // entry of the union is then in that file alone.
  VELT_TRY(unfileBatches({}, marked_files_));
  marked_files_.clear();
  VELT_TRY(settleMarks());
  if (behind_) {
    std::map<std::string, base::Secret> all = copyOf(c_.secrets_, Names());
    // A union too large for velt.json stays in its files, and the copies
    // it came from stay, until a key is dropped.
    if (base::Error full = c_.roomFor(c_.descriptorSize(all))) {
      wipe(all);
      findings_.notes.push_back(full.Message());
      return {};
    }
    VELT_TRY(c_.writeDescriptor(c_.pass_key_.Copy(), std::move(all), base::Replace::kYes));
    behind_ = false;
    // Said once, by this writer: from now on velt.json holds it so.
    c_.notes_.insert(c_.notes_.end(), findings_.notes.begin(), findings_.notes.end());
  }
  // Only once velt.json and the files hold everything they held.
  for (const std::string& copy : absorbed_) {
    VELT_TRY(c_.store_->Remove(copy));
  }
  absorbed_.clear();
  return {};
}

}  // namespace velt::carrier
