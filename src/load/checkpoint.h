// The checkpoint a machine keeps for a carrier (carrier/checkpoint_files.h):
// the ledger's evaluated state and the listing of object files it was made
// from (the base), and a log of what happened since. Opening a carrier reads
// it instead of every event, and trusts it only while the store's listing is
// the one it names.
//
//   base    = magic:"velt-checkpoint" version:u32 id:16   ; id: random, one per base;
//                                               ; version 5 names the log that
//                                               ; follows it by `id` (LogOf),
//                                               ; version 4 the one log
//             256*(ino:u64 ctime:u64)           ; each object folder's stamp, taken
//                                               ; before it was listed; 0 0 for none,
//                                               ; 0 2^64-1 for a folder not there
//             fcount:u32 *(key:16 ino:u64)      ; object files, ascending by key
//             mcount:u32 *(id:32)               ; events this machine held here
//                                               ; once that are gone, ascending
//             image                             ; the ledger (ledger/image.h)
//   record  = 1 key:16 ino:u64 frame            ; one stored event and its file
//           / 2 base:16 folder:u8 ino:u64 ctime:u64
//                                               ; a folder listed whole under the
//                                               ; stamp, holding just the files the
//                                               ; base `base` and the log name
//                                               ; (written by earlier versions)
//           / 3 folder:u8 ino:u64 ctime:u64 digest:32
//                                               ; a folder listed whole under the
//                                               ; stamp, holding just the files
//                                               ; whose digest (DigestOf) this is
//
// A folder's files are those the base names there and those records of
// stored events name. A settled folder's record of kind 2 is taken only with
// the base it names: after a new base, the old log's word on a folder may
// leave out what the old log held. One of kind 3 says what the folder held
// itself, so it is taken whatever base and records it was written beside,
// in whatever order, when the files known there have its digest: readers
// append them with no lock, beside writers and folds.
#pragma once

#include <array>
#include <span>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/huge.h"
#include "base/result.h"
#include "carrier/carrier.h"
#include "crypto/sha256.h"
#include "ledger/ledger.h"

namespace velt::load {

inline const base::Error kBadCheckpoint = base::Error::Kind("bad checkpoint");

// An object file as the checkpoint names it: its store name and identity.
struct Filed {
  carrier::Objects::Key key;
  uint64_t ino = 0;
  auto operator<=>(const Filed&) const = default;
};

// The object files of a listing, ascending by key; other names are left out.
std::vector<Filed> FiledOf(const std::vector<store::Listed>& listed);
// Every object file of a store, on huge pages: a large ledger's are
// megabytes.
using Files = std::vector<Filed, base::HugeAllocator<Filed>>;

using Stamps = carrier::Objects::FolderStamps;
using BaseId = std::array<uint8_t, 16>;

base::Bytes EncodeBase(const BaseId& id, const Stamps& stamps, std::span<const Filed> files,
                       std::span<const frame::ID> missing, const ledger::Ledger& led);
struct Base {
  BaseId id{};
  bool log_named = true;  // version 5: its log is named by `id`
  Stamps stamps;
  Files files;
  std::vector<frame::ID> missing;
  base::ByteView image;  // into the decoded bytes
};
base::Result<Base> DecodeBase(base::ByteView bytes);
// The name of the log that follows a base (CheckpointFiles).
std::string LogOf(const BaseId& id);

// What one folder's files (ascending) are, in 32 bytes.
using FolderDigest = crypto::Sha256Digest;
FolderDigest DigestOf(std::span<const Filed> files);

base::Bytes EncodeRecord(const Filed& file, base::ByteView frame);
base::Bytes EncodeSettled(const BaseId& base, uint8_t folder, const store::Stamp& stamp);
base::Bytes EncodeHeld(uint8_t folder, const store::Stamp& stamp, const FolderDigest& digest);
struct Record {
  enum class Kind : uint8_t { kStored = 1, kSettled = 2, kHeld = 3 };
  Kind kind = Kind::kStored;
  Filed file;             // stored
  base::ByteView frame;   // stored: into the decoded bytes
  BaseId base{};          // settled
  uint8_t folder = 0;     // settled, held
  store::Stamp stamp;     // settled, held
  FolderDigest digest{};  // held
};
base::Result<Record> DecodeRecord(base::ByteView bytes);

}  // namespace velt::load
