// A ledger's evaluated state as bytes, so that a later process can take it
// up without reading and verifying every event again.
//
// Grammar (integers unsigned, big-endian):
//
//   image    = magic:"velt-ledger-image" version:u32
//              glen:u32 genesis                     ; the genesis frame
//              acount:u32 *(author:32)              ; the authors of accepted events
//              vcount:u32 *(vlen:u16 verb)          ; their verbs
//              scount:u32 *(n:u32 n*(id:32))        ; identifier sets, ascending, not empty
//              ncount:u32 ncount*(id:32)            ; accepted events, ascending
//                         ncount*(at:u32)           ; where each one's record starts
//                         ncount*(index:u32)        ; the ledger's order, as indexes
//              rlen:u32 *accepted                   ; the records, in the ids' order
//              rcount:u32 *(id:32 reason:u8)        ; rejected events
//              pcount:u32 *(plen:u32 frame)         ; pending events, whole
//   accepted = pcount:u16 *(parent:u32)             ; indexes, ascending
//              alen:u16 address vindex:u16 aindex:u32
//              time:u64 grants:u32 revoked:u32     ; set index + 1, 0 for none
//              glen:u32 grant                       ; a grant's payload, or glen 0
//
// Decoding checks every length and index, that the order lists every
// accepted event once and each after its parents, and that the genesis is
// the one event without parents; anything else is "ledger: bad image". The
// accepted events stay in the image's bytes and are decoded one by one when
// first asked for, so that taking up a large ledger costs one pass over the
// records and no room per event.
#pragma once

#include <memory>

#include "base/bytes.h"
#include "base/result.h"
#include "ledger/ledger.h"

namespace velt::ledger {

inline const base::Error kBadImage = base::Error::Kind("ledger: bad image");

class Image {
 public:
  static base::Bytes Encode(const Ledger& led);
  // The ledger the image holds; it keeps no event bytes but the genesis
  // and the pending events', and reads the rest through `read`.
  static base::Result<Ledger> Decode(base::ByteView image, Reader read);
  // The same, reading the image in place: `held` owns the bytes `image` is
  // in, and the ledger keeps it while it needs them.
  static base::Result<Ledger> Decode(std::shared_ptr<const void> held, base::ByteView image,
                                     Reader read);
};

}  // namespace velt::ledger
