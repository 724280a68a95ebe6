/*
 * Builds and reads the canonical bytes of leaves and acceptances, and works out which founders
 * have accepted. Leaf::Encode is where a leaf is validated: Name hashes its result, and Accept,
 * Settled and Places ask for the name first, so a bad leaf stops them early. Both readers rebuild
 * the bytes from what they read and refuse input that differs. Settled collects acceptances
 * through Ledgers and leaves the comparison to Standing.
 */
#include "bond/bond.h"

#include <algorithm>
#include <set>

#include "base/quote.h"
#include "base/utf8.h"
#include "canon/canon.h"
#include "canon/read.h"

namespace velt::bond {

namespace {

// Trims Unicode white space, so a text of only U+00A0 is blank too. Just the test trims; the text
// itself is stored as given.
bool blank(std::string_view text) { return base::TrimSpace(text).empty(); }

base::Error wrongType(const base::Error& kind, const canon::Value& v, std::string_view field) {
  return base::Wrapf(kind, "{}: json: cannot read {} into the {}", v.kind_name(), field);
}

// Reads a string member; absent and null leave `out` as it is.
base::Error readString(const canon::Value::Map& m, const std::string& key, const base::Error& kind,
                       std::string_view what, std::string& out) {
  auto it = m.find(key);
  if (it == m.end() || it->second.is_null()) {
    return {};
  }
  const std::string* s = it->second.string_if();
  if (s == nullptr) {
    return wrongType(kind, it->second, what);
  }
  out = *s;
  return {};
}

// Writes `out` only on success. There is no pass for null as in readString: callers test `of` and
// `leaf` for it beforehand, while elements of the founders list come here untested.
base::Error readID(const canon::Value& v, const base::Error& kind, std::string_view what,
                   frame::ID& out) {
  const std::string* s = v.string_if();
  if (s == nullptr) {
    return wrongType(kind, v, what);
  }
  base::Result<frame::ID> id = frame::ParseID(*s);
  if (!id.ok()) {
    return base::Wrapf(kind, "{0}: {1}", id.error().Message());
  }
  out = *id;
  return {};
}

std::string hex(const frame::ID& id) { return id.String(); }

}  // namespace

// The order of the checks decides which error a leaf with several faults gives: kind, doing,
// number of founders, each anchor, then `of`.
base::Result<std::string> Leaf::Encode() const {
  if (kind != kFounding && kind != kWork) {
    return base::Wrapf(kBadLeaf, "{}: kind {}", base::Quote(kind));
  }
  if (blank(doing)) {
    return base::Wrapf(kBadLeaf, "{}: a leaf must say what is undertaken");
  }
  // Counts entries before looking for repeats: one anchor alone gives kKnotNeedsMore, the same
  // anchor twice passes here and gives kOwnAnchors below.
  if (founders.size() < 2) {
    return kKnotNeedsMore;
  }
  std::vector<frame::ID> sorted;
  std::set<frame::ID> seen;
  for (const frame::ID& anchor : founders) {
    if (anchor.IsZero()) {
      return base::Wrapf(kBadLeaf, "{}: an empty anchor");
    }
    if (!seen.insert(anchor).second) {
      return kOwnAnchors;
    }
    sorted.push_back(anchor);
  }
  // Founders given as B, A or as A, B must yield the same bytes, or the same leaf would get two
  // names. The sorted copy leaves the member's order alone.
  std::sort(sorted.begin(), sorted.end());
  if (kind == kWork && (!of.has_value() || of->IsZero())) {
    return base::Wrapf(kBadLeaf, "{}: a work leaf names the bond it belongs to");
  }
  if (kind == kFounding && of.has_value()) {
    return base::Wrapf(kBadLeaf, "{}: a founding leaf belongs to no other");
  }
  canon::Value::List list;
  for (const frame::ID& anchor : sorted) {
    list.emplace_back(hex(anchor));
  }
  canon::Value::Map m;
  m.emplace("doing", doing);
  m.emplace("founders", std::move(list));
  m.emplace("kind", kind);
  // The key is left out, not written as null, when there is no bond; a null would change the bytes
  // and with them the name.
  if (of.has_value()) {
    m.emplace("of", hex(*of));
  }
  base::Result<std::string> bytes = canon::Marshal(canon::Value(std::move(m)));
  if (!bytes.ok()) {
    return base::Wrapf(kBadLeaf, "{0}: {1}", bytes.error().Message());
  }
  return bytes;
}

// A leaf that does not encode has no name, so success here also means that the leaf passed the
// checks of Encode.
base::Result<frame::ID> Leaf::Name() const {
  VELT_ASSIGN_OR_RETURN(std::string bytes, Encode());
  return frame::Hash(base::AsBytes(bytes));
}

base::Result<Leaf> Parse(std::string_view bytes) {
  base::Result<canon::Value> doc = canon::Read(bytes);
  if (!doc.ok()) {
    return base::Wrapf(kBadLeaf, "{0}: {1}", doc.error().Message());
  }
  Leaf leaf;
  // A null document leaves the leaf empty, and Encode below then refuses its empty kind.
  if (!doc->is_null()) {
    const canon::Value::Map* m = doc->map_if();
    if (m == nullptr) {
      return wrongType(kBadLeaf, *doc, "leaf");
    }
    VELT_TRY(readString(*m, "kind", kBadLeaf, "leaf's kind", leaf.kind));
    VELT_TRY(readString(*m, "doing", kBadLeaf, "leaf's doing", leaf.doing));
    // An absent or null list is no error here; the leaf keeps zero founders and Encode refuses it.
    if (auto it = m->find("founders"); it != m->end() && !it->second.is_null()) {
      const canon::Value::List* list = it->second.list_if();
      if (list == nullptr) {
        return wrongType(kBadLeaf, it->second, "leaf's founders");
      }
      for (const canon::Value& v : *list) {
        frame::ID anchor;
        VELT_TRY(readID(v, kBadLeaf, "leaf's founders", anchor));
        leaf.founders.push_back(anchor);
      }
    }
    if (auto it = m->find("of"); it != m->end() && !it->second.is_null()) {
      frame::ID of;
      VELT_TRY(readID(it->second, kBadLeaf, "leaf's of", of));
      leaf.of = of;
    }
  }
  // Validates the fields and rebuilds the bytes in one step. An unknown key was never read and is
  // missing from `again`, founders out of order come back sorted, and a null `of` is dropped, so
  // each of these fails the comparison.
  VELT_ASSIGN_OR_RETURN(std::string again, leaf.Encode());
  if (again != bytes) {
    return base::Wrapf(kBadLeaf, "{}: non-canonical encoding");
  }
  return leaf;
}

base::Result<std::string> Accept(const Leaf& leaf, const frame::ID& anchor, std::string_view place,
                                 frame::ID* leaf_name) {
  VELT_ASSIGN_OR_RETURN(frame::ID name, leaf.Name());
  // Set ahead of the place and founder checks, so a caller can still tell which leaf was refused.
  if (leaf_name != nullptr) {
    *leaf_name = name;
  }
  // Tested before the anchor: a blank place from someone who is not a founder gives
  // kPlaceRequired.
  if (blank(place)) {
    return kPlaceRequired;
  }
  if (std::find(leaf.founders.begin(), leaf.founders.end(), anchor) == leaf.founders.end()) {
    return base::Wrapf(kLeafNotNamingAnchor, "{}: {}", anchor.Short());
  }
  canon::Value::Map m;
  m.emplace("leaf", hex(name));
  m.emplace("place", std::string(place));
  m.emplace("type", std::string(kAcceptType));
  return canon::Marshal(canon::Value(std::move(m)));
}

// Failures are reported under kNotAcceptance, except a blank place, which gives kPlaceRequired.
base::Result<Acceptance> ReadAcceptance(std::string_view bytes) {
  auto refuse = [](const base::Error& err) {
    return base::Wrapf(kNotAcceptance, "{0}: {1}", err.Message());
  };
  if (base::Error err = canon::Check(bytes)) {
    return refuse(err);
  }
  base::Result<canon::Value> doc = canon::Read(bytes);
  if (!doc.ok()) {
    return refuse(doc.error());
  }
  const canon::Value::Map* m = doc->map_if();
  if (m == nullptr) {
    return base::Wrapf(kNotAcceptance, "{}: json: cannot read {} into an acceptance",
                       doc->kind_name());
  }
  Acceptance a;
  // A missing member passes here with its field unchanged. The rebuilt map below has all three
  // keys, so the bytes then differ and the input is refused.
  VELT_TRY(readString(*m, "type", kNotAcceptance, "acceptance's type", a.type));
  VELT_TRY(readString(*m, "place", kNotAcceptance, "acceptance's place", a.place));
  if (auto it = m->find("leaf"); it != m->end() && !it->second.is_null()) {
    VELT_TRY(readID(it->second, kNotAcceptance, "acceptance's leaf", a.leaf));
  }
  // Only the exact bytes of what was read are an acceptance: no other key,
  // no key missing, identifiers in lowercase.
  canon::Value::Map again;
  again.emplace("leaf", hex(a.leaf));
  again.emplace("place", a.place);
  again.emplace("type", a.type);
  base::Result<std::string> canonical = canon::Marshal(canon::Value(std::move(again)));
  // Comes before the type test, so a document with a fourth key is refused as not canonical
  // whatever its type.
  if (!canonical.ok() || *canonical != bytes) {
    return base::Wrapf(kNotAcceptance, "{}: {}", canon::kNotCanonical.Message());
  }
  if (a.type != kAcceptType) {
    return base::Wrapf(kNotAcceptance, "{}: type {}", base::Quote(a.type));
  }
  // Matching bytes say nothing about the identifier itself, so an all-zero one needs its own test.
  if (a.leaf.IsZero()) {
    return base::Wrapf(kNotAcceptance, "{}: it names no leaf");
  }
  if (blank(a.place)) {
    return kPlaceRequired;
  }
  return a;
}

// Founders C, A, B with only A accepting give B, C as missing. Entries of `accepting` that are not
// founders have no effect. The leaf is not validated here, and one without founders would count as
// settled; Settled rules that out by asking for the name first.
Missing Standing(const Leaf& leaf, const std::vector<frame::ID>& accepting) {
  Missing out;
  for (const frame::ID& founder : leaf.founders) {
    if (std::find(accepting.begin(), accepting.end(), founder) == accepting.end()) {
      out.anchors.push_back(founder);
    }
  }
  std::sort(out.anchors.begin(), out.anchors.end());
  out.settled = out.anchors.empty();
  return out;
}

base::Result<Missing> Settled(const Leaf& leaf, const Ledgers& ledgers) {
  VELT_ASSIGN_OR_RETURN(frame::ID name, leaf.Name());
  std::vector<frame::ID> accepting;
  for (const frame::ID& founder : leaf.founders) {
    std::optional<Acceptance> a = ledgers.Accepted(founder, name);
    // The answer is checked again here, so an acceptance of another leaf or with a blank place
    // leaves the founder missing whatever the Ledgers implementation returns.
    if (a.has_value() && a->leaf == name && !blank(a->place)) {
      accepting.push_back(founder);
    }
  }
  return Standing(leaf, accepting);
}

base::Result<std::map<frame::ID, std::string>> Places(const Leaf& leaf, const Ledgers& ledgers) {
  VELT_ASSIGN_OR_RETURN(frame::ID name, leaf.Name());
  std::vector<frame::ID> founders = leaf.founders;
  // Fixes the order in which the ledgers are asked; the map sorts its own keys.
  std::sort(founders.begin(), founders.end());
  std::map<frame::ID, std::string> places;
  for (const frame::ID& founder : founders) {
    std::optional<Acceptance> a = ledgers.Accepted(founder, name);
    // A founder without a matching acceptance gets no entry, so the map can be smaller than the
    // list of founders.
    if (a.has_value() && a->leaf == name) {
      places.emplace(founder, a->place);
    }
  }
  return places;
}

}  // namespace velt::bond
