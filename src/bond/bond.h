// Bonds: a leaf names the founders' anchors and what is undertaken; each
// founder accepts the same leaf in their own ledger. A leaf is not an event:
// everyone builds the same bytes and so the same leaf name.
//
// Leaf bytes: the canonical JSON of {"doing", "founders" (sorted ascending
// by their bytes), "kind" ("founding" or "work"), "of" (a work leaf's bond;
// absent otherwise)}; the leaf name is their SHA-256.
// Acceptance bytes: the canonical JSON of {"leaf": name, "place": text,
// "type": "velt.bond.accept.v1"}, the payload of a root-key event at "bond"
// with the verb "bond.accept".
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/result.h"
#include "frame/id.h"

namespace velt::bond {

inline const base::Error kBadLeaf = base::Error::Kind("bond: bad leaf");
inline const base::Error kKnotNeedsMore =
    base::Error::Kind("bond: a knot needs more than one owner");
inline const base::Error kOwnAnchors =
    base::Error::Kind("bond: each person brings their own anchor");
inline const base::Error kNotAcceptance = base::Error::Kind("bond: not an acceptance");
inline const base::Error kLeafNotNamingAnchor =
    base::Error::Kind("bond: that leaf does not name this anchor");
inline const base::Error kPlaceRequired =
    base::Error::Kind("bond: accepting a leaf means accepting a place in it");

inline constexpr std::string_view kBondAddress = "bond";
inline constexpr std::string_view kVerbAccept = "bond.accept";
inline constexpr std::string_view kAcceptType = "velt.bond.accept.v1";
inline constexpr std::string_view kFounding = "founding";
inline constexpr std::string_view kWork = "work";

struct Leaf {
  std::string kind;
  std::vector<frame::ID> founders;
  std::string doing;            // stored exactly as written
  std::optional<frame::ID> of;  // a work leaf's bond

  // The leaf bytes; the leaf itself is not changed (its founders are sorted
  // in the bytes only). Fails on a bad kind, a doing text of only white
  // space, fewer than two founders (kKnotNeedsMore), an all-zero or repeated
  // anchor (kOwnAnchors), a work leaf without its bond or a founding leaf with
  // one.
  base::Result<std::string> Encode() const;
  // The SHA-256 of the leaf bytes.
  base::Result<frame::ID> Name() const;
};

// Only the exact canonical bytes of a leaf are one (otherwise kBadLeaf's
// message followed by ": non-canonical encoding").
base::Result<Leaf> Parse(std::string_view bytes);

struct Acceptance {
  std::string type;
  frame::ID leaf;
  std::string place;  // untrimmed
};

// The acceptance bytes of `leaf` by `anchor` with its place. `*leaf_name`
// receives the leaf's name as soon as the leaf encodes, also when the place
// is refused (kPlaceRequired) or the anchor is not a founder
// (kLeafNotNamingAnchor, wrapped with its short form).
base::Result<std::string> Accept(const Leaf& leaf, const frame::ID& anchor, std::string_view place,
                                 frame::ID* leaf_name = nullptr);

// Strict: only the canonical bytes of an acceptance, of the one type, naming
// a leaf, with a place.
base::Result<Acceptance> ReadAcceptance(std::string_view bytes);

// The reader of other ledgers a standing is computed with: the acceptance of
// `leaf` recorded in the ledger whose anchor is `anchor`, when it can be
// read. Not readable and not accepted look the same, on purpose.
class Ledgers {
 public:
  virtual ~Ledgers() = default;
  virtual std::optional<Acceptance> Accepted(const frame::ID& anchor,
                                             const frame::ID& leaf) const = 0;
};

struct Missing {
  std::vector<frame::ID> anchors;  // founders without an acceptance, ascending
  bool settled = false;            // none missing
};

// Every founder not among `accepting` is missing.
Missing Standing(const Leaf& leaf, const std::vector<frame::ID>& accepting);

// The standing as `ledgers` can read it: a founder has accepted when its
// ledger holds an acceptance naming this leaf with a place.
base::Result<Missing> Settled(const Leaf& leaf, const Ledgers& ledgers);

// Each founder whose acceptance of this leaf can be read, with its place.
base::Result<std::map<frame::ID, std::string>> Places(const Leaf& leaf, const Ledgers& ledgers);

}  // namespace velt::bond
