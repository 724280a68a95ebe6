/*
 * Checks that a reading key rebuilt from its private bytes gives the same public half, that the
 * derivation agrees with a published vector, and that lengths other than 32 are refused with a
 * typed error.
 */
#include "seal/reading.h"

#include <gtest/gtest.h>

namespace velt::seal {
namespace {

TEST(Reading, RebuildsTheSameKeyFromItsStoredBytes) {
  auto made = NewReading();
  ASSERT_TRUE(made.ok()) << made.error().Message();
  auto again = ReadingFrom(made->priv.view());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->pub, made->pub);
  // A generator returning one fixed key would pass the checks above; this one needs two calls to
  // differ.
  EXPECT_NE(NewReading()->pub, made->pub);
}

TEST(Reading, MatchesTheKnownAnswerOfTheKeyExchange) {
  // Alice's key pair from the X25519 test vectors.
  auto priv = base::Unhex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  auto r = ReadingFrom(*priv);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(base::Hex(r->pub), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
}

TEST(Reading, RefusesAnyOtherLength) {
  // 31 and 33 catch a bound off by one, 0 the empty input.
  for (size_t n : {0, 31, 33}) {
    SCOPED_TRACE(n);
    auto r = ReadingFrom(base::Bytes(n, 7));
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(base::Is(r.error(), kNotReadingKey));
    EXPECT_EQ(r.error().Message(),
              "seal: not a reading key: a reading key is 32 bytes, got " + std::to_string(n));
  }
}

}  // namespace
}  // namespace velt::seal
