/*
 * Checks the note of a passphrase change by itself, then a whole change picked up from it. The
 * note tests write, read and damage it without any ledger. The last test builds the state a kill
 * leaves, a note plus one of two ledgers already sealed anew, and runs ChangePassphrase from each
 * passphrase in turn.
 */
#include "vault/rekey.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/io.h"
#include "session/session.h"
#include "vault/vault_test_util.h"

namespace velt::vault {
namespace {

base::Secret S(std::string_view text) { return base::Secret(base::AsBytes(text)); }
// Copies the secret into an ordinary string, which gtest can compare and print.
std::string T(const base::Secret& s) { return std::string(base::AsText(s.view())); }

TEST(ChangeNote, EitherPassphraseOpensItAndGivesTheOther) {
  testing::Vault v;
  EXPECT_FALSE(ReadChange(v.dir, S("old words")).value().has_value());
  ASSERT_FALSE(WriteChange(v.dir, Change{S("old words"), S("new words")}, 10));
  for (const char* pass : {"old words", "new words"}) {
    SCOPED_TRACE(pass);
    std::optional<Change> c = ReadChange(v.dir, S(pass)).value();
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(T(c->from), "old words");
    EXPECT_EQ(T(c->to), "new words");
  }
  EXPECT_TRUE(base::Is(ReadChange(v.dir, S("neither")).error(), kNeitherSide));
  // A note is never written over; dropping it twice is no error.
  EXPECT_TRUE(base::Is(WriteChange(v.dir, Change{S("a"), S("b")}, 10), base::kExists));
  ASSERT_FALSE(DropChange(v.dir));
  ASSERT_FALSE(DropChange(v.dir));
  EXPECT_FALSE(ReadChange(v.dir, S("old words")).value().has_value());
}

TEST(ChangeNote, ADamagedNoteIsRefusedSayingWhy) {
  // Decoding checks sizes and opens nothing, so filler bytes will do: 32 is the salt size, and 40
  // is merely longer than a box's overhead. Each field has its own filler, which keeps its base64
  // text distinct for the edits below.
  ChangeNote good{10, base::Bytes(32, 1), base::Bytes(40, 2), base::Bytes(32, 3),
                  base::Bytes(40, 4)};
  std::string text = EncodeChangeNote(good);
  ChangeNote back = DecodeChangeNote(text).value();
  EXPECT_EQ(back.iter, 10);
  EXPECT_EQ(back.new_sealed, good.new_sealed);
  auto edited = [&](const std::string& from, const std::string& to) {
    std::string t = text;
    // The text to replace must occur in the note: otherwise find gives npos and replace throws.
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  // "AAAA" is valid base64 for three bytes, so it gets as far as the size checks, while "!!" fails
  // in decoding and is reported under its member's name.
  struct Case {
    std::string text, why;
  } cases[] = {
      {"{", "json: parse error"},
      {edited("\"velt-passphrase-change\":1", "\"velt-passphrase-change\":2"),
       "not a note of version 1"},
      {edited("\"iter\":10", "\"iter\":0"), "no round count velt.json would take"},
      {edited("\"old\"", "\"older\""), "no old side"},
      {edited(base::Base64(good.new_salt), "AAAA"), "a salt of 3 bytes"},
      {edited(base::Base64(good.old_sealed), "AAAA"), "a box of 3 bytes"},
      {edited(base::Base64(good.old_salt), "!!"), "salt: illegal base64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    base::Result<ChangeNote> note = DecodeChangeNote(c.text);
    ASSERT_FALSE(note.ok());
    // Only the beginning is compared, as the JSON parser adds its own details after "parse error".
    EXPECT_TRUE(
        note.error().Message().starts_with("the note of a passphrase change is damaged: " + c.why))
        << note.error().Message();
  }
}

// A change left part-way, as a kill after its first ledger leaves it, is
// finished to the passphrase it chose whichever of the two opened the
// vault, and no new passphrase is asked for.
TEST(ChangePassphrase, FinishingAChangeLeftPartWaySealsToItsOwnNewPassphrase) {
  for (const char* opened : {"vault words", "new words"}) {
    SCOPED_TRACE(opened);
    testing::Vault v;
    v.ledger("a");
    v.ledger("b");
    ASSERT_FALSE(WriteChange(v.dir, Change{S("vault words"), S("new words")}, 1));
    {
      // Only a is moved, so b still needs the old passphrase. The inner scope ends this carrier's
      // life before the session opens the same folder.
      auto car = session::openCarrier(v.dir + "/ledgers/a", base::AsBytes("vault words")).value();
      ASSERT_FALSE(car.keyring().ChangePassphrase(base::AsBytes("new words")));
    }
    Session s(v.dir, "", "", S(opened), [](const std::string&) {});
    // Were the callback used, the flag would show it, and "third words" would turn up as the
    // session's passphrase.
    bool asked = false;
    base::Result<Changed> changed = ChangePassphrase(s, [&]() -> base::Result<base::Secret> {
      asked = true;
      return S("third words");
    });
    ASSERT_TRUE(changed.ok()) << changed.error().Message();
    EXPECT_FALSE(asked);
    EXPECT_TRUE(changed->resumed);
    EXPECT_EQ(changed->opened_with_new, std::string_view(opened) == "new words");
    // Ledger a was sealed before the call and is counted all the same.
    EXPECT_EQ(changed->ledgers, 2u);
    EXPECT_EQ(T(s.pass()), "new words");
    for (const char* name : {"a", "b"}) {
      EXPECT_TRUE(
          session::openCarrier(v.dir + "/ledgers/" + name, base::AsBytes("new words")).ok());
    }
    EXPECT_FALSE(base::Exists(v.dir + "/" + std::string(kChangeNote)));
  }
}

}  // namespace
}  // namespace velt::vault
