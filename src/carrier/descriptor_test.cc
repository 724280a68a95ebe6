#include "carrier/descriptor.h"

#include <gtest/gtest.h>

#include "base/bytes.h"

namespace velt::carrier {
namespace {

// The keyring of a decoded block as "name=value" pairs, the values as text.
std::string Shown(const SealedBlock& block) {
  std::string out = "master=" + std::string(base::AsText(block.master.view()));
  for (const auto& [name, value] : block.secrets) {
    out += " " + name + "=" + std::string(base::AsText(value.view()));
  }
  return out;
}

TEST(SealedBlock, EncodesAndDecodesItsKeyring) {
  std::map<std::string, base::Secret> secrets;
  secrets.emplace("root", base::Secret(base::AsBytes(std::string_view("r00t"))));
  secrets.emplace("key:\"q\"/é", base::Secret(base::AsBytes(std::string_view("k"))));
  base::Secret text =
      EncodeSealedBlock(base::Secret(base::AsBytes(std::string_view("m"))), secrets);
  EXPECT_EQ(base::AsText(text.view()),
            R"({"master":"bQ==","secrets":{"key:\"q\"/é":"aw==","root":"cjAwdA=="}})");
  base::Result<SealedBlock> block = DecodeSealedBlock(text.view());
  ASSERT_TRUE(block.ok()) << block.error().Message();
  EXPECT_EQ(Shown(*block), "master=m key:\"q\"/é=k root=r00t");
}

// The block is read as a standard reader reads JSON: member names without
// regard to letter case, the last of a repeated member counting, null leaving
// a field as it is, other members skipped.
TEST(SealedBlock, ReadsLenientlyAndRefusesWhatIsNotABlock) {
  struct Case {
    const char* text;
    const char* shown;  // nullptr: refused
  } cases[] = {
      {R"( {"master":"bQ==","secrets":{}} )", "master=m"},
      {"null", "master="},
      {R"({"MASTER":"bQ==","Secrets":{"a":"YQ=="}})", "master=m a=a"},
      {R"({"master":"YQ==","master":"bQ==","master":null})", "master=m"},
      {R"({"secrets":{"a":"YQ=="},"secrets":{"b":"Yg==","a":"Yg=="}})", "master= a=b b=b"},
      {R"({"secrets":{"a":null},"note":[1,{"x":"y"}],"master":"bQ=="})", "master=m a="},
      {R"({"master":"b\u0051=="})", "master=m"},
      {R"({"master":1})", nullptr},
      {R"({"master":"bQ="})", nullptr},
      {R"({"secrets":[]})", nullptr},
      {R"({"secrets":{"a":true}})", nullptr},
      {R"({"secrets":{"a":"!!!!"}})", nullptr},
      {R"(["master"])", nullptr},
      {R"({"master":"bQ=="} x)", nullptr},
      {R"({"master":"bQ==",})", nullptr},
      {R"({"master":"bQ==")", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    base::Result<SealedBlock> block = DecodeSealedBlock(base::AsBytes(std::string_view(c.text)));
    if (c.shown == nullptr) {
      EXPECT_FALSE(block.ok());
    } else {
      ASSERT_TRUE(block.ok()) << block.error().Message();
      EXPECT_EQ(Shown(*block), c.shown);
    }
  }
}

}  // namespace
}  // namespace velt::carrier
