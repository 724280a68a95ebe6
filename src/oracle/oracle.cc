/*
 * Turns named functions into attestations for an event. Observe walks the list once and puts each
 * claim among the attestations or its failure among the warnings, so one bad oracle does not stop
 * the next. Clock and Chance wrap lambdas in Func, and the time or the random bytes are taken when
 * Observe calls them, not when Default builds the list.
 */
#include "oracle/oracle.h"

#include <ctime>

#include "crypto/random.h"

namespace velt::oracle {

base::Result<base::Bytes> Func::Observe() const {
  if (!F) {
    return base::Error::New("no function to observe");
  }
  return F();
}

Observation Observe(const std::vector<std::shared_ptr<const Oracle>>& oracles) {
  Observation out;
  for (const auto& o : oracles) {
    if (!o) {
      continue;
    }
    std::string name = o->Name();
    base::Result<base::Bytes> claim = o->Observe();
    if (!claim.ok()) {
      // Wrapf passes the error as argument 0 and the name as argument 1, hence the indexes:
      // "oracle dead: no signal".
      out.warnings.push_back(base::Wrapf(claim.error(), "oracle {1}: {0}", name));
      continue;
    }
    size_t size = claim->size();
    if (size == 0 || size > event::kMaxClaim) {
      out.warnings.push_back(base::Errorf("oracle {}: bad claim size ({})", name, size));
      continue;
    }
    out.attest.push_back({std::move(name), std::move(claim).value()});
  }
  return out;
}

std::string ClockClaim(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm utc{};
  gmtime_r(&secs, &utc);
  // A four-digit year gives 20 characters and a terminator; n leaves the terminator out.
  char text[32];
  size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return std::string(text, n);
}

std::shared_ptr<const Oracle> Clock() {
  return std::make_shared<const Func>("clock", []() -> base::Result<base::Bytes> {
    return base::ToBytes(ClockClaim(std::chrono::system_clock::now()));
  });
}

std::shared_ptr<const Oracle> Chance() {
  return std::make_shared<const Func>("chance", []() -> base::Result<base::Bytes> {
    base::Bytes claim(kChanceClaimSize);
    VELT_TRY(crypto::Random(claim));
    return claim;
  });
}

std::vector<std::shared_ptr<const Oracle>> Default() { return {Clock(), Chance()}; }

}  // namespace velt::oracle
