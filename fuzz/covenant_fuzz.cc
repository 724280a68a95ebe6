// Share and unshare payloads: what decodes encodes to the same bytes.
#include "covenant/covenant.h"
#include "promise.h"

using velt::fuzz::Promise;
using velt::fuzz::Same;
namespace covenant = velt::covenant;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velt::base::ByteView payload(data, size);
  // Both decoders get the same payload, and neither has to accept it; the promises bind only what
  // was accepted.
  if (velt::base::Result<covenant::Share> s = covenant::DecodeShare(payload); s.ok()) {
    Promise(s->subject.size() == 32, "a share's subject is a 32-byte key");
    // This also lets through a share with neither set; only both together break it.
    Promise(s->scope.empty() || s->room.IsZero(), "a share names a scope or a room, never both");
    velt::base::Result<velt::base::Bytes> again = s->Encode();
    // Comparing with the whole input means that a decoder which ignored trailing bytes or took a
    // second spelling would be caught here.
    Promise(again.ok() && Same(*again, payload), "a decoded share encodes to its own payload");
  }
  if (velt::base::Result<covenant::Unshare> u = covenant::DecodeUnshare(payload); u.ok()) {
    Promise(!u->target.IsZero(), "an unshare has a target");
    velt::base::Result<velt::base::Bytes> again = u->Encode();
    Promise(again.ok() && Same(*again, payload), "a decoded unshare encodes to its own payload");
  }
  return 0;
}
