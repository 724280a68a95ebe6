// Answers: what an outside program hands back, things it says (each quoting
// events of the ledger) and things it did (each resting on a grant and
// leaving a receipt), checked against the ledger before it is trusted. The
// check returns everything owed, not only the first fault.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "frame/id.h"

namespace velt::answer {

inline const base::Error kNoLedger =
    base::Error::Kind("answer: there is no ledger to check this against");
inline const base::Error kOtherGround =
    base::Error::Kind("answer: built on other ground than this person's");
inline const base::Error kUnaddressed =
    base::Error::Kind("answer: a quotation with no address is not accepted");
inline const base::Error kUnheld =
    base::Error::Kind("answer: cited something this ledger does not hold");
inline const base::Error kGuardAbsent = base::Error::Kind("answer: the guard was absent");

// What the check needs of a ledger.
class Ground {
 public:
  virtual ~Ground() = default;
  virtual frame::ID Anchor() const = 0;
  // A grant active at the ledger's heads.
  virtual bool Grants(const frame::ID& id) const = 0;
  // An event the ledger holds and has accepted.
  virtual bool Holds(const frame::ID& id) const = 0;
  // An accepted event that is a receipt intent, at any address.
  virtual bool Opened(const frame::ID& id) const = 0;
};

struct Claim {
  std::string saying;
  std::vector<frame::ID> from;
};

struct Act {
  std::string doing;
  frame::ID authority;  // all zero: none given
  frame::ID receipt;
};

struct Answer {
  frame::ID anchor;
  std::vector<Claim> claims;
  std::vector<Act> acts;
  const Ground* ground = nullptr;

  // Everything owed, in order: the ground's, the claims', the acts'. Empty
  // when the answer is sound.
  std::vector<base::Error> Check() const;
};

}  // namespace velt::answer
