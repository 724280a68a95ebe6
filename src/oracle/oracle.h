// Oracles: named sources of short claims, made at signing time and attached
// to an event as attestations. Claims are shown, never checked.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "base/result.h"
#include "event/attest.h"

namespace velt::oracle {

class Oracle {
 public:
  virtual ~Oracle() = default;
  virtual std::string Name() const = 0;
  virtual base::Result<base::Bytes> Observe() const = 0;
};

// An oracle made of a name and a function.
class Func : public Oracle {
 public:
  Func() = default;
  Func(std::string n, std::function<base::Result<base::Bytes>()> f)
      : N(std::move(n)), F(std::move(f)) {}

  std::string Name() const override { return N; }
  // Calls F; a Func without a function fails rather than throwing.
  base::Result<base::Bytes> Observe() const override;

  std::string N;
  std::function<base::Result<base::Bytes>()> F;
};

struct Observation {
  std::vector<event::Attestation> attest;  // the claims that succeeded, in oracle order
  std::vector<base::Error> warnings;       // one per oracle that failed
};

// Asks each oracle in turn. A failed oracle or a claim that is empty or over
// 256 bytes becomes a warning; the whole never fails. Null entries are
// skipped.
Observation Observe(const std::vector<std::shared_ptr<const Oracle>>& oracles);

inline constexpr size_t kClockClaimSize = 20;
inline constexpr size_t kChanceClaimSize = 16;

// "2006-01-02T15:04:05Z": a time in UTC to the second.
std::string ClockClaim(std::chrono::system_clock::time_point t);

// "clock": the current time in UTC as ClockClaim; it never fails.
std::shared_ptr<const Oracle> Clock();
// "chance": 16 bytes from the secure random source.
std::shared_ptr<const Oracle> Chance();
// Clock and chance, in that order.
std::vector<std::shared_ptr<const Oracle>> Default();

}  // namespace velt::oracle
