// Grant and revoke payloads: what decodes encodes to the same bytes (a grant
// listing a reserved verb decodes but never encodes), and a decoded grant
// allows none of the reserved verbs it may list.
#include "event/grant.h"
#include "event/names.h"
#include "promise.h"

using velt::fuzz::Promise;
using velt::fuzz::Same;
namespace event = velt::event;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velt::base::ByteView payload(data, size);
  if (velt::base::Result<event::Grant> g = event::DecodeGrant(payload); g.ok()) {
    Promise(g->subject.size() == 32, "a grant's subject is a 32-byte key");
    Promise(g->verbs.size() <= event::kMaxGrantVerbs, "at most 32 verbs");
    bool reserved = false;
    for (const std::string& verb : g->verbs) {
      reserved = reserved || event::IsReserved(verb);
      Promise(g->allowsVerb(verb) == !event::IsReserved(verb),
              "a grant allows the verbs it lists, reserved verbs never");
    }
    Promise(event::VerbsWithin(g->verbs, g->verbs), "a grant's verbs are within themselves");
    velt::base::Result<velt::base::Bytes> again = g->Encode();
    if (!reserved) {
      Promise(again.ok() && Same(*again, payload), "a decoded grant encodes to its own payload");
      velt::base::Result<event::Grant> back = event::DecodeGrant(*again);
      Promise(back.ok() && *back == *g, "an encoded grant decodes to itself");
    } else {
      Promise(!again.ok(), "a grant listing a reserved verb does not encode");
    }
  }
  if (velt::base::Result<event::Revoke> r = event::DecodeRevoke(payload); r.ok()) {
    Promise(!r->target.IsZero(), "a revocation has a target");
    Promise(Same(r->Encode(), payload), "a decoded revocation encodes to its own payload");
  }
  return 0;
}
