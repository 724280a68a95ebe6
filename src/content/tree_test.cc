/*
 * Exercises the path rules and both directions of the tree encoding. The encoding tests compare
 * the exact JSON text, while the decoding tests feed hand-written JSON, both loosely spelled trees
 * that must be read and faulty ones that must be refused. Entries carry the hash of their own path
 * in place of a file's hash, so an expected hash can be worked out from the path alone. The
 * refusal tests compare messages, which also fixes the order in which DecodeTree and EncodeTree
 * make their checks.
 */
#include "content/tree.h"

#include <gtest/gtest.h>

#include "content/content.h"

namespace velt::content {
namespace {

// hash_hex is left empty, so a hash seen in the encoded text can only have come from `hash`.
TreeEntry entry(std::string path, uint64_t size) {
  return TreeEntry{path, size, frame::Hash(base::AsBytes(path)), ""};
}

std::string text(const base::Bytes& b) { return std::string(base::AsText(b)); }

base::Result<Tree> decode(std::string_view json) { return DecodeTree(base::AsBytes(json)); }

std::string hashOf(std::string_view path) { return frame::Hash(base::AsBytes(path)).String(); }

TEST(TreePath, AcceptsRelativePathsOfProperSegments) {
  // Covers the near misses: dots that are only part of a segment ("..b", "c."), multi-byte
  // characters, and a path of exactly the longest allowed length.
  for (std::string path : std::vector<std::string>{"a", "a/b.txt", "caf\xc3\xa9/\xe2\x82\xac",
                                                   ".hidden", "a/..b/c.", std::string(4096, 'x')}) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(ValidTreePath(path).ok());
  }
}

TEST(TreePath, RefusesWithTheFirstRuleBroken) {
  // The messages leave out the common prefix, which is added in the comparison below. An empty
  // message marks a path that must be accepted.
  struct Case {
    std::string path, message;
  } cases[] = {
      {"", "tree path length"},
      {std::string(4097, 'x'), "tree path length"},
      {"a/\xff", "tree path is not valid UTF-8"},
      {"/a", "tree path must be relative with \"/\" (\"/a\")"},
      {"a\\b", "tree path must be relative with \"/\" (\"a\\\\b\")"},
      {"a//b", "tree path segment \"\""},
      {"a/", "tree path segment \"\""},
      {"./a", "tree path segment \".\""},
      {"a/../b", "tree path segment \"..\""},
      {"..", "tree path segment \"..\""},
      {"a/\x01/b", ""},  // control characters are allowed in a path
  };
  for (const Case& c : cases) {
    // Cut to 20 bytes so that the 4097-byte path does not flood the output.
    SCOPED_TRACE(c.path.substr(0, 20));
    base::Error err = ValidTreePath(c.path);
    if (c.message.empty()) {
      EXPECT_TRUE(err.ok());
      continue;
    }
    EXPECT_EQ(err.Message(), "content: bad descriptor: " + c.message);
    EXPECT_TRUE(base::Is(err, kBadDescriptor));
  }
}

TEST(Tree, EncodesCanonicallyInPathOrder) {
  // Given out of order on purpose. The size is 2^64 - 1, the largest uint64_t, and must be written
  // digit for digit; a detour through a double would round it.
  std::vector<TreeEntry> entries = {entry("b", 2), entry("a/x", 18446744073709551615u)};
  entries[0].hash_hex = "not what is written";
  std::string want = "{\"entries\":[{\"hash\":\"" + hashOf("a/x") +
                     "\",\"path\":\"a/x\",\"size\":18446744073709551615},{\"hash\":\"" +
                     hashOf("b") + "\",\"path\":\"b\",\"size\":2}],\"velt_tree\":1}";
  EXPECT_EQ(text(EncodeTree(entries).value()), want);
  EXPECT_EQ(entries[0].path, "b");  // the caller's list keeps its order

  // An empty folder still has an "entries" member, as an empty list.
  EXPECT_EQ(text(EncodeTree({}).value()), "{\"entries\":[],\"velt_tree\":1}");
}

TEST(Tree, EncodeRefusesDuplicatesBadPathsAndTooManyEntries) {
  // The two "a" entries are apart and differ in size: the duplicate is found only once the list is
  // sorted, and the path alone decides.
  std::vector<TreeEntry> dup = {entry("a", 1), entry("b", 1), entry("a", 2)};
  EXPECT_EQ(EncodeTree(dup).error().Message(),
            "content: bad descriptor: duplicate tree path \"a\"");
  std::vector<TreeEntry> bad = {entry("a", 1), entry("b//c", 1)};
  EXPECT_EQ(EncodeTree(bad).error().Message(), "content: bad descriptor: tree path segment \"\"");

  // Every path here is empty: the count is refused before any path is read.
  std::vector<TreeEntry> many(kMaxTreeEntries + 1);
  base::Error err = EncodeTree(many).error();
  EXPECT_EQ(err.Message(), "content: bad descriptor: 100001 entries, limit 100000");
  EXPECT_TRUE(base::Is(err, kBadDescriptor));
}

TEST(Tree, DecodesWhatItEncodes) {
  // 1u << 31 is 2147483648, one more than a signed 32-bit integer holds.
  std::vector<TreeEntry> entries = {entry("z", 0), entry("a/b", 7), entry("a/c", 1u << 31)};
  Tree tree = DecodeTree(EncodeTree(entries).value()).value();
  EXPECT_EQ(tree.version, 1);
  // Stops the test here on a wrong count, since the loop below indexes three entries.
  ASSERT_EQ(tree.entries.size(), 3u);
  const char* order[] = {"a/b", "a/c", "z"};
  for (size_t i = 0; i < 3; ++i) {
    const TreeEntry& e = tree.entries[i];
    EXPECT_EQ(e.path, order[i]);
    EXPECT_EQ(e.hash, frame::Hash(base::AsBytes(e.path)));
    EXPECT_EQ(e.hash_hex, e.hash.String());
  }
  EXPECT_EQ(tree.entries[1].size, 1u << 31);
}

TEST(Tree, DecodeReadsAnyJSONSpellingOfATree) {
  std::string upper = hashOf("b");
  for (char& c : upper) {
    // std::toupper is undefined for negative values other than EOF, and a plain char may be
    // negative, hence the cast to unsigned char.
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  // Puts the allowed liberties in one text: extra whitespace, unknown members with nested values,
  // names in another letter case, keys in any order, an upper-case hash and a null size.
  std::string json =
      " {\n \"velt_tree\": 1, \"note\": [1.5, {\"x\": null}],\n \"Entries\": [\n"
      "  {\"size\": 3, \"PATH\": \"a\", \"hash\": \"" +
      hashOf("a") + "\", \"extra\": true},\n  {\"path\": \"b\", \"hash\": \"" + upper +
      "\", \"size\": null}\n ]\n}\n";
  Tree tree = decode(json).value();
  ASSERT_EQ(tree.entries.size(), 2u);
  EXPECT_EQ(tree.entries[0].path, "a");
  EXPECT_EQ(tree.entries[0].size, 3u);
  EXPECT_EQ(tree.entries[1].hash, frame::Hash(base::AsBytes("b")));
  // The null left the size at its default of 0.
  EXPECT_EQ(tree.entries[1].size, 0u);

  // A null list reads like an absent one, giving a valid tree without entries.
  EXPECT_TRUE(decode("{\"velt_tree\":1,\"entries\":null}").value().entries.empty());
}

TEST(Tree, DecodeRefusesWhatIsNotAProperTree) {
  std::string a = hashOf("a"), b = hashOf("b");
  auto one = [](std::string members) { return "{\"velt_tree\":1,\"entries\":[" + members + "]}"; };
  // The size is passed as raw text, so a case can spell numbers that no uint64_t could hold.
  auto item = [](std::string path, std::string hash, std::string size = "1") {
    return "{\"path\":\"" + path + "\",\"hash\":\"" + hash + "\",\"size\":" + size + "}";
  };
  // Wherever possible everything but the named fault is valid, so the message can be traced to one
  // check. A missing version and a null document both end up as version 0, a missing hash as a
  // text of length 0, and a null entry as an empty path. The huge size is 2^64, one past the
  // limit. In the trailing case the object fills offsets 0 to 14 and the space 15, so the "x" is
  // at 16.
  struct Case {
    const char* name;
    std::string json, message;
  } cases[] = {
      {"descending", one(item("b", b) + "," + item("a", a)), "tree entries not sorted and unique"},
      {"repeated", one(item("a", a) + "," + item("a", a)), "tree entries not sorted and unique"},
      {"version 2", "{\"velt_tree\":2,\"entries\":[]}", "unknown tree version 2"},
      {"no version", "{\"entries\":[]}", "unknown tree version 0"},
      {"null", "null", "unknown tree version 0"},
      {"short hash", one(item("a", a.substr(1))), "entry hash: id: bad length (63, want 64)"},
      {"no hash", one("{\"path\":\"a\"}"), "entry hash: id: bad length (0, want 64)"},
      {"bad path", one(item("a", a) + "," + item("b/", b)), "tree path segment \"\""},
      {"null entry", one("null"), "tree path length"},
      {"negative size", one(item("a", a, "-1")),
       "json: cannot read number -1 into the tree entry's size"},
      {"fractional size", one(item("a", a, "1.0")),
       "json: cannot read number 1.0 into the tree entry's size"},
      {"huge size", one(item("a", a, "18446744073709551616")),
       "json: cannot read number 18446744073709551616 into the tree entry's size"},
      {"text version", "{\"velt_tree\":\"1\"}",
       "json: cannot read string into the tree's velt_tree"},
      {"entries object", "{\"velt_tree\":1,\"entries\":{}}",
       "json: cannot read object into the tree's entries"},
      {"entry list", one("[]"), "json: cannot read array into a tree entry"},
      {"numeric path", one("{\"path\":7}"),
       "json: cannot read number 7 into the tree entry's path"},
      {"list", "[]", "json: cannot read array into a tree"},
      {"trailing", "{\"velt_tree\":1} x", "json: invalid character after the tree at offset 16"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Result<Tree> tree = decode(c.json);
    ASSERT_FALSE(tree.ok());
    EXPECT_EQ(tree.error().Message(), "content: bad descriptor: " + c.message);
    EXPECT_TRUE(base::Is(tree.error(), kBadDescriptor));
  }
  // These fail in the JSON reader itself. Only the start of the message is compared, as the rest
  // is the reader's own detail.
  for (std::string_view bad : {"", "{", "{\"velt_tree\":1,}", "\xff"}) {
    SCOPED_TRACE(bad);
    base::Result<Tree> tree = decode(bad);
    ASSERT_FALSE(tree.ok());
    EXPECT_TRUE(tree.error().Message().starts_with("content: bad descriptor: canon: bad JSON"));
  }
}

TEST(Tree, DecodeRefusesTooManyEntriesBeforeCheckingAnyPath) {
  // One null here and kMaxTreeEntries more from the loop make 100001 entries, one over the limit.
  std::string json = "{\"velt_tree\":1,\"entries\":[null";
  for (size_t i = 0; i < kMaxTreeEntries; ++i) {
    json += ",null";
  }
  json += "]}";
  // A null entry has an empty path, so checking paths first would have given "tree path length"
  // instead.
  EXPECT_EQ(decode(json).error().Message(), "content: bad descriptor: too many entries");
}

}  // namespace
}  // namespace velt::content
