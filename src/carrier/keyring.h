// A carrier's keyring (carrier.h): named secrets sealed into velt.json with
// the master secret, united with the keyring batches beside it and with the
// copies sync engines make (keyring_batches.cc), drop marks keeping a
// dropped entry out of every device's union (drop_marks.cc), and the
// passphrase velt.json is sealed to (passphrase.cc).
//
// The keyring is the union of velt.json's, the keyring batches' (every
// batch of entries Set ever added is also sealed into a file of its own,
// .velt/keys/<h>, named by its content, written once and never rewritten)
// and that of every conflict copy of velt.json of this carrier (same
// anchor, salt, rounds and master) that opens with the passphrase, and of
// every conflict copy of a keyring batch. An entry is held when its value
// is held under any name; entries made together that are not held join
// under their own names, or all with the same suffix "-2", "-3", … when
// one of those names holds another value. An entry whose value a drop mark
// names is left out, from every source. The next writer (WriterLock::Take)
// writes the union into velt.json, writes a keyring batch for entries no
// batch holds (those of an older velt, of a copy), rewrites the batches
// that hold a dropped entry without it, and then removes the copies it
// absorbed.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "base/secret.h"
#include "carrier/unread.h"

namespace velt::carrier {

class Core;
class WriterLock;

struct KeyringFindings {
  // One line per entry the union holds under another name than the one
  // its source gives it, while velt.json does not hold it so yet ("\"key:
  // phone\" of .velt/keys/… is kept as \"key:phone-2\""), one per dropped
  // entry a source still holds, and when the union no longer fits
  // velt.json.
  std::vector<std::string> notes;
  std::vector<Unread> unread;
};

class Keyring {
 public:
  Keyring(Core& core, WriterLock& lock) : c_(core), lock_(lock) {}
  Keyring(const Keyring&) = delete;
  Keyring& operator=(const Keyring&) = delete;

  // A copy of the entry `name`, if there is one.
  std::optional<base::Secret> Get(const std::string& name) const;
  // The entries' names, in no particular order.
  std::vector<std::string> Names() const;

  // Copies every entry into the keyring (replacing a name already there) and
  // rewrites velt.json sealed to `passphrase`. The rewrite takes the writer
  // lock and applies the change to the keyring as velt.json holds it, so no
  // other writer's entry is lost. Names must be valid UTF-8. A keyring too
  // large for velt.json is refused before anything is written ("carrier: the
  // keyring is full: ..."). When the rewrite fails, the keyring in memory and
  // velt.json stay as they were.
  base::Error Set(base::ByteView passphrase, const std::map<std::string, base::Secret>& entries);
  // The same, sealed to the passphrase velt.json is sealed to now: its key,
  // derived when the carrier was opened or made (the salt and round count
  // never change), serves again, so no second derivation is paid.
  base::Error Set(const std::map<std::string, base::Secret>& entries);
  // Wipes and removes every named entry present (absent names are ignored),
  // then rewrites velt.json, even when nothing was removed. Each entry
  // removed first gets a drop mark, so that no copy of it that a sync
  // engine brings from another device (its velt.json, a conflict copy, a
  // keyring batch) puts it back.
  base::Error Forget(base::ByteView passphrase, const std::vector<std::string>& names);
  base::Error Forget(const std::vector<std::string>& names);
  // Seals velt.json to `passphrase` under a fresh salt, with the same round
  // count, master secret and keyring, so that every object and reference
  // stays as it is and nothing else is written. Under the writer lock; the
  // one atomic replace of velt.json leaves the old passphrase or the new one
  // opening the carrier, never neither. An empty passphrase is refused
  // ("carrier: empty passphrase is not allowed"). (passphrase.cc)
  base::Error ChangePassphrase(base::ByteView passphrase);

  // Makes a recovery key: 256 random bits sealing the master in a recovery
  // slot of their own, under the writer lock; every recovery key before it
  // is retired. The key is returned once, to be shown (RecoveryKeyText);
  // the carrier keeps only its slot. Opening with the key's bytes as the
  // passphrase opens the carrier. (passphrase.cc)
  base::Result<base::Secret> MakeRecoveryKey();
  // The same with the key given (one key for every ledger of a vault).
  base::Error SealRecoveryKey(const base::Secret& key);

  // Whether Set with `entries` would still fit velt.json; the same error as
  // Set when it would not. Writes nothing.
  base::Error CheckRoom(const std::map<std::string, base::Secret>& entries) const;

  // What the last union found.
  const KeyringFindings& Findings() const { return findings_; }

 private:
  friend class Carrier;
  friend class WriterLock;

  // Under the lock: the key velt.json is sealed with, of `passphrase` or
  // the one kept.
  base::Result<base::Secret> sealingKey(std::optional<base::ByteView> passphrase) const;
  base::Error set(std::optional<base::ByteView> passphrase,
                  const std::map<std::string, base::Secret>& entries);
  base::Error forget(std::optional<base::ByteView> passphrase,
                     const std::vector<std::string>& names);
  // Makes the keyring the union of velt.json's, the batches' and the
  // copies' (keyring_batches.cc).
  base::Error unite();
  // Under the lock: writes what the union holds beyond the batches and
  // velt.json, then removes the copies it absorbed.
  base::Error settle();
  // Seals `batch` into its keyring batch; its name when this wrote it,
  // nothing when it was there already.
  base::Result<std::optional<std::string>> fileBatch(
      const std::map<std::string, base::Secret>& batch);
  // The keyring batches holding any of `names`.
  std::set<std::string> batchesHolding(const std::vector<std::string>& names) const;
  // Replaces each of `files` by a batch of its entries other than `names`
  // (none when there are no others).
  base::Error unfileBatches(const std::vector<std::string>& names,
                            const std::set<std::string>& files);
  base::Result<std::string> batchName(const base::Secret& plain);
  // Forgets what the union found (at Close).
  void forgetUnion();

  // Drop marks (drop_marks.cc): a mark is hex of HMAC(nameKey,
  // "dropped-value:" ‖ value); the entry name it was dropped under and the
  // files holding it (its own, and copies a sync engine made).
  struct Mark {
    std::string name;
    std::vector<std::string> files;
  };
  base::Result<std::string> markOf(const base::Secret& value);
  base::Result<std::string> markName(const base::Secret& plain);
  // Seals `plain` (a batch of marks) into its file; one there is kept.
  base::Error writeMark(const base::Secret& plain);
  // Writes one mark file for the entries of `names` the keyring holds.
  base::Error markDropped(const std::vector<std::string>& names);
  // Removes the marks of the values of `entries` (given again on purpose).
  base::Error unmark(const std::map<std::string, base::Secret>& entries);
  // Reads every drop mark and its copies into `marks`, noting in `found`
  // what does not open.
  base::Error readMarks(std::map<std::string, Mark>& marks, KeyringFindings& found);
  // Under the lock: each mark read only from a copy is written under its
  // own name, and the copies go.
  base::Error settleMarks();

  Core& c_;
  WriterLock& lock_;
  // The union: whether velt.json lacks some of it, the groups of entries no
  // batch holds, the batches holding each entry, the copies whose entries
  // it holds, and what it found.
  bool behind_ = false;
  std::vector<std::vector<std::string>> unfiled_;
  std::map<std::string, std::vector<std::string>> filed_;
  std::vector<std::string> absorbed_;
  KeyringFindings findings_;
  // The drop marks read by the union, and the batches holding a dropped
  // entry.
  std::map<std::string, Mark> marks_;
  std::set<std::string> marked_files_;
};

}  // namespace velt::carrier
