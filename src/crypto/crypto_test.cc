#include <gtest/gtest.h>

#include "crypto/box.h"
#include "crypto/hmac.h"
#include "crypto/kdf.h"

namespace velt::crypto {
namespace {

base::Bytes FromHex(std::string_view hex) { return base::Unhex(hex).value(); }

TEST(HkdfExpand, MatchesTheExpandStepOfRFC5869TestCase1) {
  base::Bytes prk = FromHex("077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5");
  base::Bytes info = FromHex("f0f1f2f3f4f5f6f7f8f9");
  base::Result<base::Secret> okm = HkdfExpand(prk, info, 42);
  ASSERT_TRUE(okm.ok()) << okm.error().Message();
  EXPECT_EQ(base::Hex(okm->view()),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
}

TEST(Pbkdf2Sha256, MatchesAPBKDF2HMACSHA256Vector) {
  base::Result<base::Secret> key =
      Pbkdf2Sha256(base::AsBytes("password"), base::AsBytes("salt"), 1);
  ASSERT_TRUE(key.ok()) << key.error().Message();
  EXPECT_EQ(base::Hex(key->view()),
            "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b");
}

TEST(Pbkdf2Sha256, AcceptsAnEmptyPassphraseAndRefusesNoRounds) {
  base::Result<base::Secret> key = Pbkdf2Sha256({}, base::AsBytes("salt"), 2);
  ASSERT_TRUE(key.ok()) << key.error().Message();
  EXPECT_EQ(key->size(), kDerivedKeySize);
  EXPECT_FALSE(Pbkdf2Sha256(base::AsBytes("p"), base::AsBytes("salt"), 0).ok());
}

TEST(Mac, MatchesRFC4231TestCase2EveryTimeItIsReused) {
  base::Result<Mac> mac = Mac::New(base::AsBytes("Jefe"));
  ASSERT_TRUE(mac.ok()) << mac.error().Message();
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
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
  for (std::string_view text : {std::string_view(""), std::string_view("a frame's bytes")}) {
    SCOPED_TRACE(text);
    base::Bytes a = box.Seal(base::AsBytes(text), ad_).value();
    base::Bytes b = box.Seal(base::AsBytes(text), ad_).value();
    ASSERT_EQ(a.size(), kNonceSize + text.size() + kTagSize);
    EXPECT_NE(a, b);
    base::Bytes out(text.size());
    ASSERT_FALSE(box.Open(a, ad_, out));
    EXPECT_EQ(base::AsText(out), text);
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
  auto flipped = [&](size_t at) {
    base::Bytes b = sealed;
    b[at] ^= 1;
    return b;
  };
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
    EXPECT_EQ(box.OpenInPlace(c.box, c.ad).Message(), c.message);
  }
}

TEST_F(BoxTest, RefusesAKeyOfAnotherSize) { EXPECT_FALSE(Box::New(base::Bytes(16, 1)).ok()); }

}  // namespace
}  // namespace velt::crypto
