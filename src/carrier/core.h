// The sealed core of a carrier, for the carrier's own parts (carrier.h):
// the store, velt.json as last read or written, the master secret and the
// working keys derived from it (objKey and nameKey, with contexts keyed
// once), the keyring's entries, and another carrier's history a sync engine
// left in the folder (foreign.cc, separate.cc). Every part reads and seals
// through it; none holds a key of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/io.h"
#include "base/result.h"
#include "base/secret.h"
#include "carrier/descriptor.h"
#include "carrier/errors.h"
#include "carrier/slot_file.h"
#include "carrier/unread.h"
#include "crypto/box.h"
#include "crypto/hmac.h"
#include "frame/id.h"
#include "store/store.h"

namespace velt::carrier {

class Carrier;
class CheckpointFiles;
class Keyring;
class Objects;
class Refs;
class WriterLock;

// Whether two secrets hold the same bytes, compared in constant time.
bool SameSecret(const base::Secret& a, const base::Secret& b);

// The refusal of a passphrase retired at `made` (kWrongPassphrase).
base::Error RetiredError(int64_t made);

class Core {
 public:
  Core(std::shared_ptr<store::Store> store, const frame::ID& anchor, Descriptor desc,
       base::Secret master, base::Secret pass_key);
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // Fails with "carrier: closed" once the keys are wiped.
  base::Error closed() const;

 private:
  friend class Carrier;
  friend class CheckpointFiles;
  friend class Keyring;
  friend class Objects;
  friend class Refs;
  friend class WriterLock;

  // Names must be valid UTF-8 (JSON text carries nothing else).
  static base::Error checkNames(const std::map<std::string, base::Secret>& entries);
  base::Error deriveKeys();
  // The master's working keys, as deriveKeys derives this carrier's.
  static base::Error workingKeys(const base::Secret& master, base::Secret& obj_key,
                                 base::Secret& name_key);
  // The sealed block of `d` opened with the passphrase key `key`;
  // kWrongPassphrase when it does not open or is no sealed block.
  static base::Result<SealedBlock> openBlock(const base::Secret& key, const Descriptor& d);
  // The passphrase key of `passphrase` for this carrier's salt and rounds.
  base::Result<base::Secret> passKey(base::ByteView passphrase) const;
  // Seals `secrets` into velt.json with the passphrase key `key` and, once it
  // is written, makes them the keyring and `key` the kept key.
  base::Error writeDescriptor(base::Secret key, std::map<std::string, base::Secret> secrets,
                              base::Replace replace);
  // Refuses a velt.json of `size` bytes, which could not be opened again.
  static base::Error roomFor(size_t size);
  // The size velt.json would have holding `secrets`.
  size_t descriptorSize(const std::map<std::string, base::Secret>& secrets) const;
  // Re-reads velt.json, checked to be this carrier's, and the copies of
  // other carriers' (under the lock).
  base::Error reread();
  // Takes velt.json's new text, checked to be this carrier's.
  base::Error reread(std::string_view text);
  // The keyring as velt.json holds it now (desc_text_), opened with
  // pass_key_.
  base::Result<std::map<std::string, base::Secret>> ownKeyring() const;
  base::Result<std::string> objName(const frame::ID& id);
  base::Result<std::string> refName(std::string_view name);
  // Overwrites every key and keyring value with zeros and drops them.
  void wipe();

  // Opens `box` in place when this carrier's objKey opens it with `ad`;
  // otherwise says whether another carrier's history here opens it.
  enum class Sealed { kOpened, kForeign, kNone };
  Sealed openHere(base::Bytes& box, std::string_view ad);
  // A sealed file of a folder of hidden names, opened: its store name, the
  // name of the place it takes (its own, or its original's for a conflict
  // copy) and its plaintext.
  struct Opened {
    std::string file;
    std::string place;
    base::Secret plain;
    bool original() const { return file == place; }
  };
  // Visits each hidden file of `dir` and each conflict copy of one, read up
  // to `limit`, that opens with this carrier's keys; another carrier's are
  // skipped, and one too large or that does not open is noted in `unread`.
  // I/O errors, and the visitor's, end the walk.
  base::Error eachSealed(std::string_view dir, size_t limit, std::vector<Unread>& unread,
                         const std::function<base::Error(Opened&)>& visit);

  // Other carriers' histories (foreign.cc, separate.cc).
  struct Foreign;
  // Recognises the copies of velt.json of other carriers that open with
  // `passphrase` (at Open).
  base::Error recognise(base::ByteView passphrase);
  // Whether a reference of `f` is here.
  base::Result<bool> historyOf(Foreign& f);
  // Under the lock: forgets the carriers whose copies went, and takes in
  // new copies of those known.
  base::Error rerecognise();
  // Whether `file` is a copy of velt.json of a carrier recognised.
  bool foreignDescriptor(std::string_view file) const;
  // The other carrier whose objKey opens `box` with `ad`, or null.
  Foreign* foreignOf(base::ByteView box, std::string_view ad);
  // Whether the object file `name` is another carrier's (read once).
  base::Result<bool> foreignObject(const std::string& name);
  base::Result<std::vector<store::Listed>> withoutForeign(std::vector<store::Listed> listed);
  // The folder beside this one that the history of `f` goes into, and its
  // path as shown.
  struct Beside;
  // The folder beside this one for the carrier `anchor` (`box` opens its
  // references while a sync engine brings them; none: only its velt.json
  // tells).
  base::Result<Beside> besideFor(const frame::ID& anchor, crypto::Box* box);
  // Whether a reference file here does not open with this carrier's keys.
  base::Result<bool> unopenedRefs();
  // Under the lock: moves every history recognised into a folder of its
  // own; a failure is a note, never the writer's error.
  void separate();
  base::Error separateOne(Foreign& f, std::string& note);

  // The ways in beside velt.json (slots.cc).
  struct Way {
    std::string file;
    Slot slot;
  };
  // The slot files of the carrier `anchor` in `store`, newest first, read
  // before any key is known; damaged ones noted in `unread`, another
  // carrier's skipped.
  static base::Result<std::vector<Way>> readWays(store::Store& store, std::string_view anchor,
                                                 std::vector<Unread>& unread);
  // The master a passphrase or recovery way holds, opened with `key`;
  // kWrongPassphrase when it does not open.
  static base::Result<base::Secret> openWay(const Way& w, const base::Secret& key);
  // A way opened with a passphrase: the master, the way's key and its
  // settings.
  struct Opening {
    base::Secret master;
    base::Secret key;
    std::string salt;
    int64_t iter = 0;
  };
  // Tries `passphrase` on each way (`known_key` is its key for the
  // settings `known`, velt.json's, derived already); a retired passphrase
  // is refused with when it was changed, any other with kWrongPassphrase.
  static base::Result<Opening> openByWays(const std::vector<Way>& ways, base::ByteView passphrase,
                                          std::string_view known, const base::Secret& known_key);
  // Once the master is known: keeps the ways whose key box opens under
  // objKey (the others noted, never trusted), their keys and what is
  // retired.
  base::Error learnWays(std::vector<Way> ways, std::vector<Unread> unread);
  // Under the lock: the slot files as they are now, and the newest way.
  base::Error rereadWays();
  // The key of the way with these settings, when known.
  const base::Secret* keyFor(std::string_view salt, int64_t iter) const;
  // When the way with these settings was retired, if it was.
  std::optional<int64_t> retiredAt(std::string_view salt, int64_t iter) const;
  // Whether the way with these settings is a recovery key's.
  bool isRecovery(std::string_view salt, int64_t iter) const;
  // Whether `passphrase` is that of a passphrase way not retired.
  base::Result<bool> isCurrent(base::ByteView passphrase) const;
  // The newest passphrase way not retired, if any.
  const Way* newestWay() const;
  // Makes the newest way the one velt.json is sealed under next.
  void aimAtNewest();
  // Whether velt.json as it is is not sealed under that way.
  bool descriptorBehind() const;
  // Seals and writes the slot `s` of the way whose key is `way_key`.
  base::Result<Way> sealWay(Slot s, const base::Secret& way_key);
  // A made time later than every slot's.
  int64_t nextMade() const;

  std::shared_ptr<store::Store> store_;
  frame::ID anchor_;
  Descriptor desc_;
  std::string desc_text_;  // velt.json's text as last read or written
  base::Secret master_;
  base::Secret pass_key_;  // the passphrase key that opens velt.json as it is
  base::Secret obj_key_;
  base::Secret name_key_;
  std::map<std::string, base::Secret> secrets_;
  // Contexts keyed once with objKey and nameKey, reused for every object.
  std::optional<crypto::Box> box_;
  std::optional<crypto::Mac> mac_;
  std::vector<std::string> notes_;  // for Carrier::TakeNotes
  // Other carriers' histories here, and the object files read and found
  // this carrier's (or nobody's) while there are any.
  std::vector<std::shared_ptr<Foreign>> foreign_;
  std::set<std::string> own_objects_;
  // The ways in beside velt.json, newest first; each way's key by its
  // settings; when each retired way was retired; slot files not read.
  std::vector<Way> ways_;
  std::map<std::string, base::Secret> way_keys_;
  std::map<std::string, int64_t> retired_;
  std::vector<Unread> way_unread_;
};

}  // namespace velt::carrier
