// The files this machine keeps for a carrier's checkpoint (carrier.h): a
// whole sealed base and a log of sealed records, in the user's cache folder
// (CheckpointFolder), never in the carrier, under names hidden with nameKey
// and tied to this machine and to this carrier folder, so that a copy of
// the folder has files of its own. Never synced to disk: what a crash
// loses, or damages, reads as missing; so do files nowhere to be kept.
// (checkpoint_files.cc)
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/huge.h"
#include "base/result.h"
#include "store/fs.h"

namespace velt::carrier {

class Core;

// The folder this user's per-machine checkpoint files live in:
// $XDG_CACHE_HOME/velt (when absolute), else ~/.cache/velt; empty when
// there is no home folder.
std::string CheckpointFolder();

class CheckpointFiles {
 public:
  explicit CheckpointFiles(Core& core) : c_(core) {}
  CheckpointFiles(const CheckpointFiles&) = delete;
  CheckpointFiles& operator=(const CheckpointFiles&) = delete;

  // The base as read, on huge pages: `plain` is the plaintext, in `held`.
  struct Base {
    base::HugeBytes held;
    base::ByteView plain;
  };
  base::Result<std::optional<Base>> ReadBase();
  base::Error WriteBase(base::ByteView plaintext);
  // A base names the log that follows it (`log`: a name of its own, or
  // empty for the one log earlier versions kept), so that a new base and
  // its log can be begun while appends to the old one go on.
  //
  // The log's records, in order, up to the first that does not open.
  base::Result<std::vector<base::Bytes>> ReadLog(std::string_view log);
  base::Error AppendLog(std::string_view log, base::ByteView plaintext);
  // Several records in one write, so that appends of other processes, which
  // take no lock, never come between them.
  base::Error AppendLog(std::string_view log, std::span<const base::Bytes> plaintexts);
  base::Error DropLog(std::string_view log);
  // For a child process this one forked to write a base in: names made
  // before the fork, and a folder of its own after it, sharing no
  // descriptor nor lock with the parent (whose descriptors it closes).
  base::Error BeforeFork();
  void AfterFork();
  // WriteBase for that child: the file written out a megabyte at a time as
  // it goes and renamed in unsynced, so that the parent's own syncs on the
  // same disk never wait for the whole of it at once.
  base::Error WriteBaseAside(base::ByteView plaintext);

 private:
  friend class WriterLock;

  base::Result<std::string> fileName(std::string_view kind);
  base::Bytes adFor(const std::string& name) const;
  void clearLeftovers();
  // Removes the cache earlier versions kept in the carrier (.velt/cache);
  // under the lock, for writers.
  base::Error dropOldInCarrier();

  Core& c_;
  // Where the files are kept, and what names them for this machine and
  // folder; set on first use.
  std::shared_ptr<store::FS> folder_;
  std::string tag_;
};

}  // namespace velt::carrier
