// Building signed histories for ledger tests and benchmarks.
#pragma once

#include <sodium.h>

#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "event/event.h"
#include "event/grant.h"
#include "frame/id.h"

namespace velt::ledger::testing {

// The sizes are those of libsodium's Ed25519 secret and public keys. NewKey has the library write
// straight into these buffers, so they must not be smaller.
struct Key {
  base::Bytes priv = base::Bytes(64);
  base::Bytes pub = base::Bytes(32);
};

inline Key NewKey() {
  Key k;
  // Repeated calls are fine: sodium_init returns 1 when it has already run, and only a negative
  // value is a failure.
  if (sodium_init() < 0) {
    abort();
  }
  crypto_sign_keypair(k.pub.data(), k.priv.data());
  return k;
}

// Signs an event with fresh bytes; aborts the test program on a shape error,
// which would be a fault in the test itself.
inline event::Signed Sign(event::Event e, const Key& key) {
  base::Result<event::Signed> s = event::SignFresh(std::move(e), key.priv);
  if (!s.ok()) {
    fprintf(stderr, "test event does not sign: %s\n", s.error().Message().c_str());
    abort();
  }
  return std::move(s).value();
}

// Names no carrier and no parents. A different page gives the same root a second, distinct ledger.
inline event::Signed Genesis(const Key& root, const std::string& page = "first page") {
  event::Event e;
  e.address = "velt";
  e.verb = "velt.genesis";
  e.payload = base::ToBytes(page);
  return Sign(std::move(e), root);
}

// Where an event stands: its ledger, its parents and the grant it acts under. The genesis is
// borrowed and must outlive the Act.
struct Act {
  const event::Signed* genesis;
  std::vector<frame::ID> parents;
  std::optional<frame::ID> authority;
};

inline event::Signed Write(const Act& act, const Key& by, const std::string& address,
                           const std::string& verb = "note", const std::string& text = "hello") {
  event::Event e;
  e.carrier = act.genesis->id;
  e.parents = act.parents;
  e.authority = act.authority;
  e.address = address;
  e.verb = verb;
  e.payload = base::ToBytes(text);
  return Sign(std::move(e), by);
}

// The defaults give the widest grant, every address and all verbs, but without the right to
// delegate. Scope and verbs travel in the payload; the event's own address is "velt" whatever they
// are.
inline event::Signed GrantTo(const Act& act, const Key& by, const Key& to,
                             const std::string& scope = "", std::vector<std::string> verbs = {},
                             bool delegate = false) {
  event::Grant g;
  g.subject = to.pub;
  g.scope = scope;
  g.verbs = std::move(verbs);
  g.delegate = delegate;
  event::Event e;
  e.carrier = act.genesis->id;
  e.parents = act.parents;
  e.authority = act.authority;
  e.address = "velt";
  e.verb = "velt.grant";
  e.payload = g.Encode().value();
  return Sign(std::move(e), by);
}

// The target goes into the payload only. The caller has to choose parents that have it in their
// past, or the ledger rejects the event.
inline event::Signed RevokeOf(const Act& act, const Key& by, const frame::ID& target) {
  event::Event e;
  e.carrier = act.genesis->id;
  e.parents = act.parents;
  e.authority = act.authority;
  e.address = "velt";
  e.verb = "velt.revoke";
  e.payload = event::Revoke{target}.Encode();
  return Sign(std::move(e), by);
}

// Carries no payload: the parents in the act say all there is to say.
inline event::Signed MergeOf(const Act& act, const Key& by) {
  event::Event e;
  e.carrier = act.genesis->id;
  e.parents = act.parents;
  e.authority = act.authority;
  e.address = "velt";
  e.verb = "velt.merge";
  return Sign(std::move(e), by);
}

}  // namespace velt::ledger::testing
