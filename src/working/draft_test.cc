/*
 * Pins down the exact JSON text of a draft, what the reader forgives and the message for each kind
 * of refusal. The two helpers convert between bytes and text so that the cases can be written as
 * plain strings.
 */
#include "working/draft.h"

#include <gtest/gtest.h>

namespace velt::working {
namespace {

// The copy into a string matters: the view points into a temporary that is gone after this
// statement.
std::string encoded(const Draft& d) { return std::string(base::AsText(EncodeDraft(d))); }

base::Result<Draft> decode(std::string_view json) { return DecodeDraft(base::AsBytes(json)); }

TEST(Draft, EncodesItsKeysInOrder) {
  Draft d{"home/<k&>", "note", base::ToBytes("hello"), {{"clock", {1, 2}}, {"chance", {0xff}}}};
  EXPECT_EQ(encoded(d),
            "{\"address\":\"home/\\u003ck\\u0026\\u003e\",\"verb\":\"note\","
            "\"payload\":\"aGVsbG8=\",\"attest\":[{\"Oracle\":\"clock\",\"Claim\":\"AQI=\"},"
            "{\"Oracle\":\"chance\",\"Claim\":\"/w==\"}]}");
  EXPECT_EQ(DecodeDraft(EncodeDraft(d)).value(), d);
}

TEST(Draft, LeavesOutAnEmptyPayloadAndNoAttestations) {
  Draft d{"home", "note", {}, {}};
  EXPECT_EQ(encoded(d), "{\"address\":\"home\",\"verb\":\"note\"}");
  // Keys that were left out must read back as empty fields, or the round trip would not give an
  // equal draft.
  Draft back = DecodeDraft(EncodeDraft(d)).value();
  EXPECT_TRUE(back.payload.empty());
  EXPECT_EQ(back, d);
}

TEST(Draft, ReadsLeniently) {
  Draft d = decode(
                "{\"ADDRESS\":\"home\",\"verb\":null,\"other\":[1,2],"
                "\"attest\":[null,{\"oracle\":\"clock\",\"claim\":\"AQI=\",\"x\":1}]}")
                .value();
  EXPECT_EQ(d.address, "home");
  EXPECT_EQ(d.verb, "");
  // The null element is counted, so the clock attestation stays at index 1.
  ASSERT_EQ(d.attest.size(), 2u);
  EXPECT_EQ(d.attest[0], event::Attestation{});
  EXPECT_EQ(d.attest[1], (event::Attestation{"clock", {1, 2}}));
  EXPECT_EQ(decode("null").value(), Draft{});
}

TEST(Draft, RefusesWhatIsNotADraft) {
  // The messages name the JSON type found and the place it was meant for, down to a member inside
  // one attestation.
  struct Case {
    std::string json, message;
  } cases[] = {
      {"[]", "json: cannot read array into a draft"},
      {"{\"address\":7}", "json: cannot read number into the draft's address"},
      {"{\"payload\":\"a\"}", "illegal base64 data at input byte 1"},
      {"{\"attest\":{}}", "json: cannot read object into the draft's attest"},
      {"{\"attest\":[\"clock\"]}", "json: cannot read string into an attestation"},
      {"{\"attest\":[{\"Claim\":true}]}", "json: cannot read bool into the attestation's Claim"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    base::Result<Draft> d = decode(c.json);
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(d.error().Message(), c.message);
  }
  base::Result<Draft> d = decode("{\"address\":");
  ASSERT_FALSE(d.ok());
  // Only the prefix is compared, which leaves the wording of the syntax error open.
  EXPECT_TRUE(d.error().Message().starts_with("json: "));
}

}  // namespace
}  // namespace velt::working
