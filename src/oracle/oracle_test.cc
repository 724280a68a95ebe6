/*
 * Checks the oracles from both ends: what the default ones claim, and what Observe does with good,
 * bad and null entries. Small factories build oracles with a fixed claim or a fixed error, so a
 * table of lists can be compared with the expected names and warning texts. One test carries the
 * default claims through signing, which needs libsodium to be initialised first.
 */
#include "oracle/oracle.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <memory>
#include <string>
#include <vector>

#include "event/event.h"

namespace velt::oracle {
namespace {

using base::Bytes;

// The claim is captured by value, so the oracle can be asked more than once and outlives the
// caller's argument.
std::shared_ptr<const Oracle> Returning(std::string name, Bytes claim) {
  return std::make_shared<const Func>(std::move(name),
                                      [claim]() -> base::Result<base::Bytes> { return claim; });
}

std::shared_ptr<const Oracle> Failing(std::string name, std::string message) {
  return std::make_shared<const Func>(std::move(name), [message]() -> base::Result<base::Bytes> {
    return base::Error::New(message);
  });
}

// Reduces the errors to their texts so that a whole list can be compared in one expectation, order
// included.
std::vector<std::string> Messages(const std::vector<base::Error>& errors) {
  std::vector<std::string> out;
  for (const base::Error& e : errors) {
    out.push_back(e.Message());
  }
  return out;
}

// Checks the shape only, not the ranges: "9999-99-99T99:99:99Z" would pass. That is enough for a
// claim whose value changes with each run.
bool LooksLikeClock(const Bytes& claim) {
  std::string text(claim.begin(), claim.end());
  if (text.size() != 20) {
    return false;
  }
  for (size_t i = 0; i < text.size(); ++i) {
    // In this pattern '0' stands for any digit, and every other character must match itself.
    char want = "0000-00-00T00:00:00Z"[i];
    bool ok = want == '0' ? (text[i] >= '0' && text[i] <= '9') : text[i] == want;
    if (!ok) {
      return false;
    }
  }
  return true;
}

TEST(Oracle, DefaultsGiveAClockAndAChanceClaim) {
  auto defaults = Default();
  ASSERT_EQ(defaults.size(), 2u);
  EXPECT_EQ(defaults[0]->Name(), "clock");
  EXPECT_EQ(defaults[1]->Name(), "chance");

  Observation o = Observe(defaults);
  EXPECT_TRUE(o.warnings.empty());
  ASSERT_EQ(o.attest.size(), 2u);
  EXPECT_EQ(o.attest[0].oracle, "clock");
  EXPECT_TRUE(LooksLikeClock(o.attest[0].claim))
      << std::string(o.attest[0].claim.begin(), o.attest[0].claim.end());
  EXPECT_EQ(o.attest[1].oracle, "chance");
  EXPECT_EQ(o.attest[1].claim.size(), kChanceClaimSize);
  // Two separate draws of 16 random bytes; a repeat would mean the source is not random, as chance
  // alone gives odds of 1 in 2^128.
  EXPECT_NE(*Chance()->Observe(), *Chance()->Observe());
}

TEST(Oracle, SignedEventHoldsChanceBeforeClock) {
  // sodium_init returns 1 when the library was already initialised, so anything from 0 up is a
  // success.
  ASSERT_GE(sodium_init(), 0);
  Bytes secret(crypto_sign_SECRETKEYBYTES), pub(crypto_sign_PUBLICKEYBYTES);
  crypto_sign_keypair(pub.data(), secret.data());
  event::Event e;
  e.address = "velt";
  e.verb = "velt.genesis";
  e.attest = Observe(Default()).attest;
  auto s = event::SignFresh(e, secret);
  ASSERT_TRUE(s.ok()) << s.error().Message();
  // Default gives clock and then chance, yet the signed event holds chance first. Code that reads
  // a signed event should look attestations up by name and not count on the order of the oracles.
  ASSERT_EQ(s->event.attest.size(), 2u);
  EXPECT_EQ(s->event.attest[0].oracle, "chance");
  EXPECT_EQ(s->event.attest[0].claim.size(), 16u);
  EXPECT_EQ(s->event.attest[1].oracle, "clock");
  EXPECT_TRUE(LooksLikeClock(s->event.attest[1].claim));
}

TEST(Oracle, ClockClaimIsUTCToTheSecond) {
  using std::chrono::seconds;
  std::chrono::system_clock::time_point t{seconds(1136214245)};  // 2006-01-02 15:04:05 UTC
  EXPECT_EQ(ClockClaim(t), "2006-01-02T15:04:05Z");
  // The fraction is dropped, not rounded: 999 ms past the second still gives :05.
  EXPECT_EQ(ClockClaim(t + std::chrono::milliseconds(999)), "2006-01-02T15:04:05Z");
  EXPECT_EQ(ClockClaim(std::chrono::system_clock::time_point{}), "1970-01-01T00:00:00Z");
  EXPECT_EQ(ClockClaim(t).size(), kClockClaimSize);
}

TEST(Oracle, ObserveTurnsFailuresIntoWarningsAndKeepsTheRest) {
  // The message grows by one layer at each step: "source: gone", then "source: gone: unplugged"
  // from the oracle, then "oracle wrapped: source: gone: unplugged" from Observe.
  base::Error kind = base::Error::Kind("source: gone");
  auto wrapped = std::make_shared<const Func>("wrapped", [kind]() -> base::Result<base::Bytes> {
    return base::Wrapf(kind, "{}: unplugged");
  });
  // The claims of 257 and 256 bytes stand on either side of the size limit. A null entry leaves no
  // trace in either list, while a Func without a function leaves a warning, with nothing between
  // "oracle" and the colon because its name is empty.
  struct Case {
    std::string name;
    std::vector<std::shared_ptr<const Oracle>> oracles;
    std::vector<std::string> attested, warnings;
  } cases[] = {
      {"empty claim",
       {Returning("empty", {}), Returning("one", {1})},
       {"one"},
       {"oracle empty: bad claim size (0)"}},
      {"long claim",
       {Returning("long", Bytes(257, 1)), Returning("full", Bytes(256, 1))},
       {"full"},
       {"oracle long: bad claim size (257)"}},
      {"error",
       {Failing("dead", "no signal"), Returning("a", {1}), Returning("b", {2})},
       {"a", "b"},
       {"oracle dead: no signal"}},
      {"all fail",
       {Failing("x", "down"), Returning("y", {}), wrapped},
       {},
       {"oracle x: down", "oracle y: bad claim size (0)",
        "oracle wrapped: source: gone: unplugged"}},
      {"none", {}, {}, {}},
      {"a null entry", {nullptr, Returning("a", {1})}, {"a"}, {}},
      {"no function", {std::make_shared<const Func>()}, {}, {"oracle : no function to observe"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Observation o = Observe(c.oracles);
    std::vector<std::string> attested;
    for (const event::Attestation& a : o.attest) {
      attested.push_back(a.oracle);
    }
    EXPECT_EQ(attested, c.attested);
    EXPECT_EQ(Messages(o.warnings), c.warnings);
  }
}

TEST(Oracle, WarningsKeepTheOraclesErrorTestable) {
  base::Error kind = base::Error::Kind("source: gone");
  auto o = std::make_shared<const Func>("wrapped",
                                        [kind]() -> base::Result<base::Bytes> { return kind; });
  Observation got = Observe({o, Returning("clock", {1})});
  ASSERT_EQ(got.warnings.size(), 1u);
  // The prefix added by Observe must wrap the oracle's error and not flatten it to text, or
  // callers could no longer test for its kind.
  EXPECT_TRUE(Is(got.warnings[0], kind));
  ASSERT_EQ(got.attest.size(), 1u);
  EXPECT_EQ(got.attest[0], (event::Attestation{"clock", Bytes{1}}));
}

}  // namespace
}  // namespace velt::oracle
