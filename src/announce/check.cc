/*
 * Compares a ledger with announcements kept from earlier and puts the result into words. Check
 * first makes sure that each line names this ledger, collecting the heads and the largest count,
 * then looks the heads up among the ledger's events and weighs what is missing against the count.
 * Describe works from the finished Verdict alone and needs no ledger.
 */
#include "announce/check.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <unordered_set>

namespace velt::announce {

namespace {

// Packs the eight bytes into an integer for the hash set. The value depends on the machine's byte
// order, which does no harm while keys are only compared with each other in memory. It needs
// kShortSize to stay equal to the size of k.
uint64_t key(const Short& s) {
  uint64_t k = 0;
  std::memcpy(&k, s.bytes.data(), sizeof k);
  return k;
}

bool same(const Short& a, const Short& b) { return a.bytes == b.bytes; }

std::string listed(const std::vector<Short>& shorts) {
  std::string out;
  for (const Short& s : shorts) {
    out += (out.empty() ? "" : ", ") + s.String();
  }
  return out;
}

}  // namespace

std::string_view String(Outcome o) {
  switch (o) {
    case Outcome::kHolds:
      return "holds";
    case Outcome::kOtherLedger:
      return "another ledger";
    case Outcome::kRolledBack:
      return "rolled back or cut";
    case Outcome::kDifferentHistory:
      return "a different history";
  }
  return "";
}

Verdict Check(const ledger::Ledger& led, std::span<const Announcement> announced) {
  Verdict v;
  v.here = ShortOf(led.Genesis());
  v.count = led.Tally().accepted;
  // Nothing announced confirms nothing, so the verdict must not keep its default, kHolds.
  if (announced.empty()) {
    v.outcome = Outcome::kRolledBack;
    return v;
  }
  v.ledger = announced.front().ledger;
  for (const Announcement& a : announced) {
    if (!same(a.ledger, v.here)) {
      // Names the line that differs, which need not be the first. The return leaves missing empty,
      // as the events were not looked at.
      v.ledger = a.ledger;
      v.outcome = Outcome::kOtherLedger;
      return v;
    }
    // Keeps the order given and drops repeats, so a head announced on two lines is counted and
    // listed once.
    if (std::none_of(v.heads.begin(), v.heads.end(),
                     [&](const Short& h) { return same(h, a.head); })) {
      v.heads.push_back(a.head);
    }
    // Lines may come from different times; the largest count asks the most of the ledger.
    v.announced = std::max<size_t>(v.announced, a.count);
  }
  std::unordered_set<uint64_t> accepted;
  accepted.reserve(v.count);
  for (const frame::ID& id : led.Order()) {
    accepted.insert(key(ShortOf(id)));
  }
  for (const Short& h : v.heads) {
    if (!accepted.contains(key(h))) {
      v.missing.push_back(h);
    }
  }
  // A count is clipped at 65535 when announced: so many or more is no fewer.
  bool fewer = v.announced > 0 && v.count < v.announced;
  // With 4 announced: no head missing but 3 events here is rolled back; a head missing with 5 here
  // is a different history. A head missing with no count given is rolled back too, since nothing
  // shows that as many events are here.
  if (v.missing.empty() && !fewer) {
    v.outcome = Outcome::kHolds;
  } else if (!v.missing.empty() && v.announced > 0 && !fewer) {
    v.outcome = Outcome::kDifferentHistory;
  } else {
    v.outcome = Outcome::kRolledBack;
  }
  return v;
}

// Prepares two phrases, each empty when it has nothing to tell, and joins those the outcome needs.
std::string Verdict::Describe() const {
  auto events = [](size_t n) { return fmt::format("{} event{}", n, n == 1 ? "" : "s"); };
  std::string counted = announced > 0
                            ? fmt::format("the announcement counted {}; the ledger holds {}",
                                          events(announced), count)
                            : std::string();
  std::string gone = missing.empty() ? std::string()
                     : missing.size() == 1
                         ? fmt::format("head {} is not here", missing.front().String())
                         : fmt::format("heads {} are not here", listed(missing));
  switch (outcome) {
    case Outcome::kHolds:
      return heads.size() == 1
                 ? fmt::format("the announced head {} is here{}", heads.front().String(),
                               counted.empty() ? "" : "; " + counted)
                 : fmt::format("all {} announced heads are here{}", heads.size(),
                               counted.empty() ? "" : "; " + counted);
    case Outcome::kOtherLedger:
      return fmt::format("the announcement is of another ledger: it names {}, and this one is {}",
                         ledger.String(), here.String());
    case Outcome::kRolledBack:
      // When heads were announced and none is missing, only the count fell short, so it is the
      // whole reason.
      if (gone.empty()) {
        return "rolled back or cut since the announcement: " + counted;
      }
      return fmt::format("rolled back or cut since the announcement: {}{}", gone,
                         counted.empty() ? "" : "; " + counted);
    case Outcome::kDifferentHistory:
      // Check gives this outcome only with a head missing and a count announced, so both phrases
      // have content.
      return fmt::format(
          "a different history since the announcement: {}, though the ledger holds "
          "{} where the announcement counted {}",
          gone, count, events(announced));
  }
  return "";
}

}  // namespace velt::announce
