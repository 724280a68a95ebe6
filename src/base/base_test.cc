/*
 * Pins the exact behaviour of the base helpers: error kinds, quoting, hexadecimal, Base64, UTF-8
 * repair, JSON output and the creation of new files. Most tests compare literal text, since
 * messages and encodings are part of what callers rely on. The last test works in a temporary
 * folder of its own and removes it at the end.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "base/bytes.h"
#include "base/error.h"
#include "base/io.h"
#include "base/json.h"
#include "base/quote.h"
#include "base/utf8.h"

namespace velt::base {
namespace {

const Error kSample = Error::Kind("sample: broken");

TEST(Error, WrappingKeepsTheKindTestable) {
  // The inner message fills the first {} and 7 the second.
  Error wrapped = Wrapf(kSample, "{} (tag={})", 7);
  EXPECT_EQ(wrapped.Message(), "sample: broken (tag=7)");
  EXPECT_TRUE(Is(wrapped, kSample));
  // Numbered arguments put the path in front: {0} is still the inner message and {1} is "file".
  Error twice = Wrapf(wrapped, "{1}: {0}", "file");
  EXPECT_EQ(twice.Message(), "file: sample: broken (tag=7)");
  EXPECT_TRUE(Is(twice, kSample));
  // Equal text isn't enough: New() makes an error of its own, and Is() compares identity.
  EXPECT_FALSE(Is(Error::New("sample: broken"), kSample));
  EXPECT_FALSE(Error());
  EXPECT_TRUE(Error().Message().empty());
}

TEST(Quote, FollowsTheQuotingRules) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x1f\x7f", 3), R"("\x00\x1f\x7f")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"\xff", R"("\xff")"},
      {"\xe2\x80\xa8", R"("\u2028")"},
      {"\xc2\xa0", R"("\u00a0")"},
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},
      {"VLT\x01", R"("VLT\x01")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Quote(c.in), c.want);
  }
}

TEST(Hex, RoundTripsAndRefusesBadDigits) {
  Bytes b = {0x00, 0x7f, 0x80, 0xff};
  EXPECT_EQ(Hex(b), "007f80ff");
  auto back = Unhex("007F80fF");
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, b);
  EXPECT_EQ(Unhex("0g").error().Message(), "encoding/hex: invalid byte: U+0067 'g'");
  EXPECT_EQ(Unhex("abc").error().Message(), "encoding/hex: odd length hex string");
}

TEST(Base64, MatchesTheStandardAlphabetWithPadding) {
  // The inputs leave remainders of zero, one and two bytes, and the last one reaches both '+' and
  // '/'.
  struct Case {
    std::string raw, text;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"\xfb\xff", "+/8="}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Base64(AsBytes(c.raw)), c.text);
    auto back = Unbase64(c.text);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(AsText(*back), c.raw);
  }
  // In order: one pad missing, both pads missing, a single digit before the padding, a stray
  // character after a full group, and data after padding.
  for (const char* bad : {"Zg=", "Zg", "Z===", "Zm9v!", "Zg==Zg=="}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(Unbase64(bad).ok());
  }
}

TEST(Utf8, PadsByCharactersAndRepairsInvalidBytes) {
  // Three characters in five bytes: a width of 5 adds two spaces, where counting bytes would add
  // none.
  EXPECT_EQ(PadRight("\xc3\xa9t\xc3\xa9", 5), "\xc3\xa9t\xc3\xa9  ");
  EXPECT_EQ(PadRight("toolong", 3), "toolong");
  EXPECT_EQ(ToValidUTF8("a\xff"
                        "b"),
            "a\xef\xbf\xbd"
            "b");
  EXPECT_FALSE(ValidUTF8("\xed\xa0\x80"));  // a surrogate half
  EXPECT_FALSE(ValidUTF8("\xc0\xaf"));      // an overlong slash
  EXPECT_TRUE(ValidUTF8("\xf0\x9f\x98\x80"));
}

TEST(JSON, IndentsByOneSpaceAndEscapesAsRequired) {
  Json v = Json::object();
  v["b"] = "<a&b>\xe2\x80\xa8\x01\xff";
  v["a"] = Json::array();
  v["c"] = {{"x", 1}};
  // Sorting moves "a" ahead of "b"; the later call without it keeps the order of insertion, b, a,
  // c.
  EXPECT_EQ(WriteJSON(v, {.indent = 1, .keys = KeyOrder::kSorted}),
            "{\n \"a\": [],\n \"b\": \"\\u003ca\\u0026b\\u003e\\u2028\\u0001\\ufffd\",\n"
            " \"c\": {\n  \"x\": 1\n }\n}");
  // Without HTML escaping <, > and & stay as they are, but U+2028, control characters and invalid
  // bytes are still escaped.
  EXPECT_EQ(WriteJSON(v, {.html = HtmlEscape::kNo}),
            "{\"b\":\"<a&b>\\u2028\\u0001\\ufffd\",\"a\":[],\"c\":{\"x\":1}}");
}

TEST(WriteNewFile, WritesOwnerOnlyNeverOverAnythingAndLeavesNoOtherFile) {
  namespace fs = std::filesystem;
  // mkdtemp writes the chosen name over the X's, so it needs a buffer it may change.
  std::string tmpl = (fs::temp_directory_path() / "velt-base-XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  const std::string dir = tmpl;
  fs::create_directory(dir + "/folder");
  // The link's target doesn't exist, so a write that followed the link would create "nowhere"; the
  // check near the end shows that it didn't.
  fs::create_symlink(dir + "/nowhere", dir + "/dangling");
  // With no umask, nothing but the function itself can narrow the mode to 0600. The umask belongs
  // to the whole process, so it is put back right after the call.
  mode_t old = ::umask(0);
  Error err = WriteNewFile(dir + "/f", AsBytes(std::string_view("whole")));
  ::umask(old);
  ASSERT_FALSE(err) << err.Message();
  struct stat st;
  ASSERT_EQ(::stat((dir + "/f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  for (const char* name : {"f", "folder", "dangling"}) {
    SCOPED_TRACE(name);
    std::string path = dir + "/" + name;
    err = WriteNewFile(path, AsBytes(std::string_view("other")));
    EXPECT_TRUE(Is(err, kExists)) << err.Message();
    EXPECT_EQ(err.Message(), path + ": already exists");
  }
  std::stringstream f;
  f << std::ifstream(dir + "/f").rdbuf();
  EXPECT_EQ(f.str(), "whole");
  EXPECT_FALSE(fs::exists(dir + "/nowhere"));
  // Comparing the full listing proves that neither the successful write nor the three refused ones
  // left a temporary file.
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.insert(entry.path().filename().string());
  }
  EXPECT_EQ(names, (std::set<std::string>{"dangling", "f", "folder"}));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace velt::base
