/*
 * Checks key derivation, HMAC and sealed boxes against published vectors, against OpenSSL's own
 * PBKDF2 and against altered input. The derivation and HMAC tests stand alone, while the box tests
 * share a key and associated data from a fixture. Each refusal in the box table runs through both
 * OpenOnce and OpenInPlace, so the two paths have to give the same message.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <tuple>

#include "crypto/box.h"
#include "crypto/hmac.h"
#include "crypto/kdf.h"

namespace velt::crypto {
namespace {

base::Bytes FromHex(std::string_view hex) { return base::Unhex(hex).value(); }

TEST(HkdfExpand, MatchesTheExpandStepOfRFC5869TestCase1) {
  base::Bytes prk = FromHex("077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5");
  base::Bytes info = FromHex("f0f1f2f3f4f5f6f7f8f9");
  // 42 bytes is more than one SHA-256 output of 32, so the expand step has to chain a second block
  // and keep only 10 bytes of it.
  base::Result<base::Secret> okm = HkdfExpand(prk, info, 42);
  ASSERT_TRUE(okm.ok()) << okm.error().Message();
  EXPECT_EQ(base::Hex(okm->view()),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
}

TEST(Pbkdf2Sha256, MatchesPublishedVectors) {
  struct Case {
    std::string passphrase, salt;
    int64_t rounds;
    std::string want;  // the first 32 bytes of the published output
  } cases[] = {
      {"passwd", "salt", 1, "55a1fa4ae808556f7f2768adb58865222bdc39ffaea92a38ec66276b6d81d7a5"},
      {"Password", "NaCl", 80000,
       "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"},
      {"password", "salt", 1, "1205e6fc161dddfb14f8287977a37bcd63783cab6d92f937beb974ae29ac28af"},
      {"password", "salt", 2, "ae47278a53b4057655595c429dcdabb20d3bd8ece4dcaa1d80193424c1e15c69"},
      {"password", "salt", 4096,
       "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"},
      {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
       "348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1"},
      {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096,
       "89b69d0516f829893c696226650a8687"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.passphrase + " " + std::to_string(c.rounds));
    // The last case has a zero byte inside both strings, so the lengths must come from the sizes
    // and not from a terminator.
    base::Result<base::Secret> key =
        Pbkdf2Sha256(base::AsBytes(c.passphrase), base::AsBytes(c.salt), c.rounds);
    ASSERT_TRUE(key.ok()) << key.error().Message();
    // Compares only as many digits as `want` holds: 64 for most cases, but 32, or 16 bytes, for
    // the last.
    EXPECT_EQ(base::Hex(key->view()).substr(0, c.want.size()), c.want);
  }
}

// The same key as OpenSSL's own PBKDF2 for passphrases around the HMAC block
// size (a longer one is hashed first), empty ones, and random inputs.
TEST(Pbkdf2Sha256, AgreesWithOpenSSL) {
  // A fixed seed, so that a failing input comes up again when the same build is rerun.
  std::mt19937 random(7);
  auto bytes = [&](size_t n) {
    base::Bytes out(n);
    for (uint8_t& b : out) {
      b = static_cast<uint8_t>(random());
    }
    return out;
  };
  std::vector<std::tuple<base::Bytes, base::Bytes, int>> inputs = {
      {{}, bytes(32), 3},        {bytes(63), bytes(32), 5}, {bytes(64), bytes(32), 5},
      {bytes(65), bytes(32), 5}, {bytes(200), {}, 2},       {bytes(1), bytes(1), 1000},
  };
  for (int i = 0; i < 40; ++i) {
    // Passphrases of 0 to 149 bytes, salts of 0 to 99 bytes and 1 to 50 rounds, a range that spans
    // the 64-byte block size.
    inputs.emplace_back(bytes(random() % 150), bytes(random() % 100), 1 + random() % 50);
  }
  for (const auto& [pass, salt, rounds] : inputs) {
    SCOPED_TRACE(base::Hex(pass) + " / " + base::Hex(salt) + " / " + std::to_string(rounds));
    uint8_t want[kDerivedKeySize];
    ASSERT_EQ(
        PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(pass.data()), static_cast<int>(pass.size()),
                          salt.data(), static_cast<int>(salt.size()), rounds, EVP_sha256(),
                          sizeof want, want),
        1);
    base::Result<base::Secret> got = Pbkdf2Sha256(pass, salt, rounds);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(base::Hex(got->view()), base::Hex(want));
  }
}

TEST(Pbkdf2Sha256, RefusesRoundCountsOutOfRange) {
  // The count is signed, so both zero and a negative value have to be refused.
  EXPECT_FALSE(Pbkdf2Sha256(base::AsBytes("p"), base::AsBytes("salt"), 0).ok());
  EXPECT_FALSE(Pbkdf2Sha256(base::AsBytes("p"), base::AsBytes("salt"), -1).ok());
}

TEST(Mac, MatchesRFC4231TestCase2EveryTimeItIsReused) {
  base::Result<Mac> mac = Mac::New(base::AsBytes("Jefe"));
  ASSERT_TRUE(mac.ok()) << mac.error().Message();
  // One Mac gives all three digests. If Sum did not start the context over, what the earlier
  // rounds left behind would spoil the later ones.
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // The published message is cut in two here, which shows that the prefix and message are joined
    // with nothing between them.
    base::Result<Mac::Digest> sum =
        mac->Sum(base::AsBytes("what do ya"), base::AsBytes(" want for nothing?"));
    ASSERT_TRUE(sum.ok()) << sum.error().Message();
    EXPECT_EQ(base::Hex(*sum), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  }
}

class BoxTest : public ::testing::Test {
 protected:
  base::Bytes key_ = base::Bytes(kBoxKeySize, 7);
  base::Bytes ad_ = base::ToBytes("the name");
};

TEST_F(BoxTest, SealsWithAFreshNonceAndOpensWhatItSealed) {
  Box box = Box::New(key_).value();
  // The empty text gives a box of just nonce and tag, 12 + 16 = 28 bytes, and takes the path where
  // no plaintext is passed to the cipher.
  for (std::string_view text : {std::string_view(""), std::string_view("a frame's bytes")}) {
    SCOPED_TRACE(text);
    base::Bytes a = box.Seal(base::AsBytes(text), ad_).value();
    base::Bytes b = box.Seal(base::AsBytes(text), ad_).value();
    ASSERT_EQ(a.size(), kNonceSize + text.size() + kTagSize);
    // Key, text and associated data are the same, so only the nonce can make the two boxes differ.
    EXPECT_NE(a, b);
    base::Bytes out(text.size());
    // An error tests true when it is set, so false means the box opened.
    ASSERT_FALSE(box.Open(a, ad_, out));
    EXPECT_EQ(base::AsText(out), text);
    // This turns `b` into the plaintext; `a` stays sealed for the one-shot call below.
    ASSERT_FALSE(box.OpenInPlace(b, ad_));
    EXPECT_EQ(base::AsText(b), text);
    // The one-shot forms agree with the kept contexts.
    base::Result<base::Secret> once = OpenOnce(key_, a, ad_);
    ASSERT_TRUE(once.ok()) << once.error().Message();
    EXPECT_EQ(base::AsText(once->view()), text);
  }
}

TEST_F(BoxTest, RefusesAnythingButTheExactBoxKeyAndAssociatedData) {
  base::Bytes sealed = SealOnce(key_, base::AsBytes("some plaintext"), ad_).value();
  base::Bytes other_key(kBoxKeySize, 8);
  // Works on a copy with a single bit changed, so `sealed` stays valid for the cases that alter
  // the key or the associated data instead.
  auto flipped = [&](size_t at) {
    base::Bytes b = sealed;
    b[at] ^= 1;
    return b;
  };
  // The two short cases sit just under their limits: 27 bytes is one less than nonce and tag
  // together and fails authentication, while 11 is one less than a nonce and gets the other error.
  struct Case {
    std::string what;
    base::Bytes key, box, ad;
    std::string message;
  } cases[] = {
      {"nonce", key_, flipped(0), ad_, "aes-gcm: message authentication failed"},
      {"ciphertext", key_, flipped(kNonceSize + 3), ad_, "aes-gcm: message authentication failed"},
      {"tag", key_, flipped(sealed.size() - 1), ad_, "aes-gcm: message authentication failed"},
      {"associated data", key_, sealed, base::ToBytes("another name"),
       "aes-gcm: message authentication failed"},
      {"key", other_key, sealed, ad_, "aes-gcm: message authentication failed"},
      {"shorter than nonce and tag", key_, base::Bytes(sealed.begin(), sealed.begin() + 27), ad_,
       "aes-gcm: message authentication failed"},
      {"shorter than a nonce", key_, base::Bytes(sealed.begin(), sealed.begin() + 11), ad_,
       "aes-gcm: box shorter than its nonce"},
      {"empty", key_, {}, ad_, "aes-gcm: box shorter than its nonce"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    base::Result<base::Secret> got = OpenOnce(c.key, c.box, c.ad);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().Message(), c.message);
    Box box = Box::New(c.key).value();
    // Comes after OpenOnce because it works on c.box itself and may leave it changed even when it
    // fails.
    EXPECT_EQ(box.OpenInPlace(c.box, c.ad).Message(), c.message);
  }
}

// 16 bytes would be a valid AES-128 key, but a box takes 32 bytes only.
TEST_F(BoxTest, RefusesAKeyOfAnotherSize) { EXPECT_FALSE(Box::New(base::Bytes(16, 1)).ok()); }

}  // namespace
}  // namespace velt::crypto
