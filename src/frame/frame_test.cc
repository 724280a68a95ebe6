/*
 * Tests the frame layer from the bottom up: identifiers, then field lists, then whole frames, and
 * last a random round trip through all of them. Good input is made through Build and Seal, while
 * malformed input is put together byte by byte with RawField, Cat and RawFrame, because the
 * encoder would refuse to write it. Failures are compared by exact message and, where one applies,
 * by fixed kind. Many tables hold input with two faults at once, which pins the order of the
 * checks and not just their presence.
 */
#include "frame/frame.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/bytes.h"
#include "frame/big_endian.h"
#include "frame/errors.h"
#include "frame/fields.h"
#include "frame/id.h"

namespace velt::frame {
namespace {

using base::Bytes;

// A field head and value as they stand in a field list; `length` may lie.
Bytes RawField(Tag tag, uint32_t length, const Bytes& value) {
  Bytes out;
  AppendU16(out, tag);
  AppendU32(out, length);
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

Bytes RawField(Tag tag, const Bytes& value) {
  // The honest form: the length written is the real size of the value.
  return RawField(tag, static_cast<uint32_t>(value.size()), value);
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) {
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

Bytes Sig(uint8_t fill = 0xAB) { return Bytes(kSigSize, fill); }

// A frame around a raw field list, without any checks.
Bytes RawFrame(const Bytes& field_list, uint8_t kind = 1) {
  // Skips Build, so it can carry kinds and field lists that Build refuses. With an empty list the
  // result is 4 + 1 + 64 = 69 bytes, the smallest frame.
  return Cat({base::ToBytes(kMagic), Bytes{kind}, field_list, Sig()});
}

// A well-formed frame built through the public operations.
Bytes MakeFrame(const std::vector<Field>& fields) {
  auto signed_part = Build(kKindEvent, fields);
  EXPECT_TRUE(signed_part.ok()) << signed_part.error().Message();
  // The signature is filler. Parse checks layout and not signatures, so any 64 bytes will do.
  auto raw = Seal(*signed_part, Sig());
  EXPECT_TRUE(raw.ok()) << raw.error().Message();
  return *raw;
}

std::vector<Field> ManyFields(size_t n) {
  std::vector<Field> fields;
  for (size_t i = 0; i < n; ++i) {
    // Tags start at 1 and each value is one byte: tag 1 holds 0, tag 16 holds 15. The list is
    // already in tag order, so it can be compared directly with a decoded one.
    fields.push_back({static_cast<Tag>(i + 1), Bytes{static_cast<uint8_t>(i)}});
  }
  return fields;
}

// An expected failure: the exact message and, for the fixed kinds, the kind
// it must still test as.
struct Failure {
  std::string message;
  // Stays null for messages that wrap no fixed kind, such as the duplicate field or bad signature
  // size errors; ExpectFailure then compares the text alone.
  const base::Error* kind = nullptr;
};

template <typename T>
void ExpectFailure(const base::Result<T>& result, const Failure& want) {
  // A failed ASSERT returns from this helper only. It keeps error() from being read on a success,
  // and the caller's loop goes on to its next case.
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().Message(), want.message);
  if (want.kind != nullptr) {
    EXPECT_TRUE(base::Is(result.error(), *want.kind));
  }
}

// --- identifiers ---

TEST(Hash, MatchesSha256KnownAnswers) {
  // The inputs are 0, 3 and 56 bytes long. At 56 bytes the padding and length no longer fit in the
  // first 64-byte block, so the last case also covers hashing over two blocks.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Hash(base::AsBytes(c.in)).String(), c.want);
  }
}

TEST(ID, PrintsFullAndShortFormsInLowercaseHex) {
  ID id = Hash(base::AsBytes("abc"));
  EXPECT_EQ(id.String(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The short form is the first 8 hex digits, that is, the first 4 bytes.
  EXPECT_EQ(id.Short(), "ba7816bf");
  EXPECT_FALSE(id.IsZero());

  ID zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(zero.String(), std::string(64, '0'));
  EXPECT_EQ(zero.Short(), "00000000");

  // Only the last of the 32 bytes is set, so a zero test that stopped early would wrongly pass
  // this one as zero.
  std::array<uint8_t, ID::kSize> last_only{};
  last_only[31] = 1;
  EXPECT_FALSE(ID(last_only).IsZero());
}

TEST(ID, FromBytesTakesExactlyThirtyTwoBytes) {
  // The byte 0x11 prints as "11", so 32 of them give 64 ones.
  Bytes b(32, 0x11);
  auto id = ID::FromBytes(b);
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(id->String(), std::string(64, '1'));
  // One byte less and one byte more than the size: neither is padded or cut to fit.
  EXPECT_FALSE(ID::FromBytes(Bytes(31, 0)).has_value());
  EXPECT_FALSE(ID::FromBytes(Bytes(33, 0)).has_value());
}

TEST(ParseID, IsTheInverseOfStringAndNamesWhatIsWrong) {
  ID id = Hash(base::AsBytes("abc"));
  // Upper-case digits are accepted on input, but String() gives lower case again, so both
  // spellings lead to one ID and one printed form.
  std::string upper = id.String();
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  for (const std::string& text : {id.String(), upper}) {
    SCOPED_TRACE(text);
    auto back = ParseID(text);
    ASSERT_TRUE(back.ok()) << back.error().Message();
    EXPECT_EQ(*back, id);
    EXPECT_EQ(back->String(), id.String());
  }

  // The first three texts fail on length. The last two are 64 characters long and so reach the
  // digit check, with the bad character once at the very end and once at the very start; the
  // message names it by code point and glyph.
  struct Case {
    std::string text, want;
  } cases[] = {
      {std::string(63, 'a'), "id: bad length (63, want 64)"},
      {std::string(65, 'a'), "id: bad length (65, want 64)"},
      {"", "id: bad length (0, want 64)"},
      {std::string(63, 'a') + "g", "id: encoding/hex: invalid byte: U+0067 'g'"},
      {" " + std::string(63, 'a'), "id: encoding/hex: invalid byte: U+0020 ' '"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ExpectFailure(ParseID(c.text), {c.want});
  }
}

TEST(Compare, OrdersIdentifiersByUnsignedBytes) {
  // 0x7f and 0x80 are neighbours as unsigned bytes, but as signed ones they would be 127 and -128
  // and sort the other way round. `b80_01` differs from `b80` in the last byte only, so the
  // comparison has to run to the end.
  std::array<uint8_t, ID::kSize> b7f{}, b80{}, b80_01{};
  b7f[0] = 0x7f;
  b80[0] = 0x80;
  b80_01[0] = 0x80;
  b80_01[31] = 0x01;
  ID low(b7f), high(b80), higher(b80_01);

  EXPECT_EQ(Compare(low, high), -1);
  EXPECT_EQ(Compare(high, low), 1);
  EXPECT_EQ(Compare(high, high), 0);
  EXPECT_EQ(Compare(high, higher), -1);
  EXPECT_TRUE(low < high);
  EXPECT_TRUE(high < higher);
  EXPECT_FALSE(high < high);
  EXPECT_TRUE(high == ID(b80));
  EXPECT_TRUE(high != higher);

  // A default ID is all zero bytes and so sorts before the others.
  std::vector<ID> ids = {higher, ID(), high, low};
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<ID>{ID(), low, high, higher}));
}

TEST(ID, KeysOrderedAndHashedContainers) {
  std::vector<ID> ids;
  for (int i = 0; i < 100; ++i) {
    // The hashes of "0" to "99" serve as 100 distinct keys without any visible order.
    ids.push_back(Hash(base::AsBytes(std::to_string(i))));
  }
  std::set<ID> ordered(ids.begin(), ids.end());
  std::unordered_set<ID> hashed(ids.begin(), ids.end());
  std::map<ID, int> by_id;
  for (int i = 0; i < 100; ++i) {
    by_id[ids[i]] = i;
  }
  // Full counts mean that neither container took two different IDs for the same key.
  EXPECT_EQ(ordered.size(), 100u);
  EXPECT_EQ(hashed.size(), 100u);
  // The set orders its keys by std::less; this checks that the result agrees with Compare.
  EXPECT_TRUE(std::is_sorted(ordered.begin(), ordered.end(),
                             [](const ID& a, const ID& b) { return Compare(a, b) < 0; }));
  for (int i = 0; i < 100; ++i) {
    EXPECT_TRUE(hashed.contains(ids[i]));
    EXPECT_EQ(by_id[ids[i]], i);
  }
}

TEST(ID, JSONFormIsTheLowercaseHexString) {
  ID id = Hash(base::AsBytes("abc"));
  base::Json j = id.ToJSON();
  ASSERT_TRUE(j.is_string());
  EXPECT_EQ(j.get<std::string>(), id.String());

  auto back = ID::FromJSON(j);
  ASSERT_TRUE(back.ok()) << back.error().Message();
  EXPECT_EQ(*back, id);
  // The same text as a plain nlohmann::json value: FromJSON has to accept both this type and
  // base::Json, which is why the failure cases below also run once with each.
  auto from_plain = ID::FromJSON(nlohmann::json::parse(fmt::format("\"{}\"", id.String())));
  ASSERT_TRUE(from_plain.ok()) << from_plain.error().Message();
  EXPECT_EQ(*from_plain, id);

  // Values that are not strings are refused with the name of their JSON type. A string goes on to
  // the checks of ParseID, so its errors carry the "id:" prefix instead.
  struct Case {
    std::string json, want;
  } cases[] = {
      {"7", "json: cannot read number into an identifier"},
      {"null", "json: cannot read null into an identifier"},
      {"[]", "json: cannot read array into an identifier"},
      {"{}", "json: cannot read object into an identifier"},
      {"true", "json: cannot read boolean into an identifier"},
      {"\"abc\"", "id: bad length (3, want 64)"},
      {fmt::format("\"{}\"", std::string(64, 'z')), "id: encoding/hex: invalid byte: U+007A 'z'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    ExpectFailure(ID::FromJSON(nlohmann::json::parse(c.json)), {c.want});
    ExpectFailure(ID::FromJSON(base::Json::parse(c.json)), {c.want});
  }
}

// --- field lists ---

TEST(Fields, GetAndHasFindOnlyPresentFields) {
  // Tag 9 stands before tag 2 on purpose: a list built by hand keeps its order, and a lookup that
  // relied on sorted tags could miss a field.
  Fields fields = {{9, {1, 2}}, {2, {3}}};
  EXPECT_TRUE(fields.Has(9));
  EXPECT_TRUE(fields.Has(2));
  EXPECT_FALSE(fields.Has(5));
  ASSERT_TRUE(fields.Get(9).has_value());
  EXPECT_EQ(Bytes(fields.Get(9)->begin(), fields.Get(9)->end()), (Bytes{1, 2}));
  EXPECT_FALSE(fields.Get(5).has_value());
  // Tag 0 is also the default tag of a Field, yet an empty list must not report it as present.
  EXPECT_FALSE(Fields().Has(0));
}

TEST(EncodeFields, WritesFieldsSortedByTagAndLeavesTheCallerListAlone) {
  // 0x0105 is 261 and belongs last, though its low byte 5 is less than 9. The order must come from
  // the whole number, and the expected bytes show it written high byte first.
  std::vector<Field> fields = {{9, {0x99}}, {2, {0x22, 0x23}}, {0x0105, {0x55}}};
  const std::vector<Field> before = fields;
  auto encoded = EncodeFields(fields);
  ASSERT_TRUE(encoded.ok()) << encoded.error().Message();
  EXPECT_EQ(*encoded, (Bytes{0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x22, 0x23,  //
                             0x00, 0x09, 0x00, 0x00, 0x00, 0x01, 0x99,        //
                             0x01, 0x05, 0x00, 0x00, 0x00, 0x01, 0x55}));
  // Only pointers are sorted, so the caller still sees tags 9, 2, 0x0105.
  EXPECT_EQ(fields, before);

  // No count is written, so an empty list encodes to zero bytes.
  auto empty = EncodeFields({});
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

TEST(EncodeFields, AcceptsSixteenFieldsAndFullSizeValues) {
  // Both limits are inclusive; the refusals at 17 fields and 8193 bytes are in the next test.
  EXPECT_TRUE(EncodeFields(ManyFields(16)).ok());
  std::vector<Field> full = {{1, Bytes(kMaxValueSize, 7)}};
  auto encoded = EncodeFields(full);
  ASSERT_TRUE(encoded.ok()) << encoded.error().Message();
  // 6 + 8192 = 8198 bytes, more than a whole frame may have: the total is limited by the frame,
  // not by the field list.
  EXPECT_EQ(encoded->size(), kFieldHeadSize + kMaxValueSize);
}

TEST(EncodeFields, RefusesBadFieldLists) {
  // In the last two cases the order of the checks decides. Tags 8, 8, 2 become 2, 8, 8, so the
  // empty value at 2 is met before the repeat. Tags 9, 1, 1 become 1, 1, 9, so the repeat is met
  // before the oversized value. The duplicate error has no fixed kind, hence no pointer.
  struct Case {
    std::string name;
    std::vector<Field> fields;
    Failure want;
  } cases[] = {
      {"seventeen fields", ManyFields(17), {"frame: too many fields", &kTooMany}},
      {"empty value",
       {{5, {1}}, {3, {}}},
       {"frame: empty field, a field is present or absent (tag=3)", &kEmptyField}},
      {"repeated tag", {{4, {1}}, {1, {1}}, {4, {2}}}, {"frame: duplicate field (tag=4)"}},
      {"value over the limit",
       {{1, Bytes(kMaxValueSize + 1, 0)}},
       {"frame: over limit", &kOverLimit}},
      // Sorted first, then checked field by field in tag order.
      {"empty value sorted before a repeat",
       {{8, {1}}, {8, {2}}, {2, {}}},
       {"frame: empty field, a field is present or absent (tag=2)", &kEmptyField}},
      {"repeat sorted before an oversized value",
       {{9, Bytes(kMaxValueSize + 1, 0)}, {1, {1}}, {1, {1}}},
       {"frame: duplicate field (tag=1)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectFailure(EncodeFields(c.fields), c.want);
  }
}

TEST(DecodeFields, EmptyInputIsAnEmptyList) {
  auto fields = DecodeFields({});
  ASSERT_TRUE(fields.ok());
  EXPECT_TRUE(fields->empty());
}

TEST(DecodeFields, ReadsSixteenFieldsAsCopies) {
  auto encoded = EncodeFields(ManyFields(16));
  ASSERT_TRUE(encoded.ok());
  auto fields = DecodeFields(*encoded);
  ASSERT_TRUE(fields.ok()) << fields.error().Message();
  EXPECT_EQ(fields->list(), ManyFields(16));
  // Overwriting the input shows that the decoded values do not point into it.
  std::fill(encoded->begin(), encoded->end(), 0xEE);
  EXPECT_EQ(fields->list(), ManyFields(16));
}

TEST(DecodeFields, RefusesBadFieldLists) {
  // A valid 8-byte field with tag 4, put first so that the fault lies in the field after it.
  const Bytes ok = RawField(4, {1, 2});
  // Tags 1 to 16, a full list: one more field can fail only for what is appended.
  const Bytes sixteen = *EncodeFields(ManyFields(16));
  // Five stray bytes are one short of a 6-byte head. A length of 0xFFFFFFFF is refused by the
  // limit before any value is taken, so it reports over limit and not truncation. In the full
  // list, tag 17 is in order and fails on the count, while a second tag 16 fails on the order
  // first.
  struct Case {
    std::string name;
    Bytes input;
    Failure want;
  } cases[] = {
      {"one stray byte", Cat({ok, {0}}), {"frame: truncated field", &kTruncated}},
      {"five stray bytes", Cat({ok, {0, 9, 0, 0, 0}}), {"frame: truncated field", &kTruncated}},
      {"length past the end", RawField(4, 3, {1, 2}), {"frame: truncated field", &kTruncated}},
      {"zero length",
       Cat({ok, RawField(7, 0, {})}),
       {"frame: empty field, a field is present or absent (tag=7)", &kEmptyField}},
      {"length over the limit",
       RawField(1, kMaxValueSize + 1, {1}),
       {"frame: over limit", &kOverLimit}},
      {"largest length", RawField(1, 0xFFFFFFFF, {1}), {"frame: over limit", &kOverLimit}},
      {"repeated tag",
       Cat({ok, RawField(4, {3})}),
       {"frame: fields not strictly ascending (tag=4 after 4)", &kNotAscending}},
      {"descending tags",
       Cat({RawField(5, {1}), RawField(2, {1})}),
       {"frame: fields not strictly ascending (tag=2 after 5)", &kNotAscending}},
      {"seventeen fields",
       Cat({sixteen, RawField(17, {1})}),
       {"frame: too many fields", &kTooMany}},
      // The tests run in a fixed order: emptiness and size before order.
      {"zero length on a repeated tag",
       Cat({ok, RawField(4, 0, {})}),
       {"frame: empty field, a field is present or absent (tag=4)", &kEmptyField}},
      {"truncated before out of order",
       Cat({ok, RawField(1, 9, {1})}),
       {"frame: truncated field", &kTruncated}},
      {"out of order before too many",
       Cat({sixteen, RawField(16, {1})}),
       {"frame: fields not strictly ascending (tag=16 after 16)", &kNotAscending}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectFailure(DecodeFields(c.input), c.want);
  }
}

// --- frames ---

TEST(Parse, MinimalFrameHasNoFields) {
  Bytes raw = RawFrame({});
  ASSERT_EQ(raw.size(), kMinFrameSize);
  auto frame = Parse(raw);
  ASSERT_TRUE(frame.ok()) << frame.error().Message();
  EXPECT_EQ(frame->kind(), kKindEvent);
  EXPECT_TRUE(frame->fields().empty());
  // The signed part is the 5-byte head alone, since the field list adds nothing.
  EXPECT_EQ(Bytes(frame->Signed().begin(), frame->Signed().end()), base::ToBytes("VLT2\x01"));
  EXPECT_EQ(Bytes(frame->Sig().begin(), frame->Sig().end()), Sig());
  // The ID covers the signature as well, not just the signed part.
  EXPECT_EQ(frame->id(), Hash(raw));
}

TEST(Parse, SlicesOnePrivateCopyOfTheInput) {
  // Given as 3 then 1, but Build sorts them, so the parsed list below starts with tag 1.
  Bytes raw = MakeFrame({{3, {1, 2, 3}}, {1, {9}}});
  auto frame = Parse(raw);
  ASSERT_TRUE(frame.ok()) << frame.error().Message();
  // Kept because `raw` is zeroed further down and could no longer serve as the expected value.
  const Bytes original = raw;
  ID id = frame->id();

  EXPECT_NE(frame->Raw().data(), raw.data());
  // Signed starts where Raw starts, Sig starts 64 bytes before its end, and the sizes add up to
  // the whole: two adjoining slices of one buffer.
  EXPECT_EQ(frame->Signed().data(), frame->Raw().data());
  EXPECT_EQ(frame->Sig().data(), frame->Raw().data() + raw.size() - kSigSize);
  EXPECT_EQ(frame->Signed().size() + frame->Sig().size(), frame->Raw().size());
  EXPECT_EQ(frame->fields().list(), (std::vector<Field>{{1, {9}}, {3, {1, 2, 3}}}));

  // With the caller's buffer wiped, the frame must still give the old bytes and the old ID.
  std::fill(raw.begin(), raw.end(), 0);
  EXPECT_EQ(Bytes(frame->Raw().begin(), frame->Raw().end()), original);
  EXPECT_EQ(frame->id(), id);
}

TEST(Frame, CopiesAndMovesKeepTheirViewsValid) {
  const Bytes raw = MakeFrame({{1, {1}}});
  // Declared outside the inner block so that they outlive `parsed`: the buffer must stay alive
  // through the copies alone.
  std::optional<Frame> copy;
  std::optional<Frame> moved;
  {
    auto parsed = Parse(raw);
    ASSERT_TRUE(parsed.ok());
    // The copy has to be taken before the move on the next line empties `parsed`.
    copy = *parsed;
    moved = std::move(*parsed);
  }
  for (const Frame* f : {&*copy, &*moved}) {
    EXPECT_EQ(Bytes(f->Raw().begin(), f->Raw().end()), raw);
    EXPECT_EQ(Bytes(f->Sig().begin(), f->Sig().end()), Sig());
    EXPECT_EQ(f->Signed().size(), raw.size() - kSigSize);
    EXPECT_EQ(f->id(), Hash(raw));
  }

  Frame empty;
  EXPECT_TRUE(empty.Raw().empty());
  EXPECT_TRUE(empty.Signed().empty());
  EXPECT_TRUE(empty.Sig().empty());
  EXPECT_TRUE(empty.id().IsZero());
  // A default frame has kind 0, which is unknown, so Reencode fails before it looks at the
  // signature.
  EXPECT_FALSE(empty.Reencode().ok());
}

TEST(Parse, ChecksTheSizeBeforeAnythingElse) {
  // One field filling the frame to exactly the largest size.
  const size_t fill = kMaxFrameSize - kMinFrameSize - kFieldHeadSize;
  // `fill` is 8192 - 69 - 6 = 8117, below the value limit of 8192, so a single field can bring the
  // frame to its full size.
  const Bytes largest = MakeFrame({{1, Bytes(fill, 5)}});
  ASSERT_EQ(largest.size(), kMaxFrameSize);
  auto frame = Parse(largest);
  ASSERT_TRUE(frame.ok()) << frame.error().Message();
  EXPECT_EQ(frame->fields()[0].value.size(), fill);
  const Bytes minimal = RawFrame({});

  // The 8193 zero bytes have a wrong magic too, yet the size is what must be reported. The 68-byte
  // input has a good magic and kind and lacks only the last byte of the signature.
  struct Case {
    std::string name;
    Bytes input;
    Failure want;
  } cases[] = {
      {"8193 bytes of nothing", Bytes(kMaxFrameSize + 1, 0), {"frame: over limit", &kOverLimit}},
      {"8193 bytes of a good start", Cat({largest, {0}}), {"frame: over limit", &kOverLimit}},
      {"68 bytes of a good start",
       Bytes(minimal.begin(), minimal.end() - 1),
       {"frame: shorter than minimum", &kShort}},
      {"nothing", {}, {"frame: shorter than minimum", &kShort}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectFailure(Parse(c.input), c.want);
  }
}

TEST(Parse, RefusesBadMagicKindAndFieldList) {
  Bytes bad_magic = RawFrame({});
  // Replaces the "2" by a control byte, which the message has to show escaped as \x01 and not raw.
  bad_magic[3] = 0x01;
  Bytes lower_magic = RawFrame({});
  lower_magic[0] = 'v';
  // In the case of the field running into the signature, the head claims two bytes but only one
  // precedes the signature. Parse hands DecodeFields just the bytes between head and signature, so
  // the first 0xAB must not be taken as the missing byte.
  struct Case {
    std::string name;
    Bytes input;
    Failure want;
  } cases[] = {
      {"magic with a control byte",
       bad_magic,
       {R"(frame: unknown magic: "VLT\x01")", &kUnknownMagic}},
      {"magic in the wrong case", lower_magic, {R"(frame: unknown magic: "vLT2")", &kUnknownMagic}},
      {"kind 2", RawFrame({}, 2), {"frame: unknown kind (0x02)"}},
      {"kind 0", RawFrame({}, 0), {"frame: unknown kind (0x00)"}},
      {"kind 0xff", RawFrame({}, 0xff), {"frame: unknown kind (0xff)"}},
      {"stray bytes in the field list",
       RawFrame(Cat({RawField(1, {1}), {0, 0, 0}})),
       {"frame: truncated field", &kTruncated}},
      {"field running into the signature",
       RawFrame(RawField(1, 2, {1})),
       {"frame: truncated field", &kTruncated}},
      {"descending fields",
       RawFrame(Cat({RawField(3, {1}), RawField(1, {1})})),
       {"frame: fields not strictly ascending (tag=1 after 3)", &kNotAscending}},
      {"empty field",
       RawFrame(RawField(6, 0, {})),
       {"frame: empty field, a field is present or absent (tag=6)", &kEmptyField}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectFailure(Parse(c.input), c.want);
  }
}

TEST(Build, WritesMagicKindAndSortedFields) {
  // Tag 2 comes first, so the expected bytes also show that Build sorts.
  auto built = Build(kKindEvent, std::vector<Field>{{2, {0xBB}}, {1, {0xAA}}});
  ASSERT_TRUE(built.ok()) << built.error().Message();
  EXPECT_EQ(*built, Cat({base::ToBytes("VLT2\x01"), RawField(1, {0xAA}), RawField(2, {0xBB})}));
}

TEST(Build, RefusesUnknownKindsBadFieldsAndOversizedFrames) {
  // The signed part may grow to 8192 - 64 bytes.
  const size_t fill = kMaxFrameSize - kMinFrameSize - kFieldHeadSize;
  // The signed part is 5 + 6 + 8117 = 8128 bytes, and with 64 for the signature exactly 8192.
  EXPECT_TRUE(Build(kKindEvent, std::vector<Field>{{1, Bytes(fill, 0)}}).ok());

  // One more byte makes 8193 once signed, though the signature is not there yet. In the last case
  // each value is within its own limit of 8192, so the field list accepts both and only the check
  // on the whole frame refuses them.
  struct Case {
    std::string name;
    Kind kind;
    std::vector<Field> fields;
    Failure want;
  } cases[] = {
      {"kind 0", Kind(0), {}, {"frame: unknown kind (0x00)"}},
      {"kind 2", Kind(2), {{1, {1}}}, {"frame: unknown kind (0x02)"}},
      {"empty field",
       kKindEvent,
       {{1, {}}},
       {"frame: empty field, a field is present or absent (tag=1)", &kEmptyField}},
      {"one byte too many",
       kKindEvent,
       {{1, Bytes(fill + 1, 0)}},
       {"frame: over limit", &kOverLimit}},
      {"two fields too large",
       kKindEvent,
       {{1, Bytes(kMaxValueSize, 0)}, {2, Bytes(kMaxValueSize, 0)}},
       {"frame: over limit", &kOverLimit}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectFailure(Build(c.kind, c.fields), c.want);
  }
}

TEST(Seal, AppendsASixtyFourByteSignatureWithinTheLimit) {
  const Bytes signed_part = base::ToBytes("VLT2\x01");
  auto sealed = Seal(signed_part, Sig(0x42));
  ASSERT_TRUE(sealed.ok()) << sealed.error().Message();
  EXPECT_EQ(*sealed, Cat({signed_part, Sig(0x42)}));
  // These 8128 zero bytes are no valid head, yet they are accepted: Seal looks at the two sizes
  // and never at the content.
  EXPECT_TRUE(Seal(Bytes(kMaxFrameSize - kSigSize, 0), Sig()).ok());

  // One byte either side of 64 and no signature at all, then a signed part of 8129 bytes, which
  // would give a frame of 8193.
  struct Case {
    std::string name;
    Bytes signed_part, sig;
    Failure want;
  } cases[] = {
      {"63-byte signature", signed_part, Bytes(63, 0), {"frame: bad signature size (63)"}},
      {"65-byte signature", signed_part, Bytes(65, 0), {"frame: bad signature size (65)"}},
      {"no signature", signed_part, {}, {"frame: bad signature size (0)"}},
      {"one byte over",
       Bytes(kMaxFrameSize - kSigSize + 1, 0),
       Sig(),
       {"frame: over limit", &kOverLimit}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectFailure(Seal(c.signed_part, c.sig), c.want);
  }
}

TEST(Hash, AnyChangedByteChangesTheID) {
  // 5 + 9 + 7 + 64 = 85 bytes, covering magic, kind, both fields and signature.
  const Bytes raw = MakeFrame({{1, {1, 2, 3}}, {2, {4}}});
  std::set<ID> seen = {Hash(raw)};
  for (size_t i = 0; i < raw.size(); ++i) {
    Bytes changed = raw;
    changed[i] ^= 0x01;
    // Hashed directly and not through Parse, which would refuse a frame whose magic or kind has
    // changed.
    seen.insert(Hash(changed));
  }
  // The original and 85 variants make 86 entries; fewer would mean that two of them share an ID.
  EXPECT_EQ(seen.size(), raw.size() + 1);

  // Through Parse too, for a change in the signature.
  Bytes resigned = raw;
  // Flips a bit in the last byte of the signature. Both frames still parse, as the signature is
  // not verified, and differ in nothing but those 64 bytes.
  resigned.back() ^= 0x80;
  auto a = Parse(raw);
  auto b = Parse(resigned);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(a->id(), b->id());
}

TEST(RoundTrip, RandomFieldListsSurviveEncodingAndParsing) {
  // A fixed seed gives the same engine output on each run, so a failing round, named by the trace,
  // comes up again.
  std::mt19937 rng(20240611);
  // Both ends are inclusive, so pick(1, 400) below never yields an empty value.
  auto pick = [&rng](size_t lo, size_t hi) {
    return std::uniform_int_distribution<size_t>(lo, hi)(rng);
  };
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    // Distinct random tags across the whole range, values up to 400 bytes so
    // that every list also fits in a frame.
    std::set<Tag> tags;
    const size_t n = pick(0, kMaxFields);
    // The set drops repeats, so the loop draws until there are really `n` different tags.
    while (tags.size() < n) {
      tags.insert(static_cast<Tag>(pick(0, 0xFFFF)));
    }
    std::vector<Field> fields;
    // A set iterates in ascending order, so `fields` is in tag order until the shuffle.
    for (Tag t : tags) {
      // At worst 16 * (6 + 400) + 69 = 6565 bytes, within the 8192 of a frame.
      Bytes value(pick(1, 400));
      for (uint8_t& b : value) {
        b = static_cast<uint8_t>(pick(0, 255));
      }
      fields.push_back({t, std::move(value)});
    }
    // Taken before the shuffle: this is the order that encoding has to restore.
    const std::vector<Field> sorted = fields;
    std::shuffle(fields.begin(), fields.end(), rng);

    auto encoded = EncodeFields(fields);
    ASSERT_TRUE(encoded.ok()) << encoded.error().Message();
    auto decoded = DecodeFields(*encoded);
    ASSERT_TRUE(decoded.ok()) << decoded.error().Message();
    EXPECT_EQ(decoded->list(), sorted);

    Bytes sig(kSigSize);
    for (uint8_t& b : sig) {
      b = static_cast<uint8_t>(pick(0, 255));
    }
    // Uses the shuffled list again, so the frame path has to sort it as well.
    auto signed_part = Build(kKindEvent, fields);
    ASSERT_TRUE(signed_part.ok()) << signed_part.error().Message();
    auto raw = Seal(*signed_part, sig);
    ASSERT_TRUE(raw.ok()) << raw.error().Message();
    auto frame = Parse(*raw);
    ASSERT_TRUE(frame.ok()) << frame.error().Message();
    EXPECT_EQ(frame->fields().list(), sorted);
    EXPECT_EQ(Bytes(frame->Signed().begin(), frame->Signed().end()), *signed_part);
    EXPECT_EQ(Bytes(frame->Sig().begin(), frame->Sig().end()), sig);
    EXPECT_EQ(frame->id(), Hash(*raw));
    // Reencode writes the fields anew from the decoded list and takes only the signature from the
    // stored bytes, so equality with `raw` shows that Parse accepted the one canonical encoding.
    auto again = frame->Reencode();
    ASSERT_TRUE(again.ok()) << again.error().Message();
    EXPECT_EQ(*again, *raw);
  }
}

}  // namespace
}  // namespace velt::frame
