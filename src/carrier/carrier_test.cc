/*
 * Checks a carrier's life through velt.json: making, opening, rewriting the keyring, changing the
 * passphrase, closing and moving. A typical test makes a carrier in a folder of its own, reads or
 * alters velt.json there, and opens it again from disk, so that what is compared is what was
 * stored and not what memory still holds. Failures are matched by error kind, by message or by
 * both, since callers tell a missing carrier from a wrong passphrase by kind. Tests of failed
 * writes open the same folder through a store that can be told to fail.
 */
#include "carrier/carrier.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <functional>
#include <regex>

#include "base/json.h"
#include "carrier/carrier_test_util.h"
#include "crypto/box.h"

namespace velt::carrier {
namespace {

namespace fs = std::filesystem;
using testing::CarrierTest;
using testing::ChangeChar;
using testing::FaultyStore;
using testing::FilesBelow;
using testing::Keyring;
using testing::Pass;
using testing::SecretText;
using testing::Slurp;
using testing::Spit;

// `text` with every `from` replaced by `to`.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text, so a `to` that contains `from` is not replaced
  // again and the loop ends. An empty `from` would be found at every position and must not be
  // passed.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Fixture for tests that alter velt.json between a carrier's making and its next opening. Edit
// works on the parsed document, so its result is well-formed JSON; EditRaw works on the text, so
// it can also put in a value of the wrong type or one that no carrier would write.
class Descriptors : public CarrierTest {
 protected:
  // Rewrites velt.json after `edit` changed its JSON.
  void Edit(const std::function<void(base::Json&)>& edit) {
    base::Json doc = base::Json::parse(Slurp(DescriptorPath()));
    edit(doc);
    // The indent of one space and the final newline keep the layout Create writes, with each
    // scalar member on a line of its own, which is what EditRaw's pattern relies on.
    Spit(DescriptorPath(), base::WriteJSON(doc, {.indent = 1}) + "\n");
  }
  // Rewrites one member of velt.json as raw JSON text.
  void EditRaw(const std::string& key, const std::string& value_json) {
    std::string text = Slurp(DescriptorPath());
    // The old value is taken to run to the next comma or line end. That suits one-line members
    // such as iter or salt; the note, whose text holds a comma, would be cut in the middle, and
    // kdf would lose only its opening brace.
    std::regex member("\"" + key + "\": [^,\\n]*");
    Spit(DescriptorPath(), std::regex_replace(text, member, "\"" + key + "\": " + value_json));
  }
};

TEST_F(Descriptors, ANewCarrierWritesTheElevenLineDescriptorAndNothingElse) {
  // No round count is given, so this runs the full default of 600000 rounds, the count the layout
  // below expects.
  base::Result<Carrier> car =
      Carrier::Create(Store(), Pass("correct horse"), Anchor(), Keyring({}));
  ASSERT_TRUE(car.ok()) << car.error().Message();
  // Create takes the writer lock on the .velt folder, so that folder may exist by now, but no file
  // may be left in it.
  EXPECT_EQ(FilesBelow(dir_), std::vector<std::string>{"velt.json"});

  std::string text = Slurp(DescriptorPath());
  ASSERT_TRUE(text.ends_with("}\n"));
  // The whole text is matched, so the order of the members, the indentation and the final newline
  // are fixed as well. The two groups catch the salt and the sealed block, which differ from
  // carrier to carrier.
  std::regex layout(
      "\\{\n"
      " \"velt\": 1,\n"
      " \"anchor\": \"" +
      Anchor().String() +
      "\",\n"
      " \"kdf\": \\{\n"
      "  \"alg\": \"pbkdf2-hmac-sha256\",\n"
      "  \"salt\": \"([A-Za-z0-9+/=]+)\",\n"
      "  \"iter\": 600000\n"
      " \\},\n"
      " \"sealed\": \"([A-Za-z0-9+/=]+)\",\n"
      " \"note\": \"Velt carrier. To remove Velt completely, delete this file and the \\.velt "
      "directory; the hardware is untouched\\.\"\n"
      "\\}\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(text, m, layout)) << text;
  EXPECT_EQ(base::Unbase64(m[1].str()).value().size(), 32u);
  // The length depends only on the sizes of the contents, so a zeroed master of 32 bytes and an
  // empty keyring give the expected size.
  size_t block = EncodeSealedBlock(base::Secret(32), {}).size();
  // 32 bytes of master are 44 characters in base64. The empty frame around them has 26, so the
  // block is 70 bytes long.
  EXPECT_EQ(block, std::string(R"({"master":"","secrets":{}})").size() + 44);
  // Sealing adds a nonce of 12 bytes in front and a tag of 16: 12 + 70 + 16 = 98 bytes.
  EXPECT_EQ(base::Unbase64(m[2].str()).value().size(), 12 + block + 16);

  EXPECT_EQ(car->Desc().iter, kDefaultIter);
  EXPECT_EQ(car->Desc().sealed, m[2].str());
}

TEST_F(Descriptors, CreatingTwiceFailsTheSecondTimeEvenWithAnEmptyPassphrase) {
  Make();
  std::string before = Slurp(DescriptorPath());
  // The last case shows the order of Create's checks: an existing velt.json is reported before the
  // empty passphrase is looked at.
  for (std::string_view pass : {"correct horse", "other", ""}) {
    SCOPED_TRACE(pass);
    base::Result<Carrier> again = Carrier::Create(Store(), Pass(pass), Anchor(), {}, 1000);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().Message(), "carrier: already initialized");
    EXPECT_TRUE(base::Is(again.error(), kAlreadyInitialized));
  }
  EXPECT_EQ(Slurp(DescriptorPath()), before);
}

TEST_F(Descriptors, CreateRefusesAnEmptyPassphraseOrAnUnopenableRoundCountAndWritesNothing) {
  // 10000001 is one more than Open accepts. Create refuses it too, since the carrier it made could
  // not be opened again.
  struct Case {
    std::string pass;
    int64_t iter;
    std::string message;
  } cases[] = {
      {"", 1000, "carrier: empty passphrase is not allowed"},
      {"p", 10000001, "carrier: bad kdf round count (10000001)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    base::Result<Carrier> car = Carrier::Create(Store(), Pass(c.pass), Anchor(), {}, c.iter);
    ASSERT_FALSE(car.ok());
    EXPECT_EQ(car.error().Message(), c.message);
    // The look is at the folder above the carrier's, so a file left beside it would be seen too.
    // Both refusals come before the lock is taken and before the store is written.
    EXPECT_TRUE(FilesBelow(tmp_).empty());
  }
}

TEST_F(Descriptors, OpenReadsBackAnchorKeyringAndDescriptor) {
  Carrier made = Make("correct horse", Keyring({{"root", "root key"}, {"reading", "r"}}));
  base::Result<Carrier> car = Reopen();
  ASSERT_TRUE(car.ok()) << car.error().Message();
  EXPECT_EQ(car->Anchor(), Anchor());
  EXPECT_EQ(SecretText(*car, "root"), "root key");
  EXPECT_EQ(SecretText(*car, "reading"), "r");
  EXPECT_EQ(SecretText(*car, "key:x"), "<absent>");
  std::vector<std::string> names = car->keyring().Names();
  // The order of Names() is not part of what is tested, so the names are sorted before they are
  // compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"reading", "root"}));
  // Opening does not seal the block anew: the text read back is the one Create wrote.
  EXPECT_EQ(car->Desc().sealed, made.Desc().sealed);
  EXPECT_EQ(car->Desc().iter, testing::kTestIter);
}

TEST_F(Descriptors, CreateKeepsItsOwnCopiesOfTheSecrets) {
  std::map<std::string, base::Secret> given = Keyring({{"root", "abc"}});
  Carrier car = Make("correct horse", given);
  // Changes the caller's bytes after Create. If the keyring shared them, the next line would read
  // "Xbc".
  given["root"].data()[0] = 'X';
  EXPECT_EQ(SecretText(car, "root"), "abc");
  std::optional<base::Secret> copy = car.keyring().Get("root");
  // The same in the other direction: Get hands out a copy, so a caller may overwrite or wipe it
  // without touching the keyring.
  copy->data()[0] = 'Y';
  EXPECT_EQ(SecretText(car, "root"), "abc");
}

TEST_F(Descriptors, OpenWithoutADescriptorIsNotACarrier) {
  // The folder exists and is not empty, so it is the missing velt.json alone that makes this no
  // carrier.
  Spit(dir_ + "/something", "else");
  base::Result<Carrier> car = Reopen();
  ASSERT_FALSE(car.ok());
  EXPECT_EQ(car.error().Message(), "carrier: not a Velt carrier");
  EXPECT_TRUE(base::Is(car.error(), kNotCarrier));
}

TEST_F(Descriptors, AWrongPassphraseOrAnyEditOfAnchorOrSealedFailsAsWrongPassphrase) {
  Make();
  std::string original = Slurp(DescriptorPath());
  std::string anchor = Anchor().String();
  size_t letter = anchor.find_first_of("abcdef");
  // The letter-case test needs a letter to change; an anchor made of digits only would make that
  // case the same as the original.
  ASSERT_NE(letter, std::string::npos);
  std::string upper = anchor;
  // The changed anchor still parses as an ID, else Open would answer "bad anchor". It is refused
  // because the block is sealed over the anchor's exact text, not over the ID it stands for.
  upper[letter] = static_cast<char>(std::toupper(upper[letter]));
  std::string sealed = Reopen()->Desc().sealed;

  // Each edited block is still valid base64, so it gets past the decoding and fails at the opening
  // itself. "AAAA" decodes to 3 bytes, less than the nonce of 12; 32 characters decode to 24, less
  // than the 28 of nonce and tag together.
  struct Case {
    std::string what, pass, text;
  } cases[] = {
      {"wrong passphrase", "correct horse!", original},
      {"empty passphrase", "", original},
      {"anchor digit", "correct horse", Replace(original, anchor, ChangeChar(anchor, 10))},
      {"anchor letter case", "correct horse", Replace(original, anchor, upper)},
      {"sealed character", "correct horse", Replace(original, sealed, ChangeChar(sealed, 20))},
      {"sealed shorter than a nonce", "correct horse", Replace(original, sealed, "AAAA")},
      {"sealed shorter than nonce and tag", "correct horse",
       Replace(original, sealed, sealed.substr(0, 32))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Spit(DescriptorPath(), c.text);
    base::Result<Carrier> car = Reopen(c.pass);
    ASSERT_FALSE(car.ok());
    EXPECT_EQ(car.error().Message(), "carrier: wrong passphrase or tampered descriptor");
    EXPECT_TRUE(base::Is(car.error(), kWrongPassphrase));
  }
  // With the original text back the carrier opens, so the refusals came from the edits and the
  // failed attempts left nothing behind.
  Spit(DescriptorPath(), original);
  EXPECT_TRUE(Reopen().ok());
}

TEST_F(Descriptors, OpenChecksTheDescriptorsFieldsInTurn) {
  Make();
  std::string original = Slurp(DescriptorPath());
  // The rows follow the order in which Open looks at the fields. These checks all come before the
  // key is derived, so a bad field is named as such and not reported as a wrong passphrase.
  struct Case {
    std::string key, value, message;
  } cases[] = {
      {"velt", "2", "carrier: unknown version (2)"},
      {"velt", "0", "carrier: unknown version (0)"},
      {"alg", R"("scrypt")", R"(carrier: unknown kdf ("scrypt"))"},
      {"iter", "0", "carrier: bad kdf round count (0)"},
      {"iter", "10000001", "carrier: bad kdf round count (10000001)"},
      {"iter", "-5", "carrier: bad kdf round count (-5)"},
      {"anchor", R"("abc")", "carrier: bad anchor: id: bad length (3, want 64)"},
      {"salt", R"("!!!!")", "carrier: bad salt: illegal base64 data at input byte 0"},
      {"sealed", R"("AA!A")", "carrier: bad sealed block: illegal base64 data at input byte 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + "=" + c.value);
    // Each case starts from the untouched text; otherwise the first bad field would hide the later
    // ones.
    Spit(DescriptorPath(), original);
    EditRaw(c.key, c.value);
    base::Result<Carrier> car = Reopen();
    ASSERT_FALSE(car.ok());
    EXPECT_EQ(car.error().Message(), c.message);
  }
}

TEST_F(Descriptors, RoundCountsFromOneToTenMillionAreAccepted) {
  Make();
  // The sealed block is checked after the round count: reaching its error
  // shows the count passed, without running ten million rounds.
  for (const char* iter : {"1", "10000000"}) {
    SCOPED_TRACE(iter);
    EditRaw("iter", iter);
    // A lone "!" is not base64, so Open stops at the decoding, which comes after the check of the
    // round count and before the derivation.
    EditRaw("sealed", R"("!")");
    base::Result<Carrier> car = Reopen();
    ASSERT_FALSE(car.ok());
    EXPECT_TRUE(car.error().Message().starts_with("carrier: bad sealed block"))
        << car.error().Message();
  }
  // Create refuses a folder that holds velt.json, so the edited carrier has to go first. One round
  // is then run for real, through both Create and Open.
  fs::remove_all(dir_);
  base::Result<Carrier> made = Carrier::Create(Store(), Pass("p"), Anchor(), {}, 1);
  ASSERT_TRUE(made.ok()) << made.error().Message();
  EXPECT_TRUE(Reopen("p").ok());
}

TEST_F(Descriptors, ADescriptorThatIsNotOneIsNotACarrier) {
  Make();
  std::string original = Slurp(DescriptorPath());
  base::Json doc = base::Json::parse(original);
  // A list in place of the kdf object keeps the document valid JSON, so the refusal must come from
  // reading the member and not from the parser.
  doc["kdf"] = base::Json::array({1});
  std::string kdf_list = base::WriteJSON(doc, {.indent = 1});
  struct Case {
    std::string what, text, message;
  } cases[] = {
      {"not JSON", "velt", ""},
      {"truncated", original.substr(0, 40), ""},
      {"a list", "[1]", "carrier: not a Velt carrier: json: cannot read array into a descriptor"},
      {"version as text",
       std::regex_replace(original, std::regex("\"velt\": 1"), "\"velt\": \"1\""),
       "carrier: not a Velt carrier: json: cannot read string into the descriptor's velt"},
      {"fractional version",
       std::regex_replace(original, std::regex("\"velt\": 1"), "\"velt\": 1.5"),
       "carrier: not a Velt carrier: json: cannot read number 1.5 into the descriptor's velt"},
      {"kdf as a list", kdf_list,
       "carrier: not a Velt carrier: json: cannot read array into the descriptor's kdf"},
      {"round count as text",
       std::regex_replace(original, std::regex("\"iter\": 1000"), "\"iter\": \"1000\""),
       "carrier: not a Velt carrier: json: cannot read string into the descriptor's kdf.iter"},
      {"anchor as number",
       std::regex_replace(original, std::regex("\"anchor\": \"[0-9a-f]+\""), "\"anchor\": 7"),
       "carrier: not a Velt carrier: json: cannot read number 7 into the descriptor's anchor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Spit(DescriptorPath(), c.text);
    base::Result<Carrier> car = Reopen();
    ASSERT_FALSE(car.ok());
    EXPECT_TRUE(base::Is(car.error(), kNotCarrier)) << car.error().Message();
    EXPECT_TRUE(car.error().Message().starts_with("carrier: not a Velt carrier: json: "))
        << car.error().Message();
    // The first two cases fail inside the JSON parser. Its wording is left open, and only the
    // prefix and the error kind are checked for them.
    if (!c.message.empty()) {
      EXPECT_EQ(car.error().Message(), c.message);
    }
  }
}

TEST_F(Descriptors, ADescriptorIsReadLeniently) {
  Make();
  Edit([](base::Json& doc) {
    // Member names are matched whatever their letter case, an unknown member is skipped, and a
    // null note reads as an empty one. The values that the sealing depends on (anchor, salt,
    // rounds, block) are carried over unchanged, so the block still opens.
    base::Json other;
    other["Velt"] = doc["velt"];
    other["ANCHOR"] = doc["anchor"];
    other["extra"] = {{"anything", true}};
    other["Kdf"] = {
        {"ALG", doc["kdf"]["alg"]}, {"salt", doc["kdf"]["salt"]}, {"Iter", doc["kdf"]["iter"]}};
    other["sealed"] = doc["sealed"];
    other["note"] = nullptr;
    doc = other;
  });
  base::Result<Carrier> car = Reopen();
  ASSERT_TRUE(car.ok()) << car.error().Message();
  EXPECT_EQ(car->Anchor(), Anchor());
  EXPECT_EQ(car->Desc().note, "");
}

TEST_F(Descriptors, ADescriptorAboveTheLimitIsOverLimit) {
  Make();
  std::string text = Slurp(DescriptorPath());
  // The spaces go in just before the closing "}\n", where JSON allows them. The text stays a valid
  // descriptor, and its size is the only reason to refuse it.
  text.insert(text.size() - 2, std::string(kDescriptorLimit, ' '));
  Spit(DescriptorPath(), text);
  base::Result<Carrier> car = Reopen();
  ASSERT_FALSE(car.ok());
  EXPECT_TRUE(base::Is(car.error(), kOverLimit));
  EXPECT_EQ(car.error().Message(),
            fmt::format("carrier: over limit: velt.json ({} > 65536)", text.size()));
}

TEST_F(Descriptors, RewritesKeepNoteSaltAndRoundsAsRead) {
  Make();
  Edit([](base::Json& doc) { doc["note"] = "a note of <someone> else's & kept"; });
  Carrier car = Reopen().value();
  Descriptor before = car.Desc();
  // A base::Error is true when it holds a failure, so ASSERT_FALSE on one asks for success, here
  // and in the tests below.
  ASSERT_FALSE(car.keyring().Set(Pass("correct horse"), Keyring({{"reading", "r"}})));
  Descriptor after = car.Desc();
  EXPECT_EQ(after.note, "a note of <someone> else's & kept");
  EXPECT_EQ(after.salt, before.salt);
  EXPECT_EQ(after.iter, before.iter);
  EXPECT_NE(after.sealed, before.sealed);
  EXPECT_NE(
      Slurp(DescriptorPath()).find(R"("note": "a note of \u003csomeone\u003e else's \u0026 kept")"),
      std::string::npos);
  EXPECT_EQ(Reopen()->Desc().note, after.note);
}

TEST_F(Descriptors, SecretsSetAndForgottenReadBackAndObjectsStayReadable) {
  Carrier car = Make("correct horse", Keyring({{"root", "r0"}, {"key:a", "ka"}}));
  frame::ID id = car.objects().Put(base::AsBytes("a frame")).id;
  ASSERT_FALSE(car.keyring().Set(Pass("correct horse"),
                                 Keyring({{"root", "r1"}, {"authority:a", "grant"}})));
  // A name that is not in the keyring does not make Forget fail, and the names given with it are
  // still dropped.
  ASSERT_FALSE(car.keyring().Forget(Pass("correct horse"), {"key:a", "never there"}));
  for (int i = 0; i < 3; ++i) {
    // Three rewrites in a row under one name: the last value, "2", must win when the carrier is
    // opened again.
    ASSERT_FALSE(
        car.keyring().Set(Pass("correct horse"), Keyring({{"reading", std::to_string(i)}})));
  }
  car.Close();

  base::Result<Carrier> again = Reopen();
  ASSERT_TRUE(again.ok()) << again.error().Message();
  EXPECT_EQ(SecretText(*again, "root"), "r1");
  EXPECT_EQ(SecretText(*again, "authority:a"), "grant");
  EXPECT_EQ(SecretText(*again, "key:a"), "<absent>");
  EXPECT_EQ(SecretText(*again, "reading"), "2");
  // Objects are sealed under a key derived from the master secret. A rewrite of velt.json keeps
  // the master, so an object stored before five rewrites still opens.
  base::Result<base::Bytes> got = again->objects().Get(id);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(base::AsText(*got), "a frame");
}

TEST_F(Descriptors, ForgettingAnAbsentNameStillRewritesTheDescriptor) {
  Carrier car = Make();
  std::string before = Slurp(DescriptorPath());
  ASSERT_FALSE(car.keyring().Forget(Pass("correct horse"), {"not there"}));
  // The text differs although the keyring never had the entry, so the block was sealed anew.
  EXPECT_NE(Slurp(DescriptorPath()), before);
  EXPECT_TRUE(Reopen().ok());
}

TEST_F(Descriptors, ARewriteSealsToTheNewPassphrase) {
  Carrier car = Make("old words");
  // No entry changes here; the passphrase given is simply the one the rewrite seals under, and the
  // one used before stops opening velt.json.
  ASSERT_FALSE(car.keyring().Set(Pass("new words"), {}));
  base::Result<Carrier> old = Reopen("old words");
  ASSERT_FALSE(old.ok());
  EXPECT_TRUE(base::Is(old.error(), kWrongPassphrase));
  EXPECT_TRUE(Reopen("new words").ok());
}

TEST_F(Descriptors, AChangedPassphraseSealsAFreshSaltAndAddsOnlyItsSlots) {
  Carrier car = Make("old words", Keyring({{"root", "r0"}}));
  frame::ID id = car.objects().Put(base::AsBytes(std::string_view("an object"))).id;
  ASSERT_FALSE(car.refs().Set(carrier::BranchName::Main(), id));
  std::vector<std::string> files = FilesBelow(dir_);
  std::map<std::string, std::string> before;
  for (const std::string& f : files) {
    before[f] = Slurp(dir_ + "/" + f);
  }
  Descriptor old_desc = car.Desc();
  // Opened before the change and kept open, to play a second process that knows only the old
  // passphrase.
  Carrier other = Reopen("old words").value();

  ASSERT_FALSE(car.keyring().ChangePassphrase(Pass("new words")));
  // The error is still of the kind kWrongPassphrase, so callers need no new case, but its message
  // tells when the passphrase was changed.
  base::Result<Carrier> refused = Reopen("old words");
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(base::Is(refused.error(), kWrongPassphrase));
  EXPECT_TRUE(std::regex_match(
      refused.error().Message(),
      std::regex("carrier: this passphrase was changed on [0-9]{4}-[0-9]{2}-[0-9]{2} "
                 "[0-9]{2}:[0-9]{2} UTC and no longer opens this carrier; open it with the new "
                 "passphrase")))
      << refused.error().Message();
  Carrier again = Reopen("new words").value();
  // The new passphrase gets a salt of its own, while the round count and the note stay as they
  // were.
  EXPECT_NE(again.Desc().salt, old_desc.salt);
  EXPECT_EQ(base::Unbase64(again.Desc().salt).value().size(), kSaltSize);
  EXPECT_EQ(again.Desc().iter, old_desc.iter);
  EXPECT_EQ(again.Desc().note, old_desc.note);
  EXPECT_EQ(SecretText(again, "root"), "r0");
  EXPECT_EQ(std::string(base::AsText(again.objects().Get(id).value())), "an object");
  EXPECT_EQ(again.refs().Get("main").value(), id);
  // Every file but velt.json is byte for byte what it was; the change
  // added the new passphrase's slot and the old one's retirement.
  std::vector<std::string> now = FilesBelow(dir_);
  // Slot files are set aside, so that the rest can be compared name by name with the list from
  // before; the count below takes them in again.
  std::erase_if(now, [](const std::string& f) { return f.starts_with(".velt/slots/"); });
  EXPECT_EQ(FilesBelow(dir_).size(), files.size() + 2);
  EXPECT_EQ(now, files);
  for (const auto& [f, bytes] : before) {
    if (f != "velt.json") {
      EXPECT_EQ(Slurp(dir_ + "/" + f), bytes) << f;
    }
  }
  // The carrier that changed it writes on with the new passphrase; one
  // opened before with the old one holds the master, learns the new way
  // from its slot and writes on sealing velt.json under it.
  ASSERT_FALSE(car.keyring().Set(Keyring({{"key:a", "ka"}})));
  EXPECT_EQ(SecretText(Reopen("new words").value(), "key:a"), "ka");
  // This carrier last read velt.json before key:a was added. Its rewrite must neither lose that
  // entry nor bring the old passphrase back, which the last three checks show.
  ASSERT_FALSE(other.keyring().Set(Keyring({{"key:b", "kb"}})));
  Carrier last = Reopen("new words").value();
  EXPECT_EQ(SecretText(last, "key:a"), "ka");
  EXPECT_EQ(SecretText(last, "key:b"), "kb");
  EXPECT_FALSE(Reopen("old words").ok());
}

TEST_F(Descriptors, AnEmptyNewPassphraseOrAFailedWriteChangesNothing) {
  Make("correct horse");
  // The carrier is made through a plain store and opened again through the faulty one, so that
  // only the writes of the test itself can fail.
  auto store = std::make_shared<FaultyStore>(dir_);
  Carrier car = Carrier::Open(store, Pass("correct horse")).value();
  std::string before = Slurp(DescriptorPath());
  EXPECT_EQ(car.keyring().ChangePassphrase(Pass("")).Message(),
            "carrier: empty passphrase is not allowed");
  store->fail_writes_ = true;
  // The new passphrase's slot is the first write.
  std::string failed = car.keyring().ChangePassphrase(Pass("new words")).Message();
  EXPECT_TRUE(
      std::regex_match(failed, std::regex("injected: write \\.velt/slots/[0-9a-f]{32} failed")))
      << failed;
  // The slot is written before velt.json, so a failure there leaves the descriptor untouched and
  // the old passphrase in force.
  EXPECT_EQ(Slurp(DescriptorPath()), before);
  store->fail_writes_ = false;
  // Memory still holds the salt velt.json has: the next rewrite opens.
  ASSERT_FALSE(car.keyring().Set(Keyring({{"key:a", "ka"}})));
  EXPECT_EQ(SecretText(Reopen("correct horse").value(), "key:a"), "ka");
}

TEST_F(Descriptors, AFailedRewriteLeavesThePreviousDescriptorInPlace) {
  Make("correct horse", Keyring({{"root", "r0"}}));
  auto store = std::make_shared<FaultyStore>(dir_);
  Carrier car = Carrier::Open(store, Pass("correct horse")).value();
  std::string before = Slurp(DescriptorPath());

  std::vector<std::string> files = FilesBelow(dir_);
  store->fail_writes_ = true;
  // Only writes to names that begin with velt.json fail now, so the message shows that the rewrite
  // got as far as the descriptor.
  store->fail_prefix_ = "velt.json";
  base::Error err = car.keyring().Set(Pass("correct horse"), Keyring({{"root", "r1"}}));
  EXPECT_EQ(err.Message(), "injected: write velt.json failed");
  // The failure is no longer tied to velt.json, so the next call may stop at another file; only
  // that it fails is checked.
  store->fail_prefix_ = "";
  err = car.keyring().Forget(Pass("correct horse"), {"root"});
  EXPECT_TRUE(err);

  EXPECT_EQ(Slurp(DescriptorPath()), before);
  // Neither failed rewrite may leave a further file in the folder.
  EXPECT_EQ(FilesBelow(dir_), files);
  EXPECT_EQ(SecretText(Reopen().value(), "root"), "r0");
  // Memory keeps what the disk holds.
  EXPECT_EQ(SecretText(car, "root"), "r0");
  // The descriptor in memory must be the stored one too, not the block that was sealed but never
  // written.
  EXPECT_EQ(car.Desc().sealed, Reopen()->Desc().sealed);
}

TEST_F(Descriptors, ARewriteKeepsWhatAnotherWriterAddedMeanwhile) {
  Make("correct horse", Keyring({{"root", "r0"}}));
  Carrier first = Reopen().value();
  Carrier second = Reopen().value();
  ASSERT_FALSE(first.keyring().Set(Pass("correct horse"), Keyring({{"key:a", "ka"}})));
  // The second carrier opened before that rewrite; its own rewrites apply
  // their change to what velt.json holds now.
  ASSERT_FALSE(second.keyring().Set(Pass("correct horse"), Keyring({{"key:b", "kb"}})));
  // The first carrier has not seen key:b yet. Forgetting root must drop that one entry and keep
  // key:b, so the outcome is key:a and key:b.
  ASSERT_FALSE(first.keyring().Forget(Pass("correct horse"), {"root"}));
  Carrier again = Reopen().value();
  std::vector<std::string> names = again.keyring().Names();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"key:a", "key:b"}));
  // Taking the lock brings a carrier's keyring up to date.
  ASSERT_TRUE(second.lock().Take().ok());
  EXPECT_EQ(SecretText(second, "key:a"), "ka");
  EXPECT_EQ(SecretText(second, "root"), "<absent>");
}

TEST_F(Descriptors, AKeyringThatWouldNotOpenAgainIsRefusedBeforeAnythingIsWritten) {
  Carrier car = Make("correct horse", Keyring({{"root", "r0"}}));
  std::string before = Slurp(DescriptorPath());
  // 48000 bytes are below the limit of 65536 by themselves, but the sealed block is stored as
  // base64, which makes at least 64000 characters of them, with the rest of velt.json on top.
  auto big = Keyring({{"key:big", std::string(48000, 'k')}});
  base::Error err = car.keyring().CheckRoom(big);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Message().starts_with("carrier: the keyring is full: velt.json would be "))
      << err.Message();
  // Set gives the same message as CheckRoom, so a caller can ask beforehand and will hear nothing
  // different later.
  EXPECT_EQ(car.keyring().Set(Pass("correct horse"), big).Message(), err.Message());
  EXPECT_EQ(Slurp(DescriptorPath()), before);
  EXPECT_EQ(SecretText(car, "key:big"), "<absent>");
  // Just below the limit is fine, and opens again.
  auto fits = Keyring({{"key:big", std::string(30000, 'k')}});
  ASSERT_FALSE(car.keyring().CheckRoom(fits));
  ASSERT_FALSE(car.keyring().Set(Pass("correct horse"), fits));
  EXPECT_TRUE(Reopen().ok());
}

TEST_F(Descriptors, KeyringNamesMustBeText) {
  Carrier car = Make();
  // The byte 0xff occurs in no valid UTF-8 text. The message shows it as the escape \xff, so the
  // error itself stays readable text.
  EXPECT_EQ(car.keyring().Set(Pass("correct horse"), Keyring({{"key:a\xff", "x"}})).Message(),
            R"(carrier: keyring names are text; "key:a\xff" is not valid UTF-8)");
  EXPECT_FALSE(Carrier::Create(Store(), Pass("p"), Anchor(), Keyring({{"\xfe", "x"}})).ok());
}

TEST_F(Descriptors, ARewriteWithoutAPassphraseSealsToTheOneItWasOpenedWith) {
  Make("old words", Keyring({{"root", "r0"}}));
  Carrier car = Reopen("old words").value();
  // No passphrase is passed: the key derived when the carrier was opened is kept and seals the
  // block again.
  ASSERT_FALSE(car.keyring().Set(Keyring({{"key:a", "ka"}})));
  ASSERT_FALSE(car.keyring().Forget({"root"}));
  Carrier again = Reopen("old words").value();
  EXPECT_EQ(SecretText(again, "key:a"), "ka");
  EXPECT_EQ(SecretText(again, "root"), "<absent>");
  // After a rewrite to new words, the kept key is theirs.
  ASSERT_FALSE(again.keyring().Set(Pass("new words"), {}));
  ASSERT_FALSE(again.keyring().Set(Keyring({{"key:b", "kb"}})));
  EXPECT_EQ(SecretText(Reopen("new words").value(), "key:b"), "kb");
}

// The passphrase key is PBKDF2-HMAC-SHA-256 whichever implementation derives
// it: a descriptor sealed with OpenSSL's own derivation opens, and one this
// carrier seals opens with OpenSSL's.
TEST_F(Descriptors, DescriptorsSealedWithEitherDerivationOpen) {
  // Derives the key with OpenSSL directly from the descriptor's own salt and round count, without
  // going through the carrier's code.
  auto openssl = [](std::string_view pass, const Descriptor& d) {
    base::Bytes salt = base::Unbase64(d.salt).value();
    base::Secret key(32);
    // EXPECT and not ASSERT, because a failing ASSERT returns without a value, which a function
    // that returns the key cannot do.
    EXPECT_EQ(PKCS5_PBKDF2_HMAC(pass.data(), static_cast<int>(pass.size()), salt.data(),
                                static_cast<int>(salt.size()), static_cast<int>(d.iter),
                                EVP_sha256(), 32, key.data()),
              1);
    return key;
  };
  Carrier made = Make("correct horse", Keyring({{"root", "r0"}}));
  Descriptor d = made.Desc();
  base::Secret theirs = openssl("correct horse", d);
  // First direction: a block the carrier sealed opens under OpenSSL's key. The anchor's text is
  // passed along because the block is bound to it.
  base::Result<base::Secret> block =
      crypto::OpenOnce(theirs.view(), base::Unbase64(d.sealed).value(), base::AsBytes(d.anchor));
  ASSERT_TRUE(block.ok()) << block.error().Message();

  // Second direction: the same contents, sealed under OpenSSL's key and written as velt.json, must
  // open through the carrier.
  base::Bytes sealed =
      crypto::SealOnce(theirs.view(), block->view(), base::AsBytes(d.anchor)).value();
  d.sealed = base::Base64(sealed);
  Spit(DescriptorPath(), EncodeDescriptor(d));
  base::Result<Carrier> opened = Reopen();
  ASSERT_TRUE(opened.ok()) << opened.error().Message();
  EXPECT_EQ(SecretText(*opened, "root"), "r0");
}

TEST_F(Descriptors, CloseWipesEverythingAndIsIdempotent) {
  Carrier car = Make("correct horse", Keyring({{"root", "r0"}}));
  frame::ID id = car.objects().Put(base::AsBytes("x")).id;
  car.Close();
  car.Close();
  // Reading the keyring after Close gives no error, just an empty answer; the operations in the
  // table below report "closed".
  EXPECT_FALSE(car.keyring().Get("root").has_value());
  EXPECT_TRUE(car.keyring().Names().empty());
  // The operations run while the table is filled, thus after both calls of Close; the loop only
  // compares their errors.
  struct Case {
    std::string what;
    base::Error err;
  } cases[] = {
      {"objects().Get", car.objects().Get(id).error()},
      {"objects().Put", car.objects().Put(base::AsBytes("y")).err},
      {"refs().Get", car.refs().Get("main").error()},
      {"refs().All", car.refs().All().error()},
      {"refs().Set", car.refs().Set(carrier::BranchName::Main(), id)},
      {"objects().Each",
       car.objects().Each([](const frame::ID&, base::ByteView) { return base::Error(); })},
      {"keyring().Set", car.keyring().Set(Pass("correct horse"), {})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.err.Message(), "carrier: closed");
  }
}

TEST_F(Descriptors, AMovedCarrierIsTheOneThatHoldsTheKeys) {
  Carrier first = Make("correct horse", Keyring({{"root", "r0"}}));
  Carrier second = std::move(first);
  EXPECT_EQ(SecretText(second, "root"), "r0");
  EXPECT_TRUE(second.objects().Put(base::AsBytes("x")).err.ok());
  // A carrier that was moved from holds nothing, so closing it returns at once and must not wipe
  // the keys that second now owns.
  first.Close();
  // The same bytes were stored before the close, so this also shows that putting an object that is
  // already there is no error.
  EXPECT_TRUE(second.objects().Put(base::AsBytes("x")).err.ok());
}

TEST(Footprint, IsTheDescriptorAndTheHiddenFolder) {
  // The lists are compared in order, velt.json before .velt.
  EXPECT_EQ(Carrier::Footprint(), (std::vector<std::string>{"velt.json", ".velt"}));
}

}  // namespace
}  // namespace velt::carrier
