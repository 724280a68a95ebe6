/*
 * Holds the shape rules of an event, turns an event into tagged frame fields and signs it. Sign
 * runs the whole path: key and author, check, fields, the frame build, the signature, the seal,
 * and a final Parse of the finished bytes. SignFresh puts random freshness in front of that path.
 * The limits on parents and attestations are not part of check; they are applied in fields, so a
 * caller that needs both must run both.
 */
#include "event/event.h"

#include <algorithm>

#include "base/quote.h"
#include "crypto/random.h"
#include "frame/frame.h"

namespace velt::event {

namespace {

base::Bytes idBytes(const frame::ID& id) {
  return base::Bytes(id.bytes().begin(), id.bytes().end());
}

bool sameBytes(base::ByteView a, base::ByteView b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace

// Stops at the first broken rule, so the order decides which error a caller sees. Address and verb
// are validated before the rules that tie them together.
base::Error Event::check() const {
  if (author.size() != crypto::kPublicKeySize) {
    return base::Wrapf(kBadShape, "{}: author key size ({})", author.size());
  }
  VELT_TRY(ValidAddress(address));
  VELT_TRY(ValidVerb(verb));
  if (payload.size() > kMaxPayload) {
    return base::Wrapf(kBadShape, "{}: payload over limit ({})", payload.size());
  }
  // The tie holds both ways: a reserved verb needs exactly the core address, and any other verb
  // must stay out of core territory. A grant at "home" and a note at "velt/x" both fail.
  bool reserved = IsReserved(verb);
  if (reserved && address != kCoreAddress) {
    return base::Wrapf(kBadShape, "{}: reserved verb must sit at address {}",
                       base::Quote(kCoreAddress));
  }
  if (!reserved && IsCoreTerritory(address)) {
    return base::Wrapf(kBadShape, "{}: address {} is core territory", base::Quote(kCoreAddress));
  }
  // A carrier and the genesis verb exclude each other, and an event with neither is refused too.
  // This is what lets the root of a ledger be told from its other events.
  if (carrier) {
    if (verb == kVerbGenesis) {
      return base::Wrapf(kBadShape, "{}: a second genesis is not allowed");
    }
    if (parents.empty()) {
      return base::Wrapf(kBadShape, "{}: a non-genesis event must have parents");
    }
  } else {
    if (verb != kVerbGenesis) {
      return base::Wrapf(kBadShape, "{}: an event without a carrier must be genesis");
    }
    if (authority) {
      return base::Wrapf(kBadShape, "{}: genesis takes no external authority");
    }
    if (!parents.empty()) {
      return base::Wrapf(kBadShape, "{}: genesis has no parents");
    }
  }
  if (verb == kVerbMerge) {
    if (parents.size() < 2) {
      return base::Wrapf(kBadShape, "{}: merge with fewer than two parents");
    }
    if (!payload.empty()) {
      return base::Wrapf(kBadShape, "{}: merge carries no payload");
    }
  }
  // The decoded grant is thrown away; only its success matters. Its error is returned as it is, so
  // it can be a frame error and not kBadShape.
  if (verb == kVerbGrant) {
    if (auto g = DecodeGrant(payload); !g.ok()) {
      return g.error();
    }
  }
  if (verb == kVerbRevoke) {
    if (auto r = DecodeRevoke(payload); !r.ok()) {
      return r.error();
    }
  }
  return {};
}

// The count is tested before sorting, so 17 parents with a repeat among them report the count.
// After the sort equal IDs are neighbours, which adjacent_find relies on.
base::Error normParents(std::vector<frame::ID>& parents) {
  if (parents.empty()) {
    return {};
  }
  if (parents.size() > kMaxParents) {
    return base::Wrapf(kBadShape, "{}: too many parents ({})", parents.size());
  }
  std::sort(parents.begin(), parents.end());
  if (std::adjacent_find(parents.begin(), parents.end()) != parents.end()) {
    return base::Wrapf(kBadShape, "{}: duplicate parent");
  }
  return {};
}

// Reorders the caller's event, and does not call check. Fields are pushed in ascending tag order,
// and absent or empty optional ones are left out.
base::Result<std::vector<frame::Field>> fields(Event& e) {
  VELT_TRY(normParents(e.parents));
  VELT_TRY(normAttest(e.attest));
  std::vector<frame::Field> out;
  out.reserve(9);
  if (e.carrier) {
    out.push_back({kTagCarrier, idBytes(*e.carrier)});
  }
  out.push_back({kTagAuthor, e.author});
  if (e.authority) {
    out.push_back({kTagAuthority, idBytes(*e.authority)});
  }
  if (!e.parents.empty()) {
    base::Bytes list;
    list.reserve(e.parents.size() * frame::kIDSize);
    for (const frame::ID& p : e.parents) {
      list.insert(list.end(), p.bytes().begin(), p.bytes().end());
    }
    out.push_back({kTagParents, std::move(list)});
  }
  out.push_back({kTagAddress, base::ToBytes(e.address)});
  out.push_back({kTagVerb, base::ToBytes(e.verb)});
  if (!e.payload.empty()) {
    out.push_back({kTagPayload, e.payload});
  }
  if (!e.attest.empty()) {
    out.push_back({kTagAttest, EncodeAttest(e.attest)});
  }
  // Pushed without a condition, so four zero bytes are written like any other freshness.
  out.push_back({kTagFresh, base::Bytes(e.fresh.begin(), e.fresh.end())});
  return out;
}

bool Signed::IsGenesis() const { return !event.carrier && event.verb == kVerbGenesis; }

// Works on its own copy of the event, so the caller's lists keep their order. The size test must
// come first, because taking the last 32 bytes needs a key at least that long.
base::Result<Signed> Sign(Event e, base::ByteView private_key) {
  if (private_key.size() != crypto::kPrivateKeySize) {
    return base::Wrapf(kBadShape, "{}: private key size");
  }
  base::ByteView public_key = private_key.last(crypto::kPublicKeySize);
  // Filled before check runs, since check refuses an author that is not 32 bytes long.
  if (e.author.empty()) {
    e.author.assign(public_key.begin(), public_key.end());
  } else if (!sameBytes(e.author, public_key)) {
    return base::Wrapf(kBadShape, "{}: private key does not match author");
  }
  VELT_TRY(e.check());
  VELT_ASSIGN_OR_RETURN(std::vector<frame::Field> list, fields(e));
  VELT_ASSIGN_OR_RETURN(base::Bytes signed_part, frame::Build(frame::kKindEvent, list));
  VELT_ASSIGN_OR_RETURN(crypto::Signature sig, crypto::Ed25519Sign(signed_part, private_key));
  VELT_ASSIGN_OR_RETURN(base::Bytes raw, frame::Seal(signed_part, sig));
  // What a reader gets from the bytes is what the signer gets back.
  return Parse(raw);
}

// Four zero bytes stand for unset freshness; a single other byte is enough to be refused. This
// keeps an event that already has its freshness from being signed again as a new act.
base::Result<Signed> SignFresh(Event e, base::ByteView private_key) {
  if (std::any_of(e.fresh.begin(), e.fresh.end(), [](uint8_t b) { return b != 0; })) {
    return base::Wrapf(kBadShape,
                       "{}: this event already carries freshness; SignFresh is for a new act");
  }
  VELT_ASSIGN_OR_RETURN(e.fresh, NewFresh());
  return Sign(std::move(e), private_key);
}

base::Result<Fresh> NewFresh() {
  Fresh fresh;
  if (base::Error err = crypto::Random(fresh)) {
    return base::Wrapf(err, "event: no freshness available: {}");
  }
  return fresh;
}

}  // namespace velt::event
