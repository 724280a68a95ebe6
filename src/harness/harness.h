// Harnesses: outside programs that act for the ledger's owner through the
// daemon. A harness declares a covenant (the space of addresses it owns, the
// verbs it can do there, what an unknown verb meets) and its effects (how its
// acts behave when repeated, retried, undone or cut off). A daemon keeps the
// harnesses bound to it in a register that lives as long as the daemon;
// nothing of it is stored in the ledger.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace velt::harness {

inline const base::Error kCovenantIncomplete =
    base::Error::Kind("harness: the covenant has four clauses and all are required");
inline const base::Error kEffectIncomplete =
    base::Error::Kind("harness: an effect has four declarations and all are required");
inline const base::Error kCoreSpace = base::Error::Kind("harness: that space belongs to the core");
inline const base::Error kVerbOutsideSpace =
    base::Error::Kind("harness: a verb must live in the harness's own space");
inline const base::Error kSharedSpace =
    base::Error::Kind("harness: two harnesses cannot share one space");
inline const base::Error kRitualWords =
    base::Error::Kind("harness: intent and outcome are the ritual's words, not the covenant's");

// The receipt ritual's two verbs, bare at the root of a space.
inline constexpr std::string_view kIntent = "intent";
inline constexpr std::string_view kOutcome = "outcome";

// What a covenant says of one proposed event.
enum class Verdict {
  kOutside,    // not in the harness's space: it has nothing to say
  kAllowed,    // under the root, a verb it can do
  kRefused,    // it refuses the event
  kIgnored,    // under the root, an unknown verb, and unknown verbs are ignored
  kForRitual,  // at the root, "intent" or "outcome"
};

struct Covenant {
  std::string name_space;  // the root address; its verbs act under it
  std::string version;
  std::vector<std::string> can;  // each name_space + "." + rest; sorted once bound
  std::string unknown;           // "refuse" or "ignore"

  // The covenant checked, its verbs copied and sorted; the first failing
  // clause is the error.
  base::Result<Covenant> Bind() const;
  // The address is the root itself.
  bool AtRoot(std::string_view address) const;
  // The address is the root or lies under it.
  bool Speaks(std::string_view address) const;
  // The verdict on an event from its address and verb alone.
  Verdict Read(std::string_view address, std::string_view verb) const;
};

struct Effects {
  std::string repeat;      // "idempotent" or "duplicates"
  std::string retry;       // "may-retry" or "never-retry"
  std::string compensate;  // "compensable" or "irreversible"
  std::string ending;      // "close-unknown" or "ask-a-person"

  // The effects unchanged, or the first word that is not one of its two.
  base::Result<Effects> Declare() const;
  // A request may be sent to it again safely.
  bool MayResend() const;
};

struct Bound {
  Covenant covenant;
  Effects effects;
};

// The harnesses bound to one daemon: one per space, and spaces never nest.
// No lock of its own: the daemon's one lock guards it.
class Register {
 public:
  // Checks both declarations and adds the harness; nothing is added on an
  // error. A space once bound cannot be bound again, nor one nested in it.
  base::Error Bind(const Covenant& covenant, const Effects& effects);
  // Every bound harness, by namespace.
  std::vector<Bound> All() const;
  // The harness whose space holds the address, or null.
  const Bound* For(std::string_view address) const;

 private:
  std::map<std::string, Bound> bound_;
};

}  // namespace velt::harness
