// Events: Parse without the signature, then VerifySignature, accepts exactly
// what Parse accepts; a parsed event passes its shape rules, and the record
// holds the whole frame: its parts, laid out by the tag table, build back the
// very frame it came from. (Reading takes attestations that signing would
// refuse, so the record is laid out here without the signer's checks.)
#include "event/event.h"
#include "frame/frame.h"
#include "promise.h"

using velt::fuzz::Promise;
using velt::fuzz::Same;
namespace base = velt::base;
namespace event = velt::event;
namespace frame = velt::frame;

namespace {

base::Bytes idBytes(const frame::ID& id) { return base::Bytes(id.view().begin(), id.view().end()); }

// The event's fields as the tag table lays them out.
std::vector<frame::Field> layOut(const event::Event& e) {
  std::vector<frame::Field> out;
  if (e.carrier) {
    out.push_back({event::kTagCarrier, idBytes(*e.carrier)});
  }
  out.push_back({event::kTagAuthor, e.author});
  if (e.authority) {
    out.push_back({event::kTagAuthority, idBytes(*e.authority)});
  }
  if (!e.parents.empty()) {
    base::Bytes list;
    for (const frame::ID& p : e.parents) {
      list.insert(list.end(), p.view().begin(), p.view().end());
    }
    out.push_back({event::kTagParents, list});
  }
  out.push_back({event::kTagAddress, base::ToBytes(e.address)});
  out.push_back({event::kTagVerb, base::ToBytes(e.verb)});
  if (!e.payload.empty()) {
    out.push_back({event::kTagPayload, e.payload});
  }
  if (!e.attest.empty()) {
    out.push_back({event::kTagAttest, event::EncodeAttest(e.attest)});
  }
  out.push_back({event::kTagFresh, base::Bytes(e.fresh.begin(), e.fresh.end())});
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  base::ByteView raw(data, size);
  base::Result<event::Signed> s = event::Parse(raw, event::Verify::kSkipSignature);
  bool verified = event::Parse(raw).ok();
  if (!s.ok()) {
    Promise(!verified, "Parse accepts nothing that fails without the signature check");
    return 0;
  }
  Promise(verified == event::VerifySignature(*s).ok(),
          "Parse is Parse without the signature, then VerifySignature");
  Promise(Same(s->raw, raw), "the event keeps its frame bytes");
  Promise(s->id == frame::Hash(raw), "the event's ID is its frame's");
  Promise(s->event.check().ok(), "a parsed event passes its shape rules");
  std::vector<frame::ID> parents = s->event.parents;
  Promise(event::normParents(parents).ok() && parents == s->event.parents,
          "a parsed event's parents are ascending and distinct");
  for (size_t i = 1; i < s->event.attest.size(); ++i) {
    Promise(event::CompareAttest(s->event.attest[i - 1], s->event.attest[i]) < 0,
            "a parsed event's attestations are in canonical order");
  }
  base::Result<base::Bytes> built = frame::Build(frame::kKindEvent, layOut(s->event));
  Promise(built.ok(), "a parsed event builds");
  base::Result<base::Bytes> sealed = frame::Seal(*built, raw.last(frame::kSigSize));
  Promise(sealed.ok() && Same(*sealed, raw), "a parsed event builds back its own frame");
  if (s->event.verb == event::kVerbGrant) {
    Promise(event::DecodeGrant(s->event.payload).ok(), "a grant event's payload decodes");
  }
  return 0;
}
