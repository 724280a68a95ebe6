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
//              ncount:u32 *accepted                 ; in the ledger's order
//              rcount:u32 *(id:32 reason:u8)        ; rejected events
//              pcount:u32 *(plen:u32 frame)         ; pending events, whole
//   accepted = id:32 pcount:u16 *(parent:32) alen:u16 address vindex:u16 aindex:u32
//              time:u64 grants:u32 revoked:u32     ; set index + 1, 0 for none
//              glen:u32 grant                       ; a grant's payload, or glen 0
//
// Decoding checks every length and index, that every accepted event follows
// its parents, and that the genesis is the first; anything else is
// "ledger: bad image".
#pragma once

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
};

}  // namespace velt::ledger
