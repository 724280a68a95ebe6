/*
 * Pins down how a descriptor is made, written, read back, checked against data and turned into a
 * file path. Most tests start from the descriptor of "hello", then either alter one part of it or
 * feed hand-made field lists to Decode. The refusal tests compare whole messages as well as the
 * error kind, so they also fix which check runs first. Errors about the descriptor itself wrap
 * kBadDescriptor, while those of the underlying field list must come through without it.
 */
#include "content/content.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "frame/errors.h"

namespace velt::content {
namespace {

// Written out as a literal, so the tests fail if the hash function changes; comparing with a
// freshly computed hash would not notice.
constexpr std::string_view kHelloHash =
    "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";

// Goes through New and calls value(), so the media type must be one New accepts. The path tests
// below rely on this: their hostile-looking types are valid ones.
Descriptor hello(std::string media_type = "text/plain") {
  return New(base::AsBytes("hello"), media_type).value();
}

// Builds lists that are sound as field lists, so a refusal by Decode comes from the descriptor
// rules and not from the framing.
base::Bytes fields(std::vector<frame::Field> list) { return frame::EncodeFields(list).value(); }

base::Bytes hashBytes() { return base::Unhex(kHelloHash).value(); }

TEST(Descriptor, NewHashesAndMeasuresTheData) {
  Descriptor d = hello();
  EXPECT_EQ(d.hash.String(), kHelloHash);
  EXPECT_EQ(d.size, 5u);
  EXPECT_EQ(d.media_type, "text/plain");

  // The hash of nothing is not zero, so empty content has a descriptor.
  Descriptor empty = New({}, "text/plain").value();
  EXPECT_EQ(empty.hash.String(),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(empty.size, 0u);
}

TEST(Descriptor, MediaTypeMustBeOneTo64PrintableASCIIBytes) {
  // The limits are tried from both sides: 64 bytes pass and 65 fail, and "!" (0x21) and "~" (0x7e)
  // are the ends of the accepted range, which leaves out the space (0x20). The last two cases show
  // the order of checks: "caf\xc3\xa9" is valid UTF-8 and fails as non-ASCII, while a lone 0xff
  // already fails as UTF-8.
  struct Case {
    std::string media_type, message;
  } cases[] = {
      {std::string(64, 'x'), ""},
      {"!~", ""},
      {std::string(65, 'x'), "content: bad descriptor: media type length (65)"},
      {"", "content: bad descriptor: media type length (0)"},
      {"text/pl ain", "content: bad descriptor: media type must be printable ASCII"},
      {"text/pl\tain", "content: bad descriptor: media type must be printable ASCII"},
      {"text/\x7f", "content: bad descriptor: media type must be printable ASCII"},
      {"text/caf\xc3\xa9", "content: bad descriptor: media type must be printable ASCII"},
      {"text/\xff", "content: bad descriptor: media type is not valid UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.media_type);
    base::Result<Descriptor> made = New(base::AsBytes("x"), c.media_type);
    // Filled in directly, without New, to show that Encode applies the media type rule itself and
    // gives the same message.
    Descriptor hand{frame::Hash(base::AsBytes("x")), 1, c.media_type};
    base::Result<base::Bytes> encoded = hand.Encode();
    if (c.message.empty()) {
      EXPECT_TRUE(made.ok());
      EXPECT_TRUE(encoded.ok());
      continue;
    }
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error().Message(), c.message);
    EXPECT_TRUE(base::Is(made.error(), kBadDescriptor));
    ASSERT_FALSE(encoded.ok());
    EXPECT_EQ(encoded.error().Message(), c.message);
  }
}

TEST(Descriptor, EncodesAsThreeFieldsAtFixedOffsets) {
  Descriptor d = hello();
  // Eight different bytes make the byte order visible: the size must appear most significant byte
  // first. Encode has no data to compare with, so a size that does not fit "hello" is accepted.
  d.size = 0x0102030405060708;
  base::Bytes bytes = d.Encode().value();
  // Each field has a 2-byte tag and a 4-byte length before its value, so the total is 3 * 6 + 32 +
  // 8 + 10 = 68.
  ASSERT_EQ(bytes.size(), 68u);
  EXPECT_EQ(base::Hex(bytes),
            "0001"
            "00000020" +
                std::string(kHelloHash) +
                "0002"
                "00000008"
                "0102030405060708"
                "0003"
                "0000000a" +
                base::Hex(base::AsBytes("text/plain")));
  EXPECT_EQ(Decode(bytes).value(), d);
}

TEST(Descriptor, EncodeRefusesAZeroHash) {
  // The size and media type are valid, which leaves the all-zero hash as the only reason to fail.
  Descriptor d{frame::ID(), 5, "text/plain"};
  EXPECT_EQ(d.Encode().error().Message(), "content: bad descriptor: no hash");
}

TEST(Descriptor, DecodeRefusesFieldsThatAreNotADescriptor) {
  base::Bytes hash = hashBytes();
  // Eight zero bytes are a valid size of 0, so this field is never what fails in the cases that
  // use it.
  base::Bytes size(8, 0);
  base::Bytes type = base::ToBytes("text/plain");
  // Each case departs from a valid list in the way its name tells. Empty input is a valid list of
  // no fields, so it fails for its missing fields and not as truncated.
  struct Case {
    const char* name;
    base::Bytes bytes;
    std::string message;
  } cases[] = {
      {"extra tag 4", fields({{1, hash}, {2, size}, {3, type}, {4, {1}}}),
       "content: bad descriptor: unknown field (tag=4)"},
      {"no media type", fields({{1, hash}, {2, size}}),
       "content: bad descriptor: a required field is missing"},
      {"no hash", fields({{2, size}, {3, type}}),
       "content: bad descriptor: a required field is missing"},
      {"nothing at all", {}, "content: bad descriptor: a required field is missing"},
      {"short hash", fields({{1, base::Bytes(31, 1)}, {2, size}, {3, type}}),
       "content: bad descriptor: hash size"},
      {"long size", fields({{1, hash}, {2, base::Bytes(9, 0)}, {3, type}}),
       "content: bad descriptor: size field must be 8 bytes"},
      // The first failing field ends decoding, before the missing ones count.
      {"short hash then unknown", fields({{1, base::Bytes(33, 1)}, {9, {1}}}),
       "content: bad descriptor: hash size"},
      {"zero hash", fields({{1, base::Bytes(32, 0)}, {2, size}, {3, type}}),
       "content: bad descriptor: no hash"},
      {"spaced type", fields({{1, hash}, {2, size}, {3, base::ToBytes("a b")}}),
       "content: bad descriptor: media type must be printable ASCII"},
      {"long type", fields({{1, hash}, {2, size}, {3, base::Bytes(65, 'x')}}),
       "content: bad descriptor: media type length (65)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Result<Descriptor> d = Decode(c.bytes);
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(d.error().Message(), c.message);
    EXPECT_TRUE(base::Is(d.error(), kBadDescriptor));
  }
}

TEST(Descriptor, DecodePassesFieldListErrorsUp) {
  base::Bytes good = hello().Encode().value();
  // The media type field still announces 10 bytes but only 9 are left.
  base::Bytes cut(good.begin(), good.end() - 1);
  base::Result<Descriptor> d = Decode(cut);
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error().Message(), frame::kTruncated.Message());
  EXPECT_FALSE(base::Is(d.error(), kBadDescriptor));

  // The size field moved in front of the hash: tags out of order.
  base::Bytes swapped(good.begin() + 38, good.begin() + 52);
  // The hash field takes bytes 0 to 37 (6 of header, 32 of value) and the size field bytes 38 to
  // 51 (6 and 8). The result holds tags 2, 1, 3 with each field intact, so only the order is
  // wrong.
  swapped.insert(swapped.end(), good.begin(), good.begin() + 38);
  swapped.insert(swapped.end(), good.begin() + 52, good.end());
  d = Decode(swapped);
  ASSERT_FALSE(d.ok());
  EXPECT_TRUE(base::Is(d.error(), frame::kNotAscending));
  EXPECT_FALSE(base::Is(d.error(), kBadDescriptor));
}

TEST(Descriptor, VerifyComparesTheSizeBeforeTheHash) {
  Descriptor d = hello();
  EXPECT_TRUE(d.Verify(base::AsBytes("hello")).ok());
  // One byte short: the hash differs too, but the size speaks.
  EXPECT_EQ(d.Verify(base::AsBytes("hell")).Message(), "content: bad descriptor: size 4, want 5");
  // Five bytes again, so the size check passes and the hash has to decide.
  base::Error other = d.Verify(base::AsBytes("jello"));
  EXPECT_EQ(other.Message(), "content: bad descriptor: hash " +
                                 frame::Hash(base::AsBytes("jello")).Short() + ", want 2cf24dba");
  EXPECT_TRUE(base::Is(other, kBadDescriptor));
}

TEST(Descriptor, ExtensionFollowsTheMediaType) {
  // The extension comes from what follows the first "/", or the first "+" after it if there is
  // one: "a/b+c+d" gives ".c+d". Some types map to a customary name, such as ".txt" for
  // "text/plain". With no "/" or nothing after it, the answer is ".bin".
  struct Case {
    std::string media_type, extension;
  } cases[] = {
      {"text/plain", ".txt"},
      {"text/markdown", ".md"},
      {"application/json", ".json"},
      {"image/png", ".png"},
      {"image/svg+xml", ".xml"},
      {"application/vnd.velt.tree+json", ".json"},
      {"application/octet-stream", ".octet-stream"},
      {"a/b+c+d", ".c+d"},
      {"a/b+", "."},
      {"text/x.y-z", ".x.y-z"},
      {"plain", ".bin"},
      {"text/", ".bin"},
      // A name that could lead out of the blob's folder, or hold anything
      // but letters, digits, "+", "-" and ".", gives no extension.
      {"x/../../etc/f", ""},
      {"x/..", ""},
      {"x/a..b", ""},
      {"x/y+..", ""},
      {"x/a/b", ""},
      {"x/a\\b", ""},
      {"x/a%2fb", ""},
      {"x/a*b", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.media_type);
    EXPECT_EQ(hello(c.media_type).Extension(), c.extension);
  }
}

TEST(Descriptor, BlobPathFansOutByTheFirstTwoHexDigits) {
  EXPECT_EQ(BlobPath("/lib/blobs", hello()),
            "/lib/blobs/2c/" + std::string(kHelloHash.substr(2)) + ".txt");
  // A trailing "/" on the folder must not be doubled in the path.
  EXPECT_EQ(BlobPath("/lib/blobs/", hello("image/png")),
            "/lib/blobs/2c/" + std::string(kHelloHash.substr(2)) + ".png");
  // When the extension is refused, the file name is the bare remaining 62 hex digits.
  EXPECT_EQ(BlobPath("blobs", hello("x/../../etc/f")),
            "blobs/2c/" + std::string(kHelloHash.substr(2)));
}

TEST(Descriptor, BlobPathStaysInItsFolderWhateverTheMediaType) {
  const std::filesystem::path dir = "/lib/blobs";
  for (std::string type : {"x/../../../../etc/passwd", "x/..", "x/../..", "x/+/../..", "../../x",
                           "x/a/../../../b", "x/.+../..", "a/b+../../c"}) {
    SCOPED_TRACE(type);
    // Each is a valid media type, so such a descriptor decodes.
    Descriptor d = Decode(hello(type).Encode().value()).value();
    std::filesystem::path path = BlobPath(dir.string(), d);
    // The parent must be exactly the fan-out folder: a "/" let through from the media type would
    // add a level and fail here.
    EXPECT_EQ(path.parent_path(), dir / "2c");
    EXPECT_EQ(path.filename().string().substr(0, 62), kHelloHash.substr(2));
    // A path equal to its normal form has no "." or ".." component left to resolve.
    EXPECT_EQ(path, path.lexically_normal());
  }
}

}  // namespace
}  // namespace velt::content
