/*
 * Tests of one announcement in both directions: New and Encode on the writing side, Decode and
 * ReadText on the reading side. The expected bytes are spelt out in hexadecimal, so a change of
 * layout shows even when writer and reader change together. Refusals are compared by their whole
 * message, and mostly by their kind as well.
 */
#include "announce/announce.h"

#include <gtest/gtest.h>

namespace velt::announce {
namespace {

// Bytes counting up from fill, so that a shortened identifier is easy to spot in the expected
// hexadecimal: IdOf(0x10) shortens to 1011121314151617.
frame::ID IdOf(uint8_t fill) {
  std::array<uint8_t, frame::kIDSize> b;
  for (size_t i = 0; i < b.size(); ++i) {
    b[i] = static_cast<uint8_t>(fill + i);
  }
  return frame::ID(b);
}

TEST(Announcement, EncodesTheHeaderAndTheGivenFields) {
  // A count of 0 and an empty address leave only the 19 header bytes, with the flag byte 00.
  base::Bytes bare = New(IdOf(0x10), IdOf(0x20), 0, "").Encode().value();
  EXPECT_EQ(base::Hex(bare),
            "560100"
            "1011121314151617"
            "2021222324252627");
  // 70000 is clipped to ffff, giving the count field 01 02 ffff. The address field follows as type
  // 02, length 03 and the three letters.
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
  // Header 19, count field 4, address type and length 2, address 24: 49 bytes. The count field
  // takes offsets 19 to 22, so the address type stands at 23 and its length at 24.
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
  // address[24] is the continuation byte 0xa9, so the cut moves back once, to 23.
  EXPECT_EQ(New(IdOf(0), IdOf(0), 0, split).address, std::string(23, 'a'));
  std::string three = std::string(22, 'a') + "\xe2\x82\xac" + "z";  // bytes 23 to 25
  // Here the cut moves back twice, past 0xac and 0x82, and stops in front of the lead byte 0xe2.
  EXPECT_EQ(New(IdOf(0), IdOf(0), 0, three).address, std::string(22, 'a'));
}

TEST(Announcement, RefusesAHandBuiltAddressHintItCannotCarry) {
  // The addresses below are assigned to the field directly, since New would cut the one of 25
  // bytes before Encode saw it.
  Announcement a = New(IdOf(0), IdOf(0), 1, "");
  // The case with a NUL gives its length, because a string built from the bare literal would end
  // at the NUL.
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
  // The formatted message must still carry its kind, which callers test with base::Is.
  EXPECT_TRUE(base::Is(a.Encode().error(), kOverLimit));
}

TEST(Announcement, ReadsAsText) {
  Announcement a = New(IdOf(0x10), IdOf(0x20), 5, "a/b");
  EXPECT_EQ(a.String(), "ledger=1011121314151617 head=2021222324252627 count=5 address=\"a/b\"");
  EXPECT_EQ(New(IdOf(0x10), IdOf(0x20), 0, "").String(),
            "ledger=1011121314151617 head=2021222324252627");
}

// The four announcements cover no optional field, the count alone, the address alone, and both at
// their place. Announcement has no equality operator, so the fields are compared through String
// and the bytes through a second Encode.
TEST(Announcement, WhatEncodeWritesDecodesToTheSameAnnouncement) {
  for (const Announcement& a :
       {New(IdOf(0x10), IdOf(0x20), 0, ""), New(IdOf(0x10), IdOf(0x20), 70000, ""),
        New(IdOf(0x10), IdOf(0x20), 0, "a/b"), New(IdOf(1), IdOf(2), 5, std::string(24, 'x'))}) {
    SCOPED_TRACE(a.String());
    base::Bytes bytes = a.Encode().value();
    base::Result<Announcement> back = Decode(bytes);
    ASSERT_TRUE(back.ok()) << back.error().Message();
    EXPECT_EQ(back->String(), a.String());
    EXPECT_EQ(back->Encode().value(), bytes);
  }
}

TEST(Announcement, DecodeRefusesWhatEncodeNeverWrites) {
  // A whole header with the flag byte 00. Its twin, flagged, differs only in the flag byte 01, so
  // that fields can be appended to it.
  const std::string head =
      "560100"
      "1011121314151617"
      "2021222324252627";
  const std::string flagged =
      "560101"
      "1011121314151617"
      "2021222324252627";
  // Each input is shaped to get past the checks that come before the one it is meant for. The long
  // one is 19 + 4 + 29 = 52 bytes, one over the limit. The address of 25 bytes makes only 19 + 2 +
  // 25 = 46, so it passes the size check and is refused by the address limit.
  struct Case {
    std::string hex, why;
  } cases[] = {
      {"", "0 bytes, and the shortest is 19"},
      {head.substr(0, 36), "18 bytes, and the shortest is 19"},
      {flagged +
           "0102"
           "0005" +
           std::string(58, '0'),
       "52 bytes, and the longest is 51"},
      {"57" + head.substr(2), "it begins with 0x57, not 0x56"},
      {"5602" + head.substr(4), "unknown version 2"},
      {head + "01020005", "its flag byte does not say whether fields follow"},
      {flagged, "its flag byte does not say whether fields follow"},
      {"560102" + head.substr(6), "its flag byte does not say whether fields follow"},
      {flagged + "0102", "a field is cut short"},
      {flagged + "01", "a field is cut short"},
      {flagged + "030100", "unknown field type 3"},
      {flagged + "0201610102ffff", "its fields are repeated or out of order"},
      {flagged + "0102000501020006", "its fields are repeated or out of order"},
      {flagged + "010100", "a count of 1 bytes"},
      {flagged + "01020000", "a count of 0 is never written"},
      {flagged + "0200", "an empty address hint is never written"},
      {flagged + "0201ff", "announce: address hint is not valid UTF-8"},
      {flagged + "020100", "announce: NUL in address hint"},
      {flagged + "0219" + std::string(50, '6'), "announce: over limit: address hint (25)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    base::Result<Announcement> a = Decode(base::Unhex(c.hex).value());
    ASSERT_FALSE(a.ok());
    EXPECT_EQ(a.error().Message(), "announce: not an announcement: " + c.why);
    // Even an address over the limit has the kind kNotAnnouncement here, because Decode takes over
    // only the text of Encode's error.
    EXPECT_TRUE(base::Is(a.error(), kNotAnnouncement));
  }
}

TEST(Announcement, ReadTextTakesWhatAnnouncePrinted) {
  std::string one = base::Hex(New(IdOf(0x10), IdOf(0x20), 3, "a").Encode().value());
  std::string two = base::Hex(New(IdOf(0x10), IdOf(0x30), 3, "").Encode().value());
  // Standard output alone, and with announce's descriptions kept beside it.
  for (const std::string& text :
       {one + "\n" + two + "\n", one + "\n  21 bytes  ledger=...\n" + two + "\r\n\n  19 bytes\n",
        one + "\n" + two}) {
    // The three texts cover plain output, descriptions and a blank line with CRLF endings mixed
    // in, and a last line without a newline. All must give the same two announcements.
    base::Result<std::vector<Announcement>> read = ReadText(text);
    ASSERT_TRUE(read.ok()) << read.error().Message();
    ASSERT_EQ(read->size(), 2u);
    // Looks at the second head, which tells the two apart and shows that the order of the lines is
    // kept.
    EXPECT_EQ((*read)[1].head.String(), "3031323334353637");
  }
  // Text without any announcement fails without a line number. In the last case 36 digits are
  // valid hexadecimal for 18 bytes, so the refusal comes from Decode, with the line put in front.
  struct Case {
    std::string text, message;
  } cases[] = {
      {"", "announce: not an announcement: no announcement in it"},
      {"\n  only a description\n", "announce: not an announcement: no announcement in it"},
      {one + "\nhello\n", "line 2: announce: not an announcement: not hexadecimal"},
      {one + "\n" + one.substr(0, 36) + "\n",
       "line 2: announce: not an announcement: 18 bytes, and the shortest is 19"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    base::Result<std::vector<Announcement>> read = ReadText(c.text);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().Message(), c.message);
    EXPECT_TRUE(base::Is(read.error(), kNotAnnouncement));
  }
}

}  // namespace
}  // namespace velt::announce
