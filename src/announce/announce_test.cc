#include "announce/announce.h"

#include <gtest/gtest.h>

namespace velt::announce {
namespace {

frame::ID IdOf(uint8_t fill) {
  std::array<uint8_t, frame::kIDSize> b;
  for (size_t i = 0; i < b.size(); ++i) {
    b[i] = static_cast<uint8_t>(fill + i);
  }
  return frame::ID(b);
}

TEST(Announcement, EncodesTheHeaderAndTheGivenFields) {
  base::Bytes bare = New(IdOf(0x10), IdOf(0x20), 0, "").Encode().value();
  EXPECT_EQ(base::Hex(bare),
            "560100"
            "1011121314151617"
            "2021222324252627");
  base::Bytes full = New(IdOf(0x10), IdOf(0x20), 70000, "a/b").Encode().value();
  EXPECT_EQ(base::Hex(full),
            "560101"
            "1011121314151617"
            "2021222324252627"
            "0102ffff"
            "0203"
            "612f62");
  std::string longest(24, 'x');
  base::Bytes widest = New(IdOf(0), IdOf(0), 5, longest).Encode().value();
  EXPECT_EQ(widest.size(), 19u + 4 + 2 + 24);
  EXPECT_EQ(widest[23], 2);
  EXPECT_EQ(widest[24], 24);
}

TEST(Announcement, NewClipsTheCountAndCutsTheAddressBetweenCharacters) {
  EXPECT_EQ(New(IdOf(0), IdOf(0), -5, "").count, 0);
  EXPECT_EQ(New(IdOf(0), IdOf(0), 65535, "").count, 65535);
  EXPECT_EQ(New(IdOf(0), IdOf(0), 70000, "").count, 65535);
  EXPECT_EQ(New(IdOf(0), IdOf(0), 0, std::string(30, 'a')).address, std::string(24, 'a'));
  // Bytes 24 and 25 are one two-byte character: it goes whole.
  std::string split = std::string(23, 'a') + "\xc3\xa9" + "zz";
  EXPECT_EQ(New(IdOf(0), IdOf(0), 0, split).address, std::string(23, 'a'));
  std::string three = std::string(22, 'a') + "\xe2\x82\xac" + "z";  // bytes 23 to 25
  EXPECT_EQ(New(IdOf(0), IdOf(0), 0, three).address, std::string(22, 'a'));
}

TEST(Announcement, RefusesAHandBuiltAddressHintItCannotCarry) {
  Announcement a = New(IdOf(0), IdOf(0), 1, "");
  struct Case {
    std::string address, message;
  } cases[] = {
      {std::string(25, 'a'), "announce: over limit: address hint (25)"},
      {"a\xff", "announce: address hint is not valid UTF-8"},
      {std::string("a\0b", 3), "announce: NUL in address hint"},
  };
  for (const Case& c : cases) {
    a.address = c.address;
    EXPECT_EQ(a.Encode().error().Message(), c.message);
  }
  a.address = std::string(25, 'a');
  EXPECT_TRUE(base::Is(a.Encode().error(), kOverLimit));
}

TEST(Announcement, ReadsAsText) {
  Announcement a = New(IdOf(0x10), IdOf(0x20), 5, "a/b");
  EXPECT_EQ(a.String(), "ledger=1011121314151617 head=2021222324252627 count=5 address=\"a/b\"");
  EXPECT_EQ(New(IdOf(0x10), IdOf(0x20), 0, "").String(),
            "ledger=1011121314151617 head=2021222324252627");
}

}  // namespace
}  // namespace velt::announce
