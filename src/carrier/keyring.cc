#include "carrier/keyring.h"

#include <algorithm>
#include <tuple>

#include "carrier/core.h"
#include "carrier/writer_lock.h"

namespace velt::carrier {

namespace {

// `held` with `entries` put in over it; the names an entry replaced are
// added to `replaced` when it is given.
std::map<std::string, base::Secret> withEntries(const std::map<std::string, base::Secret>& held,
                                                const std::map<std::string, base::Secret>& entries,
                                                std::vector<std::string>* replaced = nullptr) {
  std::map<std::string, base::Secret> next;
  for (const auto& [name, value] : held) {
    next.emplace(name, value.Copy());
  }
  for (const auto& [name, value] : entries) {
    auto [at, added] = next.insert_or_assign(name, value.Copy());
    if (!added && replaced != nullptr) {
      replaced->push_back(name);
    }
  }
  return next;
}

}  // namespace

base::Error Keyring::CheckRoom(const std::map<std::string, base::Secret>& entries) const {
  VELT_TRY(c_.closed());
  VELT_TRY(c_.checkNames(entries));
  return c_.roomFor(c_.descriptorSize(withEntries(c_.secrets_, entries)));
}

std::optional<base::Secret> Keyring::Get(const std::string& name) const {
  auto it = c_.secrets_.find(name);
  if (it == c_.secrets_.end()) {
    return std::nullopt;
  }
  return it->second.Copy();
}

std::vector<std::string> Keyring::Names() const {
  std::vector<std::string> names;
  names.reserve(c_.secrets_.size());
  for (const auto& [name, value] : c_.secrets_) {
    names.push_back(name);
  }
  return names;
}

base::Error Keyring::Set(const std::map<std::string, base::Secret>& entries) {
  VELT_TRY(c_.closed());
  return set(std::nullopt, entries);
}

base::Error Keyring::Set(base::ByteView passphrase,
                         const std::map<std::string, base::Secret>& entries) {
  VELT_TRY(c_.closed());
  return set(passphrase, entries);
}

base::Error Keyring::Forget(const std::vector<std::string>& names) {
  VELT_TRY(c_.closed());
  return forget(std::nullopt, names);
}

base::Error Keyring::Forget(base::ByteView passphrase, const std::vector<std::string>& names) {
  VELT_TRY(c_.closed());
  return forget(passphrase, names);
}

base::Result<base::Secret> Keyring::sealingKey(std::optional<base::ByteView> passphrase) const {
  if (passphrase.has_value()) {
    return c_.passKey(*passphrase);
  }
  return c_.pass_key_.Copy();
}

base::Error Keyring::set(std::optional<base::ByteView> passphrase,
                         const std::map<std::string, base::Secret>& entries) {
  VELT_TRY(c_.checkNames(entries));
  VELT_ASSIGN_OR_RETURN(WriteLock held, lock_.Take());
  // Once under the lock: the lock may have found velt.json's way changed.
  VELT_ASSIGN_OR_RETURN(base::Secret key, sealingKey(passphrase));
  std::vector<std::string> replaced_names;
  std::map<std::string, base::Secret> next = withEntries(c_.secrets_, entries, &replaced_names);
  VELT_TRY(c_.roomFor(c_.descriptorSize(next)));
  // A value dropped before and given again on purpose is no longer dropped.
  VELT_TRY(unmark(entries));
  // The new entries' file first, so velt.json never holds a key no file
  // holds; a file that held a value now replaced goes once velt.json no
  // longer holds it.
  std::set<std::string> old_files = batchesHolding(replaced_names);
  VELT_ASSIGN_OR_RETURN(std::optional<std::string> made, fileBatch(entries));
  if (base::Error err = c_.writeDescriptor(std::move(key), std::move(next), base::Replace::kYes)) {
    if (made.has_value()) {
      std::ignore = c_.store_->Remove(*made);  // or it would bring them in
    }
    return err;
  }
  return unfileBatches(replaced_names, old_files);
}

base::Error Keyring::forget(std::optional<base::ByteView> passphrase,
                            const std::vector<std::string>& names) {
  VELT_ASSIGN_OR_RETURN(WriteLock held, lock_.Take());
  VELT_ASSIGN_OR_RETURN(base::Secret key, sealingKey(passphrase));
  std::map<std::string, base::Secret> next;
  for (const auto& [name, value] : c_.secrets_) {
    if (std::find(names.begin(), names.end(), name) == names.end()) {
      next.emplace(name, value.Copy());
    }
  }
  // The marks first: from then on no source brings them back, whether the
  // rest is done or a kill stops it. Then the files, then velt.json.
  VELT_TRY(markDropped(names));
  VELT_TRY(unfileBatches(names, batchesHolding(names)));
  return c_.writeDescriptor(std::move(key), std::move(next), base::Replace::kYes);
}

void Keyring::forgetUnion() {
  filed_.clear();
  unfiled_.clear();
  absorbed_.clear();
  marks_.clear();
}

}  // namespace velt::carrier
