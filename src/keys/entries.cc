/*
 * Turns the name a person gives into keyring entries, and drops or creates entries through the
 * carrier. DropKey and ReadingKeyOf take the writer lock before they look at the keyring and keep
 * it until they return, so what they saw still holds when they change it.
 */
#include "keys/entries.h"

#include <map>

#include "base/quote.h"
#include "base/utf8.h"

namespace velt::keys {

namespace {

constexpr std::string_view kKeyPrefix = "key:";
constexpr std::string_view kAuthorityPrefix = "authority:";

}  // namespace

base::Error CheckKeptKeyName(const std::string& name) {
  if (!base::ValidUTF8(name)) {
    return base::Errorf("key names are text; {} is not valid UTF-8", base::Quote(name));
  }
  return {};
}

base::Error CheckKeyName(const std::string& name) {
  VELT_TRY(CheckKeptKeyName(name));
  if (base::HasControl(name)) {
    return base::Errorf(
        "key names are plain text; {} holds a control character (C0, DEL, C1 or a "
        "bidirectional control)",
        base::Quote(name));
  }
  return {};
}

// "alice" becomes "key:alice", and a full entry maps to itself, so a second call changes nothing.
// A grantee named "root" is reached only as "key:root".
std::string entryOf(const std::string& name) {
  if (name == "root" || name == "reading" || name.starts_with(kKeyPrefix) ||
      name.starts_with(kAuthorityPrefix)) {
    return name;
  }
  return std::string(kKeyPrefix) + name;
}

bool holdsSigningKey(const std::string& entry) {
  return entry == "root" || entry.starts_with(kKeyPrefix);
}

// Each entry is looked up by itself, so "alice" still yields "authority:alice" when "key:alice" is
// gone.
std::vector<std::string> entriesToDrop(const carrier::Carrier& car, const std::string& name) {
  std::vector<std::string> out;
  std::string entry = entryOf(name);
  if (car.keyring().Get(entry).has_value()) {
    out.push_back(entry);
  }
  if (entry.starts_with(kKeyPrefix)) {
    std::string authority = std::string(kAuthorityPrefix) + entry.substr(kKeyPrefix.size());
    if (car.keyring().Get(authority).has_value()) {
      out.push_back(authority);
    }
  }
  return out;
}

base::Result<std::vector<std::string>> DropKey(carrier::Carrier& car, const std::string& name) {
  VELT_TRY(CheckKeptKeyName(name));
  VELT_ASSIGN_OR_RETURN(carrier::WriteLock held, car.lock().Take());
  std::vector<std::string> gone = entriesToDrop(car, name);
  if (gone.empty()) {
    return base::Errorf("no keyring entry {}", base::Quote(name));
  }
  VELT_TRY(car.keyring().Forget(gone));
  return gone;
}

base::Result<seal::Reading> storedReading(const base::Secret& stored) {
  base::Result<seal::Reading> reading = seal::ReadingFrom(stored.view());
  if (!reading.ok()) {
    return base::Wrapf(reading.error(), "the stored reading key is not one: {}");
  }
  return reading;
}

base::Result<ReadingKey> ReadingKeyOf(carrier::Carrier& car) {
  // Decided under the lock: two of these at once must not both make a key,
  // the second replacing one already given out.
  VELT_ASSIGN_OR_RETURN(carrier::WriteLock held, car.lock().Take());
  if (std::optional<base::Secret> stored = car.keyring().Get("reading")) {
    // A stored key that cannot be rebuilt ends in an error here; going on would replace it with a
    // new one.
    VELT_ASSIGN_OR_RETURN(seal::Reading reading, storedReading(*stored));
    return ReadingKey{std::move(reading), false};
  }
  VELT_ASSIGN_OR_RETURN(seal::Reading reading, seal::NewReading());
  std::map<std::string, base::Secret> entries;
  // The keyring entry needs its own copy, because `reading` is handed to the caller below.
  entries.emplace("reading", reading.priv.Copy());
  // Stored before it is returned: if this fails, no key is given out that the keyring lacks.
  VELT_TRY(car.keyring().Set(entries));
  return ReadingKey{std::move(reading), true};
}

}  // namespace velt::keys
