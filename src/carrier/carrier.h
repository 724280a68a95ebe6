// Carrier: the passphrase-sealed home of one ledger on a Store.
//
// A carrier folder holds velt.json (the descriptor: the anchor, the PBKDF2
// parameters and the sealed block with the master secret and the keyring)
// and .velt, which holds sealed objects (the exact bytes of event frames,
// addressed by their ID) and sealed references (branch name → head ID).
// Objects and references are sealed under objKey and stored under names
// hidden with nameKey; both keys are derived from the master secret.
//
// A Carrier is the front of its parts, each of one purpose over one sealed
// core (core.h): the keyring (keyring.h), the objects (objects.h), the
// references and their conflict copies (refs.h), the checkpoint's files
// (checkpoint_files.h) and the writer lock (writer_lock.h). It is open from
// a successful Create or Open until Close; the destructor closes, and
// closing overwrites every key it holds with zeros. One task at a time uses
// a Carrier. Processes that write to one carrier take its writer lock
// (lock().Take()) around everything they read in order to write and
// everything they write; readers take no lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "base/secret.h"
#include "carrier/branch_name.h"
#include "carrier/checkpoint_files.h"
#include "carrier/descriptor.h"
#include "carrier/errors.h"
#include "carrier/keyring.h"
#include "carrier/objects.h"
#include "carrier/refs.h"
#include "carrier/unread.h"
#include "carrier/writer_lock.h"
#include "frame/id.h"
#include "store/fs.h"
#include "store/store.h"

namespace velt::carrier {

class Carrier {
 public:
  // Makes a new carrier: fails with kAlreadyInitialized when velt.json
  // exists (checked before anything else), with "carrier: empty passphrase
  // is not allowed", or with the random source's or the store's error. Only
  // velt.json is written, under the writer lock (which makes the .velt
  // folder it is taken on). `iter` is the PBKDF2 round count (600000 unless a
  // count of at least 1 is given; tests give a small one).
  static base::Result<Carrier> Create(std::shared_ptr<store::Store> store,
                                      base::ByteView passphrase, const frame::ID& anchor,
                                      const std::map<std::string, base::Secret>& secrets,
                                      std::optional<int64_t> iter = std::nullopt);
  // Opens a carrier: kNotCarrier when velt.json is missing or not a
  // descriptor, kWrongPassphrase for a wrong passphrase or an edited anchor
  // or sealed block; one PBKDF2 run, the working keys derived once.
  static base::Result<Carrier> Open(std::shared_ptr<store::Store> store, base::ByteView passphrase);

  Carrier(Carrier&&) noexcept;
  Carrier& operator=(Carrier&&) noexcept;
  Carrier(const Carrier&) = delete;
  Carrier& operator=(const Carrier&) = delete;
  ~Carrier();

  const frame::ID& Anchor() const;
  // The descriptor as last read or written.
  const Descriptor& Desc() const;

  // The parts.
  Keyring& keyring();
  const Keyring& keyring() const;
  Objects& objects();
  const Objects& objects() const;
  Refs& refs();
  CheckpointFiles& checkpoint();
  WriterLock& lock();
  const WriterLock& lock() const;

  // Overwrites the master secret, both working keys and every keyring value
  // with zeros and drops them. Idempotent; afterwards every operation fails.
  void Close();

  // Everything a carrier puts in its folder: velt.json and .velt.
  static std::vector<std::string> Footprint();

  store::Store& store();
  const std::shared_ptr<store::Store>& sharedStore() const;

  // Every file below .velt that is not velt's: desktop files, a sync
  // engine's marker files, copies of objects, anything else. Skipped by
  // every read; sorted store names. A file a sync engine is receiving
  // (IsEngineTemp) is skipped without a word, as velt's own ".velt-tmp-"
  // files are. (strays.cc)
  base::Result<std::vector<std::string>> Strays();
  // Whether the store name `name` is one velt keeps below .velt (an object,
  // a reference, a keyring batch, a drop mark, the old cache, a carrier
  // being moved out) or a conflict copy of a reference, a keyring batch or
  // a drop mark, by its shape alone.
  static bool IsVeltName(std::string_view name);

  // Another carrier's history a sync engine left in this folder: two
  // carriers made apart under one folder name (two devices opening a new
  // ledger "travel" each) and then merged by the engine. The folder holds
  // velt.json of one and a conflict copy of the other's, and both
  // carriers' objects, references, keyring batches and drop marks under
  // names hidden with each one's own nameKey, so that none collide. The
  // copy is recognised when it opens with the passphrase this carrier was
  // opened with (as it does when both were made in one vault); then each
  // file that opens under its keys is the other carrier's, skipped by every
  // walk here and never reported as damage. A copy that does not open
  // leaves its files unreadable: reported (keyring().Findings().unread,
  // refs().Unread(), unsound objects), never fatal.
  //
  // The next writer (lock().Take()) moves each such history, whole, into a
  // carrier folder of its own beside this one: NAME-2, or the next free
  // number (in a vault, ledgers/travel-2: a ledger like any other). The new
  // folder is built in .velt/parting/ here from links to (or copies of)
  // the very files, its velt.json the copy's bytes, made durable and
  // renamed into place whole; only then are the files removed from here,
  // the copy of velt.json last, so a second writer after a kill finishes
  // the job, and two devices doing it at once build the same folder from
  // the same bytes. Nothing is moved while a branch of it names an object
  // that has not arrived (separate.cc).
  struct Other {
    frame::ID anchor;
    std::string descriptor;  // the copy of velt.json it opens with
    std::string into;        // the folder the next writer moves it into, as shown
  };
  std::vector<Other> Others();

  // The ways in beside velt.json (slot files), newest first: each
  // passphrase's and recovery key's slot, when it was made and, if it was,
  // when it was retired. Nothing else of a slot is shown. (slots.cc)
  struct WayIn {
    std::string kind;  // "passphrase" or "recovery"
    int64_t made = 0;
    std::optional<int64_t> retired;
  };
  std::vector<WayIn> Ways() const;
  // When `descriptor` (the text of a copy of velt.json found elsewhere, a
  // sync engine's versions folder) is this carrier's, sealed under a way
  // since retired: when that way was retired. (slots.cc)
  std::optional<int64_t> RetiredSealing(std::string_view descriptor) const;

  // What this carrier's writers did that a person hears of once: another
  // carrier's history moved out into a folder of its own, and, when
  // velt.json was rewritten with the keyring's union, the entries it keeps
  // under new names and those it leaves out as dropped. Taking them empties
  // the list.
  std::vector<std::string> TakeNotes();

 private:
  // The core and its parts, in one place that moves with the carrier.
  struct House;
  explicit Carrier(std::unique_ptr<House> house);
  std::unique_ptr<House> house_;
};

}  // namespace velt::carrier
