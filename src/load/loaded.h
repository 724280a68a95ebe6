// Loading a carrier's ledger: every sound event stored, whatever the
// references reach, read through the checkpoint while the store's listing
// is the one the checkpoint names, and read whole otherwise.
#pragma once

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/mutex.h"
#include "base/result.h"
#include "carrier/carrier.h"
#include "ledger/ledger.h"
#include "ledger/load.h"
#include "load/checkpoint.h"
#include "load/gather.h"

namespace velt::load {

// The reader a loaded ledger reads whole events through: its own contexts,
// wiped when the carrier closes (reads fail from then on). The events read
// or stored last are kept, up to a few megabytes, so that a face reading
// the same addresses again reads no file twice.
class Bodies : public std::enable_shared_from_this<Bodies> {
 public:
  static base::Result<std::shared_ptr<Bodies>> New(const carrier::Carrier& car);
  base::Result<base::Bytes> Get(const frame::ID& id);
  // An event just stored: its bytes, kept as if read.
  void Keep(const frame::ID& id, base::ByteView raw);
  // Forgets every event kept: they are read from their files again.
  void Forget();
  void Close();
  ledger::Reader reader();

  static constexpr size_t kKeptBytes = size_t{8} << 20;

 private:
  void keep(const frame::ID& id, base::ByteView raw) REQUIRES(mu_);

  base::Mutex mu_;
  std::optional<carrier::Objects::Reader> reader_ GUARDED_BY(mu_);
  std::unordered_map<frame::ID, base::Bytes> kept_ GUARDED_BY(mu_);
  std::deque<frame::ID> kept_order_ GUARDED_BY(mu_);  // oldest first
  size_t kept_bytes_ GUARDED_BY(mu_) = 0;
};

struct Loaded {
  ledger::Ledger led;
  // The object files the ledger stands for, ascending; unsound files left
  // out.
  Files files;
  // The folder stamps `files` stands for (ListObjects).
  Stamps stamps;
  std::vector<Unsound> unsound;
  // Every object was read: there was no usable checkpoint, or it was not
  // asked for.
  bool full = false;
  // Why a checkpoint that was there could not be used; empty when none was
  // there or it was used.
  std::string disagreed{};
  // Events this machine held in the carrier once that are not there now
  // (their files gone or damaged), as the checkpoint remembers them and as
  // a load of every object found them lost since it; ascending.
  std::vector<frame::ID> missing{};
  // Records in the checkpoint's log, and objects read beyond it.
  size_t logged = 0;
  size_t beyond = 0;
  // The log that follows the base read (CheckpointFiles); none without one.
  std::optional<std::string> log{};
  // The folders listed whole, under stamps taken before, that held just
  // what the checkpoint names there (its records of kind 3): for its log.
  std::vector<base::Bytes> settled{};
};

enum class Through { kCheckpoint, kEveryObject };

// The ledger as the carrier holds it now. A missing genesis is an error;
// every other unsound object is reported in `unsound`.
base::Result<Loaded> LoadStore(carrier::Carrier& car, const std::shared_ptr<Bodies>& bodies,
                               Through through, const Progress& progress = {});

// The store's object files now (ascending), and the folder stamps they
// stand for. A folder whose stamp is the one `stamps` holds is unchanged
// since `known` (ascending) was listed: its files are taken from there and
// it is not listed again. A folder left with no stamp (it changed lately,
// holds leftovers, or its stamp could not be taken) is listed every time.
struct Listing {
  Files files;
  Stamps stamps;
};
base::Result<Listing> ListObjects(carrier::Carrier& car, const Files& known, const Stamps& stamps);
// The same as changes: each folder whose stamp moved, listed, and the stamps
// the listing stands for with `known`.
struct Relisted {
  uint8_t folder = 0;
  std::vector<Filed> files;
};
struct Changes {
  Stamps stamps;
  std::vector<Relisted> folders;  // ascending
  // The folder after the last one listed, where a bounded listing that left
  // some changed folders goes on.
  uint8_t next = 0;
};
// At most `most` changed folders are listed, the first at or after `from`
// going round; a changed folder left unlisted keeps its old stamp, so that
// a later listing takes it.
inline constexpr size_t kEveryFolder = 256;
base::Result<Changes> ListChanged(carrier::Carrier& car, const Stamps& stamps,
                                  size_t most = kEveryFolder, uint8_t from = 0);
// The files of `files` (ascending) in the folders `changes` listed, and the
// files listed there now.
std::vector<Filed> KnownIn(const Files& files, const Changes& changes);
std::vector<Filed> ListedIn(const Changes& changes);
// Puts what `changes` listed in place of those folders' files, in place.
void Splice(Files& files, const Changes& changes);
// Adds `more` to `files` (both ascending), each file once, in place.
void MergeFiles(Files& files, std::vector<Filed> more);
// Removes from `files` those `unsound` names.
template <typename Container>
void DropUnsound(Container& files, const std::vector<Unsound>& unsound) {
  if (unsound.empty()) {
    return;
  }
  std::vector<carrier::Objects::Key> bad;
  for (const Unsound& u : unsound) {
    if (std::optional<carrier::Objects::Key> key = carrier::Objects::KeyOf(u.name)) {
      bad.push_back(*key);
    }
  }
  std::sort(bad.begin(), bad.end());
  std::erase_if(
      files, [&bad](const Filed& f) { return std::binary_search(bad.begin(), bad.end(), f.key); });
}
// Takes the stamp of every folder holding one of `unsound`, so that each
// opening lists it and reports them again.
void Unstamp(Stamps& stamps, const std::vector<Unsound>& unsound);

// Brings `led`, standing for `known` (ascending), in step with the store's
// object files `now` (ascending, FiledOf a listing): reads and adds the
// objects listed beyond `known`. False
// (nothing changed but what was added) when a known file is gone or was
// replaced: only a full load gives the carrier's ledger then, and `why`
// says what happened.
base::Result<bool> Reconcile(carrier::Carrier& car, ledger::Ledger& led,
                             std::span<const Filed> known, std::span<const Filed> now,
                             std::vector<Unsound>& unsound, size_t& beyond, std::string& why);

// Events named (by a held event as a parent, or by `named`) that are not
// here: what another device stored and this one has not received yet, or
// what was here once and is gone. Ascending.
std::vector<frame::ID> Absent(const ledger::Ledger& led, std::span<const frame::ID> named);

// The events `before` held that `after` does not, and those of `also` that
// `after` does not hold: what a fresh load lost. Ascending.
std::vector<frame::ID> Lost(const ledger::Ledger& before, const ledger::Ledger& after,
                            std::span<const frame::ID> also);

}  // namespace velt::load
