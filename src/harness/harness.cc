/*
 * Checks what a harness declares, keeps bound harnesses apart, and judges proposed events by
 * address and verb. Register::Bind runs Covenant::Bind and Effects::Declare first and stores only
 * the copies they return. For an event, Register::For finds the harness whose space holds the
 * address, and that covenant's Read gives the verdict. Binding and lookup both rest on `below`, so
 * they agree on where a space ends.
 */
#include "harness/harness.h"

#include <algorithm>
#include <set>

#include "base/quote.h"
#include "base/utf8.h"

namespace velt::harness {

namespace {

constexpr std::string_view kRefuse = "refuse";
constexpr std::string_view kIgnore = "ignore";

bool blank(std::string_view text) { return base::TrimSpace(text).empty(); }

// The slash test keeps neighbours apart: under root "lab", "lab/x" is below, but "labs" and "lab"
// itself are not. The size test comes first, so the index is in range.
bool below(std::string_view address, std::string_view root) {
  return address.size() > root.size() && address.starts_with(root) && address[root.size()] == '/';
}

bool ritualVerb(std::string_view verb) { return verb == kIntent || verb == kOutcome; }

// A word that must be one of two: kEffectIncomplete's message, then
// ": <question> (<the value quoted> is not an answer; <first> or <second>)".
base::Error oneOf(std::string_view value, std::string_view first, std::string_view second,
                  std::string_view question) {
  if (value == first || value == second) {
    return {};
  }
  return base::Wrapf(kEffectIncomplete, "{}: {} ({} is not an answer; {} or {})", question,
                     base::Quote(value), first, second);
}

}  // namespace

base::Result<Covenant> Covenant::Bind() const {
  if (blank(name_space)) {
    return base::Wrapf(kCovenantIncomplete, "{}: no namespace");
  }
  if (blank(version)) {
    return base::Wrapf(kCovenantIncomplete, "{}: no version");
  }
  if (can.empty()) {
    return base::Wrapf(kCovenantIncomplete, "{}: no list of what it can do");
  }
  if (unknown != kRefuse && unknown != kIgnore) {
    return base::Wrapf(kCovenantIncomplete,
                       "{}: no answer for an unknown verb ({} is not one; {} or {})",
                       base::Quote(unknown), kRefuse, kIgnore);
  }
  if (name_space == "velt" || name_space.starts_with("velt/") || name_space.starts_with("velt.")) {
    return base::Wrapf(kCoreSpace, "{}: {}", base::Quote(name_space));
  }
  std::string prefix = name_space + ".";
  std::set<std::string_view> seen;
  for (const std::string& verb : can) {
    if (!verb.starts_with(prefix)) {
      return base::Wrapf(kVerbOutsideSpace,
                         "{}: {} is not under {}; a verb is the namespace, a full stop, then the "
                         "rest, as in {}",
                         base::Quote(verb), base::Quote(name_space),
                         base::Quote(prefix + "\xc2\xab\xd9\x81\xd8\xb9\xd9\x84\xc2\xbb"));
    }
    // In space "lab" this refuses "lab.intent". The whole rest must match, so "lab.intent-x"
    // passes.
    if (ritualVerb(std::string_view(verb).substr(prefix.size()))) {
      return base::Wrapf(kRitualWords, "{}: {}", base::Quote(verb));
    }
    if (!seen.insert(verb).second) {
      return base::Wrapf(kCovenantIncomplete, "{}: {} twice", base::Quote(verb));
    }
  }
  Covenant checked = *this;
  std::sort(checked.can.begin(), checked.can.end());
  return checked;
}

bool Covenant::AtRoot(std::string_view address) const { return address == name_space; }

bool Covenant::Speaks(std::string_view address) const {
  return AtRoot(address) || below(address, name_space);
}

// The root takes only the bare ritual verbs, and below it they are refused before `unknown` is
// consulted. With space "lab", verb "lab.print" and unknown verbs ignored: "intent" at "lab" is
// kForRitual, "intent" at "lab/x" and "lab.print" at "lab" are kRefused, "lab.scan" at "lab/x" is
// kIgnored.
Verdict Covenant::Read(std::string_view address, std::string_view verb) const {
  if (!Speaks(address)) {
    return Verdict::kOutside;
  }
  if (AtRoot(address)) {
    return ritualVerb(verb) ? Verdict::kForRitual : Verdict::kRefused;
  }
  if (ritualVerb(verb)) {
    return Verdict::kRefused;
  }
  if (std::find(can.begin(), can.end(), verb) != can.end()) {
    return Verdict::kAllowed;
  }
  return unknown == kIgnore ? Verdict::kIgnored : Verdict::kRefused;
}

base::Result<Effects> Effects::Declare() const {
  VELT_TRY(oneOf(repeat, "idempotent", "duplicates", "what a repeat does"));
  VELT_TRY(oneOf(retry, "may-retry", "never-retry", "whether it may retry"));
  VELT_TRY(oneOf(compensate, "compensable", "irreversible", "whether it can be undone"));
  VELT_TRY(oneOf(ending, "close-unknown", "ask-a-person", "what a lost ending does"));
  return *this;
}

bool Effects::MayResend() const { return repeat == "idempotent" && retry == "may-retry"; }

base::Error Register::Bind(const Covenant& covenant, const Effects& effects) {
  VELT_ASSIGN_OR_RETURN(Covenant checked, covenant.Bind());
  VELT_ASSIGN_OR_RETURN(Effects declared, effects.Declare());
  // A copy, since `checked` is moved from in the same call that uses the key.
  const std::string space = checked.name_space;
  // Nesting is tested both ways: with "lab/a" held, "lab/a/b" lies below it and "lab" above it,
  // and both are refused. Otherwise one address could belong to two harnesses.
  for (const auto& [held, b] : bound_) {
    if (held == space || below(space, held) || below(held, space)) {
      return base::Wrapf(kSharedSpace, "{}: {} and {}", base::Quote(held), base::Quote(space));
    }
  }
  bound_.emplace(space, Bound{std::move(checked), std::move(declared)});
  return {};
}

std::vector<Bound> Register::All() const {
  std::vector<Bound> out;
  for (const auto& [space, b] : bound_) {
    out.push_back(b);
  }
  return out;
}

// A scan, because an address deep under a space is not itself a key. Bind keeps spaces from
// nesting, so at most one matches. The pointer leads into the map, whose elements stay in place
// when others are added.
const Bound* Register::For(std::string_view address) const {
  for (const auto& [space, b] : bound_) {
    if (b.covenant.Speaks(address)) {
      return &b;
    }
  }
  return nullptr;
}

}  // namespace velt::harness
