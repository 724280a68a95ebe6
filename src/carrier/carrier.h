// Carrier: the passphrase-sealed home of one ledger on a Store.
//
// A carrier folder holds velt.json (the descriptor: the anchor, the PBKDF2
// parameters and the sealed block with the master secret and the keyring)
// and .velt, which holds sealed objects (the exact bytes of event frames,
// addressed by their ID) and sealed references (branch name → head ID).
// Objects and references are sealed under objKey and stored under names
// hidden with nameKey; both keys are derived from the master secret.
//
// A Carrier is open from a successful Create or Open until Close; the
// destructor closes, and closing overwrites every key it holds with zeros.
// One task at a time uses a Carrier. Processes that write to one carrier
// take its writer lock (Lock) around everything they read in order to write
// and everything they write; readers take no lock.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "base/secret.h"
#include "carrier/descriptor.h"
#include "carrier/errors.h"
#include "crypto/box.h"
#include "crypto/hmac.h"
#include "frame/id.h"
#include "store/fs.h"
#include "store/store.h"

namespace velt::carrier {

// Checks a branch name before anything is stored under it: non-empty valid
// UTF-8 without '/' and '\' ("carrier: bad branch name <name quoted>"),
// without a control character (base::IsControl; "carrier: bad branch name
// <name quoted>: a name holds no control characters ..."), short enough for
// its sealed reference to be read back.
base::Error CheckBranchName(std::string_view name);

// Whether two secrets hold the same bytes, compared in constant time.
bool SameSecret(const base::Secret& a, const base::Secret& b);

// The folder this user's per-machine caches live in: $XDG_CACHE_HOME/velt
// (when absolute), else ~/.cache/velt; empty when there is no home folder.
std::string CacheFolder();

class Carrier {
 public:
  // Holds the carrier's writer lock; released when the last guard goes or
  // when the carrier closes.
  class WriteLock {
   public:
    WriteLock(WriteLock&&) noexcept = default;
    WriteLock& operator=(WriteLock&&) noexcept = default;
    ~WriteLock();

   private:
    friend class Carrier;
    struct State;
    explicit WriteLock(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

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

  Carrier(Carrier&&) noexcept = default;
  Carrier& operator=(Carrier&&) noexcept = default;
  Carrier(const Carrier&) = delete;
  Carrier& operator=(const Carrier&) = delete;
  ~Carrier() { Close(); }

  const frame::ID& Anchor() const { return anchor_; }
  // The descriptor as last read or written.
  const Descriptor& Desc() const { return desc_; }

  // A copy of the keyring entry `name`, if there is one.
  std::optional<base::Secret> Secret(const std::string& name) const;
  // The keyring's names, in no particular order.
  std::vector<std::string> SecretNames() const;
  // Takes the writer lock, waiting while another process holds it, and
  // brings the descriptor and keyring up to date with velt.json as it is
  // now. Taking it again while this carrier holds it only nests. Fails when
  // velt.json no longer opens with the passphrase this carrier was opened
  // with (also when it was sealed anew, under another passphrase), or
  // belongs to another carrier.
  base::Result<WriteLock> Lock();
  // The same with the lock already taken on this carrier's store
  // (store().Lock(".velt")), by a task that waited for it outside whatever
  // guards this carrier.
  base::Result<WriteLock> Lock(base::Fd taken);
  // The lock when no other process holds it, else nothing, without waiting:
  // for a reader's own upkeep (the checkpoint). It brings the descriptor
  // and keyring up to date in memory, and leaves what sync engines left
  // (the union to write, another carrier's history to move) to the next
  // writer that takes the lock with Lock, and says what it did.
  base::Result<std::optional<WriteLock>> TryLock();
  // Whether this carrier holds its writer lock now.
  bool Locked() const;

  // Copies every entry into the keyring (replacing a name already there) and
  // rewrites velt.json sealed to `passphrase`. The rewrite takes the writer
  // lock and applies the change to the keyring as velt.json holds it, so no
  // other writer's entry is lost. Names must be valid UTF-8. A keyring too
  // large for velt.json is refused before anything is written ("carrier: the
  // keyring is full: ..."). When the rewrite fails, the keyring in memory and
  // velt.json stay as they were.
  base::Error SetSecrets(base::ByteView passphrase,
                         const std::map<std::string, base::Secret>& entries);
  // The same, sealed to the passphrase velt.json is sealed to now: its key,
  // derived when the carrier was opened or made (the salt and round count
  // never change), serves again, so no second derivation is paid.
  base::Error SetSecrets(const std::map<std::string, base::Secret>& entries);
  // Wipes and removes every named entry present (absent names are ignored),
  // then rewrites velt.json, even when nothing was removed. Each entry
  // removed first gets a drop mark (dropped.cc), so that no copy of it
  // that a sync engine brings from another device (its velt.json, a
  // conflict copy, a key file) puts it back.
  base::Error ForgetSecrets(base::ByteView passphrase, const std::vector<std::string>& names);
  base::Error ForgetSecrets(const std::vector<std::string>& names);
  // Seals velt.json to `passphrase` under a fresh salt, with the same round
  // count, master secret and keyring, so that every object and reference
  // stays as it is and nothing else is written. Under the writer lock; the
  // one atomic replace of velt.json leaves the old passphrase or the new one
  // opening the carrier, never neither. An empty passphrase is refused
  // ("carrier: empty passphrase is not allowed"). (rekey.cc)
  base::Error ChangePassphrase(base::ByteView passphrase);

  // Whether SetSecrets with `entries` would still fit velt.json; the same
  // error as SetSecrets when it would not. Writes nothing.
  base::Error CheckRoom(const std::map<std::string, base::Secret>& entries) const;

  // Overwrites the master secret, both working keys and every keyring value
  // with zeros and drops them. Idempotent; afterwards every operation fails.
  void Close();

  // Everything a carrier puts in its folder: velt.json and .velt.
  static std::vector<std::string> Footprint();

  store::Store& store() { return *store_; }
  const std::shared_ptr<store::Store>& sharedStore() const { return store_; }

  // Objects and references (objects.cc).

  struct Stored {
    frame::ID id;
    base::Error err;
  };
  // Stores a frame's bytes under their ID; storing the same bytes again
  // writes nothing. The ID comes back in every case, also with an error.
  Stored Put(base::ByteView raw);
  // The bytes stored under `id`: kNotFound (from the store) when there are
  // none, kCorrupt when the file does not open or its bytes do not hash to
  // `id`.
  base::Result<base::Bytes> Get(const frame::ID& id);
  // Visits every stored object once, in the order of the hidden names; the
  // visitor's error ends the walk and is returned unchanged. A file that
  // does not open or sits under another object's name fails with kCorrupt.
  base::Error Each(const std::function<base::Error(const frame::ID&, base::ByteView)>& visit);
  // Points the branch `name` at `id`. The name must pass CheckBranchName.
  base::Error SetRef(const std::string& name, const frame::ID& id);
  // Removes the reference `name`; a name without one is no error.
  base::Error DropRef(const std::string& name);
  // The head of a branch; nullopt (and no error) when it was never set, bare
  // kCorrupt when its file does not read back as a reference.
  base::Result<std::optional<frame::ID>> Ref(const std::string& name);
  // Every branch and its head. A reference file of another carrier's history
  // (Others) is skipped; one that does not read back as a reference of this
  // carrier is skipped and reported (UnreadRefs). I/O errors, and a file
  // where the folder should be, fail the walk.
  base::Result<std::map<std::string, frame::ID>> Refs();

  // The object files as they are on disk: store names and identities,
  // sorted by name. Nothing is read, unless another carrier's history is
  // here: then each file not yet known is read once, and those of the other
  // carrier are left out.
  base::Result<std::vector<store::Listed>> Objects();
  // The object files sit in 256 folders, one for each first byte of their
  // keys. Each folder's stamp, taken before the folder is listed, tells
  // later whether its entries changed since (store/store.h).
  using FolderStamps = std::array<std::optional<store::Stamp>, 256>;
  base::Result<FolderStamps> ObjectStamps();
  // The object files of one folder, as Objects lists them.
  base::Result<std::vector<store::Listed>> ObjectsIn(uint8_t folder);
  // Whether the last listing of the folder found no leftovers of a killed
  // writer; NoteObjectsClean says so of a folder whose stamp shows it
  // unchanged since such a listing.
  bool ObjectsListedClean(uint8_t folder);
  void NoteObjectsClean(uint8_t folder);
  // The object stored under the store name `name`, as Get reads it, with
  // the identifier its bytes hash to: kCorrupt when the file does not open
  // or the object is not in its own place.
  struct Named {
    frame::ID id;
    base::Bytes raw;
  };
  base::Result<Named> GetNamed(const std::string& name);
  // The object `box` holds as it would be stored under the store name
  // `name` (bytes found elsewhere: a backup, a sync engine's versions), as
  // GetNamed reads it.
  base::Result<Named> OpenNamed(const std::string& name, base::Bytes box);

  // Reads objects on another task than the carrier's: its own contexts,
  // keyed as the carrier's, over the same store. One task at a time uses a
  // Reader; it may outlive neither the carrier's keys nor its store.
  class Reader {
   public:
    Reader(Reader&&) noexcept = default;
    base::Result<base::Bytes> Get(const frame::ID& id);
    base::Result<Named> GetNamed(const std::string& name);

   private:
    friend class Carrier;
    Reader(std::shared_ptr<store::Store> store, crypto::Box box, crypto::Mac mac)
        : store_(std::move(store)), box_(std::move(box)), mac_(std::move(mac)) {}
    base::Result<std::string> objName(const frame::ID& id);
    std::shared_ptr<store::Store> store_;
    crypto::Box box_;
    crypto::Mac mac_;
  };
  base::Result<Reader> NewReader() const;
  // Whether `name` is the store name of an object (by its shape alone).
  static bool IsObjectName(std::string_view name);
  // An object's store name as the bytes it is made of, and back.
  using ObjectKey = std::array<uint8_t, 16>;
  static std::optional<ObjectKey> KeyOfObject(std::string_view name);
  static std::string ObjectNameOf(const ObjectKey& key);
  // The store name the object `id` is kept under, stored or not.
  base::Result<std::string> ObjectFile(const frame::ID& id);
  // A file that does not read back, and why.
  struct Damage {
    std::string file;  // its store name
    base::Error cause;
  };
  // The first reference file, in the order of the store names, that does
  // not open, does not hold a reference or is not in its own place; none
  // when every one reads back. (damage.cc)
  base::Result<std::optional<Damage>> DamagedRef();

  // The cache this machine keeps for this carrier (the checkpoint): a whole
  // sealed file and a log of sealed records, in the user's cache folder
  // (CacheFolder), never in the carrier, under names hidden with nameKey and
  // tied to this machine and to this carrier folder, so that a copy of the
  // folder has a cache of its own. Never synced to disk: what a crash loses,
  // or damages, reads as missing; so does a cache nowhere to be kept.
  // (cache.cc)
  // The base as read, on huge pages: `plain` is the plaintext, in `held`.
  struct Cached {
    base::HugeBytes held;
    base::ByteView plain;
  };
  base::Result<std::optional<Cached>> ReadCache();
  base::Error WriteCache(base::ByteView plaintext);
  // The log's records, in order, up to the first that does not open.
  base::Result<std::vector<base::Bytes>> ReadCacheLog();
  base::Error AppendCacheLog(base::ByteView plaintext);
  base::Error DropCacheLog();
  // The store name of the object `id` and its file's identity on disk (0
  // when there is none).
  base::Result<store::Listed> ObjectListed(const frame::ID& id);

  // What sync engines leave in a carrier (copies.cc).

  // A conflict copy of a reference: a further head of the branch it names.
  struct HeadCopy {
    frame::ID id;
    std::string file;  // its store name
  };
  // A conflict copy (of a reference, of velt.json or of a key file), a key
  // file, a drop mark or a reference that does not open with this carrier's
  // keys, or does not name what its place says: reported and left alone.
  struct Unread {
    std::string file;
    std::string why;
  };
  // The reference files the last Refs skipped as unreadable, and why.
  const std::vector<Unread>& UnreadRefs() const { return unread_refs_; }
  // The store name the reference of the branch `name` is kept under.
  base::Result<std::string> RefFile(std::string_view name) { return refName(name); }
  struct RefCopyList {
    // By branch; each branch's copies in the order of their files. A copy
    // holding the head its reference holds is listed too.
    std::map<std::string, std::vector<HeadCopy>> heads;
    std::vector<Unread> unread;
  };
  // The conflict copies in .velt/refs, read. Any other file there that is
  // not a reference is left out (Strays lists it). I/O errors fail it.
  base::Result<RefCopyList> RefCopies();
  // Removes the given conflict copies of references (store names as
  // RefCopies gives them), under the writer lock; a name that is no conflict
  // copy of a reference is refused before anything is removed, one already
  // gone is no error.
  base::Error DropCopies(const std::vector<std::string>& files);
  // Every file below .velt that is not velt's: desktop files, a sync
  // engine's marker files, copies of objects, anything else. Skipped by
  // every read; sorted store names. A file a sync engine is receiving
  // (IsEngineTemp) is skipped without a word, as velt's own ".velt-tmp-"
  // files are.
  base::Result<std::vector<std::string>> Strays();
  // Whether the store name `name` is one velt keeps below .velt (an object,
  // a reference, a key file, a drop mark, the machine's cache, a carrier
  // being moved out) or a conflict copy of a reference, a key file or a
  // drop mark, by its shape alone.
  static bool IsVeltName(std::string_view name);

  // Another carrier's history a sync engine left in this folder: two
  // carriers made apart under one folder name (two devices opening a new
  // ledger "travel" each) and then merged by the engine. The folder holds
  // velt.json of one and a conflict copy of the other's, and both
  // carriers' objects, references, key files and drop marks under names
  // hidden with each one's own nameKey, so that none collide. The copy is
  // recognised when it opens with the passphrase this carrier was opened
  // with (as it does when both were made in one vault); then each file that
  // opens under its keys is the other carrier's, skipped by every walk here
  // and never reported as damage. A copy that does not open leaves its
  // files unreadable: reported (Keyring().unread, UnreadRefs, unsound
  // objects), never fatal.
  //
  // The next writer (Lock) moves each such history, whole, into a carrier
  // folder of its own beside this one: NAME-2, or the next free number
  // (in a vault, ledgers/travel-2: a ledger like any other). The new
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

  // What this carrier's writers did that a person hears of once: another
  // carrier's history moved out into a folder of its own, and, when
  // velt.json was rewritten with the keyring's union, the entries it keeps
  // under new names and those it leaves out as dropped. Taking them empties
  // the list.
  std::vector<std::string> TakeNotes();

  // The keyring is the union of velt.json's, the key files' (every batch of
  // entries SetSecrets ever added is also sealed into a file of its own,
  // .velt/keys/<h>, named by its content, written once and never rewritten)
  // and that of every conflict copy of velt.json of this carrier (same
  // anchor, salt, rounds and master) that opens with the passphrase, and of
  // every conflict copy of a key file. An entry is held when its value is
  // held under any name; entries made together that are not held join
  // under their own names, or all with the same suffix "-2", "-3", … when
  // one of those names holds another value. An entry whose value a drop
  // mark names is left out, from every source (dropped.cc). The next
  // writer (Lock) writes the union into velt.json, writes a key file for
  // entries no key file holds (those of an older velt, of a copy), rewrites
  // the key files that hold a dropped entry without it, and then removes
  // the copies it absorbed (keyfiles.cc).
  struct KeyringFindings {
    // One line per entry the union holds under another name than the one
    // its source gives it, while velt.json does not hold it so yet ("\"key:
    // phone\" of .velt/keys/… is kept as \"key:phone-2\""), one per dropped
    // entry a source still holds, and when the union no longer fits
    // velt.json.
    std::vector<std::string> notes;
    std::vector<Unread> unread;
  };
  const KeyringFindings& Keyring() const { return keyring_; }

 private:
  Carrier(std::shared_ptr<store::Store> store, const frame::ID& anchor, Descriptor desc,
          base::Secret master, base::Secret pass_key);

  base::Error deriveKeys();
  // Takes the lock held as `fd`; a writer's (Settling::kYes) also settles
  // what sync engines left.
  enum class Settling { kYes, kNo };
  base::Result<WriteLock> take(base::Fd fd, Settling settling);
  // The sealed block of `d` opened with the passphrase key `key`;
  // kWrongPassphrase when it does not open or is no sealed block.
  static base::Result<SealedBlock> openBlock(const base::Secret& key, const Descriptor& d);
  // The passphrase key of `passphrase` for this carrier's salt and rounds.
  base::Result<base::Secret> passKey(base::ByteView passphrase) const;
  base::Error setSecrets(base::Secret key, const std::map<std::string, base::Secret>& entries);
  base::Error forgetSecrets(base::Secret key, const std::vector<std::string>& names);
  // Seals `secrets` into velt.json with the passphrase key `key` and, once it
  // is written, makes them the keyring and `key` the kept key.
  base::Error writeDescriptor(base::Secret key, std::map<std::string, base::Secret> secrets,
                              base::Replace replace);
  // Refuses a velt.json of `size` bytes, which could not be opened again.
  static base::Error roomFor(size_t size);
  // The size velt.json would have holding `secrets`.
  size_t descriptorSize(const std::map<std::string, base::Secret>& secrets) const;
  // Re-reads velt.json and the keyring's other sources under the lock.
  base::Error refresh();
  // Takes velt.json's new text, checked to be this carrier's.
  base::Error reread(std::string_view text);
  base::Error closed() const;
  base::Result<std::string> objName(const frame::ID& id);
  base::Result<std::string> refName(std::string_view name);
  // The reference stored in the file `file`: its branch name and head; or
  // that it went meanwhile, that it is another carrier's, or why it does not
  // read back. I/O errors fail it.
  struct RefRead {
    std::optional<std::pair<std::string, frame::ID>> ref;
    bool gone = false;
    bool foreign = false;
    std::string why;
  };
  base::Result<RefRead> readRef(const std::string& file);
  // Whether `name` is a reference's own file: .velt/refs/<32 hex digits>.
  static bool isRefFile(std::string_view name);
  base::Result<std::string> cacheName(std::string_view kind);
  base::Bytes cacheAd(const std::string& name) const;
  void clearCacheLeftovers();
  // Removes the cache earlier versions kept in the carrier (.velt/cache);
  // under the lock, for writers.
  base::Error DropOldCache();
  // The keyring as velt.json holds it now (desc_text_), opened with
  // pass_key_.
  base::Result<std::map<std::string, base::Secret>> ownKeyring() const;
  // Makes the keyring the union of velt.json's, the key files' and the
  // copies' (keyfiles.cc).
  base::Error unite();
  // Under the lock: writes what the union holds beyond the files and
  // velt.json, then removes the copies it absorbed.
  base::Error settle();
  // Seals `batch` into its key file; its name when this wrote it, nothing
  // when it was there already.
  base::Result<std::optional<std::string>> fileKeys(
      const std::map<std::string, base::Secret>& batch);
  // The key files holding any of `names`.
  std::set<std::string> filesHolding(const std::vector<std::string>& names) const;
  // Replaces each of `files` by a file of its entries other than `names`
  // (none when there are no others).
  base::Error unfileKeys(const std::vector<std::string>& names, const std::set<std::string>& files);
  base::Result<std::string> keyFileName(const base::Secret& plain);

  // Drop marks (dropped.cc): a mark is hex of HMAC(nameKey,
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
  // The master's working keys, as deriveKeys derives this carrier's.
  static base::Error workingKeys(const base::Secret& master, base::Secret& obj_key,
                                 base::Secret& name_key);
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
  std::shared_ptr<WriteLock::State> lock_;
  // Where the cache is kept, and what names it for this machine and folder;
  // set on first use.
  std::shared_ptr<store::FS> cache_;
  std::string cache_tag_;
  // The keyring's union (keyfiles.cc): whether velt.json lacks some of it,
  // the groups of entries no key file holds, the key files holding each
  // entry, the copies whose entries it holds, and what it found.
  bool keyring_behind_ = false;
  std::vector<std::vector<std::string>> unfiled_;
  std::map<std::string, std::vector<std::string>> filed_;
  std::vector<std::string> absorbed_;
  KeyringFindings keyring_;
  // The drop marks read by the union, and the key files holding a dropped
  // entry.
  std::map<std::string, Mark> marks_;
  std::set<std::string> marked_files_;
  std::vector<Unread> unread_refs_;
  std::vector<std::string> notes_;  // for TakeNotes
  // Other carriers' histories here, and the object files read and found
  // this carrier's (or nobody's) while there are any.
  std::vector<std::shared_ptr<Foreign>> foreign_;
  std::set<std::string> own_objects_;
};

}  // namespace velt::carrier
