// The carrier's keyring as a person names its entries: "root", "reading",
// a grantee's short name ("alice") or an entry exactly as listed
// ("key:alice", "authority:alice").
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "carrier/carrier.h"
#include "seal/reading.h"

namespace velt::keys {

// Key names come from people and are kept as JSON text: a name that is not
// valid UTF-8 names no key ("key names are text; <name quoted> is not valid
// UTF-8").
// This is the check of a name that looks a key up; a key an older velt kept
// under a name with controls can still be used, exported and dropped.
base::Error CheckKeptKeyName(const std::string& name);

// The check of the name of a new key: names are printed, so besides the
// above one holding a control character (base::IsControl) is refused ("key
// names are plain text; <name quoted> holds a control character ...").
base::Error CheckKeyName(const std::string& name);

// The entry a name stands for: "root", "reading" and listed names
// ("key:…", "authority:…") as they are; any other name is "key:" + name.
std::string entryOf(const std::string& name);

// Whether the entry is one that holds a signing key ("root", "key:…"); an
// authority is the text of a grant's identifier, whatever its size.
bool holdsSigningKey(const std::string& entry);

// The entries dropping `name` removes, of those present: a grantee's key
// goes with the grant recorded for it ("key:" and "authority:"); a name
// given exactly as "authority:…" removes only that. Empty when the name
// stands for nothing in the keyring.
std::vector<std::string> entriesToDrop(const carrier::Carrier& car, const std::string& name);

// Removes the entries `name` stands for, under the writer lock, and gives
// them; "no keyring entry <name quoted>" when there are none. Names that are
// not valid UTF-8 never name an entry and are refused as such
// (CheckKeptKeyName).
base::Result<std::vector<std::string>> DropKey(carrier::Carrier& car, const std::string& name);

// The carrier's reading key: the stored one, or a new one made and sealed
// in, under the writer lock, when there is none (`made` says which).
struct ReadingKey {
  seal::Reading key;
  bool made = false;
};
base::Result<ReadingKey> ReadingKeyOf(carrier::Carrier& car);

// The stored reading key rebuilt ("the stored reading key is not one: " and
// why otherwise).
base::Result<seal::Reading> storedReading(const base::Secret& stored);

}  // namespace velt::keys
