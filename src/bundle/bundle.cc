/*
 * Works out which of a ledger's events a peer may read and puts them into a bundle file.
 * Disclosable makes the choice; Encode and Write take a finished list and do not consult the
 * covenants again, so the caller must pass them only ids that may be disclosed. Write encodes the
 * whole text in memory before it creates the file.
 */
#include "bundle/bundle.h"

#include <fcntl.h>

#include <cerrno>
#include <unordered_set>

#include "base/io.h"
#include "base/json.h"
#include "covenant/covenant.h"
#include "event/names.h"

namespace velt::bundle {

base::Result<Disclosure> Disclosable(const ledger::Ledger& led, base::ByteView peer,
                                     const frame::ID& after, std::string_view scope,
                                     WithPast with_past) {
  if (peer.size() != 32) {
    return base::Errorf("bundle: peer key size ({})", peer.size());
  }
  std::vector<frame::ID> order = led.Order();
  std::vector<covenant::Covenant> mine;
  for (covenant::Covenant& c : covenant::ActiveAlong(led, order)) {
    // With both ends given, std::equal also compares lengths, so a subject of another size is
    // merely unequal.
    if (std::equal(c.subject.begin(), c.subject.end(), peer.begin(), peer.end())) {
      mine.push_back(std::move(c));
    }
  }
  // A peer with a live covenant that covers nothing gets empty lists instead of this error.
  if (mine.empty()) {
    return kNoLiveCovenant;
  }
  std::unordered_set<frame::ID> held;
  if (!after.IsZero()) {
    for (const frame::ID& id : led.CausalPast(std::span(&after, 1))) {
      held.insert(id);
    }
  }
  std::unordered_set<frame::ID> disclosed;
  for (const frame::ID& id : order) {
    if (held.contains(id)) {
      continue;
    }
    std::string_view address = led.Find(id)->address;
    if (!scope.empty() && !event::ScopeCovers(scope, address)) {
      continue;
    }
    if (covenant::DisclosesEvent(mine, peer, id, address) != nullptr) {
      disclosed.insert(id);
    }
  }
  // The past is added without asking the covenants or the scope: an ancestor outside `scope` is
  // disclosed too, unless the peer holds it.
  if (with_past == WithPast::kYes && !disclosed.empty()) {
    std::vector<frame::ID> tops(disclosed.begin(), disclosed.end());
    for (const frame::ID& id : led.CausalPast(tops)) {
      if (!held.contains(id)) {
        disclosed.insert(id);
      }
    }
  }
  // Only direct references count. If C has parent B, B has parent A and C alone is disclosed, B is
  // withheld and A is not mentioned.
  std::unordered_set<frame::ID> withheld;
  auto refer = [&](const frame::ID& id) {
    if (!disclosed.contains(id) && !held.contains(id)) {
      withheld.insert(id);
    }
  };
  for (const frame::ID& id : disclosed) {
    VELT_ASSIGN_OR_RETURN(event::Signed s, led.Body(id));
    const event::Event& e = s.event;
    for (const frame::ID& parent : e.parents) {
      refer(parent);
    }
    if (e.authority.has_value()) {
      refer(*e.authority);
    }
  }
  Disclosure out;
  // The sets have no order, so walking the ledger's order again gives both lists theirs.
  for (const frame::ID& id : order) {
    if (disclosed.contains(id)) {
      out.disclosed.push_back(id);
    } else if (withheld.contains(id)) {
      out.withheld.push_back(id);
    }
  }
  return out;
}

std::string FileName(base::ByteView peer) {
  // Twelve digits are the first six bytes of the key; peers that share them share a file name.
  return "velt-bundle-" + base::Hex(peer).substr(0, 12) + ".jsonl";
}

base::Result<std::string> Encode(const ledger::Ledger& led, const std::vector<frame::ID>& disclosed,
                                 const frame::ID& after, std::string_view scope) {
  base::Json have = base::Json::object();
  have["kind"] = "have";
  have["ledger"] = led.Genesis().String();
  if (!after.IsZero()) {
    have["after"] = after.String();
  }
  if (!scope.empty()) {
    have["scope"] = std::string(scope);
  }
  base::Json ids = base::Json::array();
  for (const frame::ID& id : disclosed) {
    ids.push_back(id.String());
  }
  have["ids"] = std::move(ids);
  std::string out = base::WriteJSON(have) + "\n";
  for (const frame::ID& id : disclosed) {
    base::Json line = base::Json::object();
    line["id"] = id.String();
    // One body that cannot be read fails the whole text.
    VELT_ASSIGN_OR_RETURN(event::Signed s, led.Body(id));
    line["raw"] = base::Hex(s.raw);
    out += base::WriteJSON(line) + "\n";
  }
  return out;
}

base::Result<std::string> Write(const std::string& dir, base::ByteView peer,
                                const ledger::Ledger& led,
                                const std::vector<frame::ID>& disclosed) {
  std::string name = FileName(peer);
  // This path serves the messages and the result; the file itself is created by name inside the
  // opened folder. An empty `dir` gives the bare name and opens the current folder.
  std::string path = dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
  base::Fd folder(base::OpenRetry(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY));
  if (!folder.valid()) {
    return base::PathError("open", dir, errno);
  }
  // `after` and `scope` keep their defaults here, so the have line carries neither.
  VELT_ASSIGN_OR_RETURN(std::string text, Encode(led, disclosed));
  base::Error err =
      base::WriteFileAt(folder.get(), dir, name, base::AsBytes(text), base::Replace::kNo);
  if (base::Is(err, base::kExists)) {
    return base::Errorf("the bundle {} already exists; I will not write over it", path);
  }
  VELT_TRY(err);
  return path;
}

}  // namespace velt::bundle
