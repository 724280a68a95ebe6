/*
 * Tests the binding of covenants and effects, the verdicts on events and the register's rule on
 * spaces. Mail and Safe build declarations that pass, and each test varies them or writes its own
 * to reach one rule. The refusal tables compare whole messages, so they pin both the wording and
 * which check fires first.
 */
#include "harness/harness.h"

#include <gtest/gtest.h>

namespace velt::harness {
namespace {

// The default verbs are out of order, which is what lets the first test see the sorting.
Covenant Mail(std::vector<std::string> can = {"mail.send", "mail.archive"},
              std::string unknown = "refuse") {
  return Covenant{"mail", "1", std::move(can), std::move(unknown)};
}

// Passes Declare and also answers true to MayResend.
Effects Safe() { return Effects{"idempotent", "may-retry", "compensable", "close-unknown"}; }

TEST(Covenant, BindsWithItsVerbsSorted) {
  Covenant given = Mail();
  Covenant bound = given.Bind().value();
  EXPECT_EQ(bound.can, (std::vector<std::string>{"mail.archive", "mail.send"}));
  // Bind must sort its copy and leave the given covenant alone.
  EXPECT_EQ(given.can, (std::vector<std::string>{"mail.send", "mail.archive"}));
  // "veltx" starts with the core's name but has no "/" or "." after it, so it is an ordinary
  // space.
  EXPECT_TRUE((Covenant{"veltx", "1", {"veltx.go"}, "ignore"}.Bind().ok()));
}

// Each row passes the checks that come before the one it names. Where two clauses are wrong, the
// earlier is reported: the row with no verbs also has "bogus" for its unknown answer, yet the
// message speaks of the missing list.
TEST(Covenant, RefusesTheFirstClauseThatFails) {
  const std::string incomplete = "harness: the covenant has four clauses and all are required: ";
  struct Case {
    Covenant covenant;
    std::string message;
  } cases[] = {
      {{"  ", "1", {"x.a"}, "refuse"}, incomplete + "no namespace"},
      {{"mail", "", {"mail.a"}, "refuse"}, incomplete + "no version"},
      {{"mail", "1", {}, "bogus"}, incomplete + "no list of what it can do"},
      {{"mail", "1", {"mail.a"}, "Refuse"},
       incomplete + "no answer for an unknown verb (\"Refuse\" is not one; refuse or ignore)"},
      {{"velt", "1", {"velt.a"}, "refuse"}, "harness: that space belongs to the core: \"velt\""},
      {{"velt/x", "1", {"velt/x.a"}, "refuse"},
       "harness: that space belongs to the core: \"velt/x\""},
      {{"velt.x", "1", {"velt.x.a"}, "refuse"},
       "harness: that space belongs to the core: \"velt.x\""},
      {Mail({"mailx.send"}),
       "harness: a verb must live in the harness's own space: \"mailx.send\" is not under "
       "\"mail\"; a verb is the namespace, a full stop, then the rest, as in "
       "\"mail.\xc2\xab\xd9\x81\xd8\xb9\xd9\x84\xc2\xbb\""},
      {Mail({"mail.intent"}),
       "harness: intent and outcome are the ritual's words, not the covenant's: \"mail.intent\""},
      {Mail({"mail.send", "mail.send"}), incomplete + "\"mail.send\" twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(c.covenant.Bind().error().Message(), c.message);
  }
}

// The rows move the first bad word from field to field in the order Declare reads them. The second
// row leaves later fields empty as well, and still only the retry word is reported.
TEST(Effects, AdmitExactlyTheirTwoWordsEach) {
  EXPECT_TRUE(Safe().Declare().ok());
  const std::string incomplete = "harness: an effect has four declarations and all are required: ";
  struct Case {
    Effects effects;
    std::string message;
  } cases[] = {
      {{"", "may-retry", "compensable", "close-unknown"},
       incomplete + "what a repeat does (\"\" is not an answer; idempotent or duplicates)"},
      {{"duplicates", "Never-retry", "", ""},
       incomplete +
           "whether it may retry (\"Never-retry\" is not an answer; may-retry or never-retry)"},
      {{"duplicates", "never-retry", "x", ""},
       incomplete +
           "whether it can be undone (\"x\" is not an answer; compensable or irreversible)"},
      {{"duplicates", "never-retry", "irreversible", "ask"},
       incomplete +
           "what a lost ending does (\"ask\" is not an answer; close-unknown or ask-a-person)"},
  };
  // The trace prints the expected message on a failure, which tells the rows apart.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(c.effects.Declare().error().Message(), c.message);
  }
  EXPECT_TRUE(Safe().MayResend());
  // MayResend looks at `repeat` and `retry` alone, so the two empty fields do not matter here;
  // changing either word from Safe's turns the answer to false.
  EXPECT_FALSE((Effects{"idempotent", "never-retry", "", ""}.MayResend()));
  EXPECT_FALSE((Effects{"duplicates", "may-retry", "", ""}.MayResend()));
}

// The two covenants differ only in their answer to an unknown verb, and the verdicts part in a
// single row: "mail.other" at "mail/inbox". At the root even the declared "mail.send" is refused,
// and "mailbox" is outside because no slash follows "mail".
TEST(Covenant, ReadsAnEventByItsAddressAndVerb) {
  Covenant refusing = Mail({"mail.send"}).Bind().value();
  Covenant ignoring = Mail({"mail.send"}, "ignore").Bind().value();
  struct Case {
    std::string address, verb;
    Verdict refusing, ignoring;
  } cases[] = {
      {"mail", "intent", Verdict::kForRitual, Verdict::kForRitual},
      {"mail", "outcome", Verdict::kForRitual, Verdict::kForRitual},
      {"mail", "mail.send", Verdict::kRefused, Verdict::kRefused},
      {"mail/inbox", "mail.send", Verdict::kAllowed, Verdict::kAllowed},
      {"mail/inbox", "intent", Verdict::kRefused, Verdict::kRefused},
      {"mail/inbox", "mail.other", Verdict::kRefused, Verdict::kIgnored},
      {"post", "mail.send", Verdict::kOutside, Verdict::kOutside},
      {"mailbox", "mail.send", Verdict::kOutside, Verdict::kOutside},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address + " " + c.verb);
    EXPECT_EQ(refusing.Read(c.address, c.verb), c.refusing);
    EXPECT_EQ(ignoring.Read(c.address, c.verb), c.ignoring);
  }
}

TEST(Register, KeepsOneHarnessPerSpaceAndSpacesNeverNest) {
  Register r;
  // An error converts to true, so ASSERT_FALSE means the bind succeeded.
  ASSERT_FALSE(r.Bind(Mail(), Safe()));
  EXPECT_EQ(r.Bind(Mail(), Safe()).Message(),
            "harness: two harnesses cannot share one space: \"mail\" and \"mail\"");
  EXPECT_TRUE(
      base::Is(r.Bind(Covenant{"mail/eu", "1", {"mail/eu.x"}, "refuse"}, Safe()), kSharedSpace));
  // A shared beginning is not nesting: "mailbox" binds beside "mail".
  ASSERT_FALSE(r.Bind(Covenant{"mailbox", "2", {"mailbox.x"}, "refuse"}, Safe()));
  // A fresh register, so that the inner space can be bound first and the outer one refused.
  Register nested;
  ASSERT_FALSE(nested.Bind(Covenant{"mail/eu", "1", {"mail/eu.x"}, "refuse"}, Safe()));
  EXPECT_TRUE(base::Is(nested.Bind(Mail(), Safe()), kSharedSpace));
  // A refused declaration binds nothing.
  EXPECT_TRUE(r.Bind(Covenant{"post", "1", {"post.x"}, "refuse"}, Effects{}));
  // Two entries remain after five binds: the repeat, the nested space and the one with empty
  // effects added nothing. They come in the map's order, by namespace.
  std::vector<Bound> all = r.All();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].covenant.name_space, "mail");
  EXPECT_EQ(all[1].covenant.name_space, "mailbox");
  EXPECT_EQ(r.For("mail/inbox")->covenant.name_space, "mail");
  EXPECT_EQ(r.For("mailbox")->covenant.name_space, "mailbox");
  EXPECT_EQ(r.For("post"), nullptr);
}

}  // namespace
}  // namespace velt::harness
