// The checkpoint a machine keeps in a carrier: the ledger's evaluated state
// and the listing of object files it was made from (the base), and a log of
// the events stored since, each with its file. Opening a carrier reads it
// instead of every event, and trusts it only while the store's listing is
// the one it names.
//
//   base   = magic:"velt-checkpoint" version:u32
//            256*(ino:u64 ctime:u64)           ; each object folder's stamp, taken
//                                              ; before it was listed; 0 0 for none
//            fcount:u32 *(key:16 ino:u64)      ; object files, ascending by key
//            image                             ; the ledger (ledger/image.h)
//   record = key:16 ino:u64 frame              ; one stored event and its file
#pragma once

#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "carrier/carrier.h"
#include "ledger/ledger.h"

namespace velt::session {

inline const base::Error kBadCheckpoint = base::Error::Kind("bad checkpoint");

// An object file as the checkpoint names it: its store name and identity.
struct Filed {
  carrier::Carrier::ObjectKey key;
  uint64_t ino = 0;
  auto operator<=>(const Filed&) const = default;
};

// The object files of a listing, ascending by key; other names are left out.
std::vector<Filed> FiledOf(const std::vector<store::Listed>& listed);

using Stamps = carrier::Carrier::FolderStamps;

base::Bytes EncodeBase(const Stamps& stamps, const std::vector<Filed>& files,
                       const ledger::Ledger& led);
struct Base {
  Stamps stamps;
  std::vector<Filed> files;
  base::ByteView image;  // into the decoded bytes
};
base::Result<Base> DecodeBase(base::ByteView bytes);

base::Bytes EncodeRecord(const Filed& file, base::ByteView frame);
struct Record {
  Filed file;
  base::ByteView frame;  // into the decoded bytes
};
base::Result<Record> DecodeRecord(base::ByteView bytes);

}  // namespace velt::session
