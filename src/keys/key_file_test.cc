/*
 * Checks that a private key written to a file comes back unchanged, and that both directions turn
 * away what they must not touch. Each test makes its own TempDir and works on real files, since
 * permissions, links and pipes are part of what is checked. Put plants content that the writer
 * would not produce, and Read shows the raw bytes without going through the reader under test.
 * Refusals are compared by message, so a change of wording in the key file code shows up here.
 */
#include "keys/key_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/bytes.h"

namespace velt::keys {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer; path_ copies
    // the result before that buffer goes.
    std::string tmpl = (fs::temp_directory_path() / "velt-keyfile-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void Put(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

std::string Read(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Byte i is i * 7 + 1 cut to eight bits: 1, 8, 15, and at i = 63 it is 442 - 256 = 186. No two of
// the 64 bytes are equal, so a shifted or swapped byte is noticed.
base::Bytes SampleKey() {
  base::Bytes key(64);
  for (size_t i = 0; i < key.size(); ++i) {
    key[i] = static_cast<uint8_t>(i * 7 + 1);
  }
  return key;
}

TEST(KeyFile, WritesSixLinesOwnerOnlyAndReadsBack) {
  TempDir dir;
  std::string path = dir / "root.key";
  base::Bytes key = SampleKey();
  ASSERT_FALSE(writeKeyFile(path, key));
  EXPECT_EQ(Read(path), "{\n \"velt_key\": 1,\n \"type\": \"ed25519-private\",\n \"key\": \"" +
                            base::Hex(key) + "\",\n \"public\": \"" +
                            base::Hex(base::ByteView(key).subspan(32)) + "\"\n}\n");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto back = readKeyFile(path);
  ASSERT_TRUE(back.ok()) << back.error().Message();
  EXPECT_EQ(base::Bytes(back->view().begin(), back->view().end()), key);
  // Nothing but the key file was ever named in its folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / ""), fs::directory_iterator()), 1);
}

TEST(KeyFile, RefusesToOverwriteAnything) {
  TempDir dir;
  Put(dir / "empty", "");
  fs::create_directory(dir / "folder");
  // The link exists but its target does not. A writer that followed it would create "nowhere",
  // which the last check of this test rules out.
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  for (const char* name : {"empty", "folder", "dangling"}) {
    SCOPED_TRACE(name);
    std::string path = dir / name;
    EXPECT_EQ(writeKeyFile(path, SampleKey()).Message(),
              path + " already exists; refusing to overwrite a key file");
  }
  EXPECT_EQ(Read(dir / "empty"), "");
  EXPECT_TRUE(fs::is_empty(dir / "folder"));
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
}

TEST(KeyFile, RefusesWhatIsNotAKeyFile) {
  TempDir dir;
  std::string hex = base::Hex(SampleKey());
  // Leaves out "public" and the line breaks; neither is needed for reading, so a case fails for
  // its own fault.
  auto file = [&](const std::string& version, const std::string& type, const std::string& key) {
    return "{\"velt_key\": " + version + ", \"type\": \"" + type + "\", \"key\": \"" + key + "\"}";
  };
  // The good key has 128 digits. The bad ones have 126 (63 bytes), 128 with two that are not hex,
  // and 130 (65 bytes).
  struct Case {
    std::string content, want_suffix;
  } cases[] = {
      {file("2", "ed25519-private", hex), ": unknown key file"},
      {file("1", "x25519-private", hex), ": unknown key file"},
      {file("1", "ed25519-private", hex.substr(2)), ": bad key material"},
      {file("1", "ed25519-private", "zz" + hex.substr(2)), ": bad key material"},
      {file("1", "ed25519-private", hex + "00"), ": bad key material"},
      {"not json", ": canon: bad JSON at offset 1"},
      {"{\"velt_key\": \"1\"}", ": json: cannot read string into the key file's velt_key"},
      {"{\"velt_key\": 1.5}", ": json: cannot read number 1.5 into the key file's velt_key"},
      {"{\"key\": 7}", ": json: cannot read number into the key file's key"},
      {"[1]", ": json: cannot read array into a key file"},
      {"{\"velt_key\": 1} x", ": json: invalid character after the key file's object"},
      {"{\"velt_key\": 1,}", ": canon: bad JSON"},
      {"", ": canon: bad JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    std::string path = dir / "k";
    fs::remove(path);
    Put(path, c.content);
    auto r = readKeyFile(path);
    ASSERT_FALSE(r.ok());
    // Compares the beginning only, as some wanted texts stop before the offset.
    EXPECT_TRUE(r.error().Message().starts_with(path + c.want_suffix)) << r.error().Message();
  }
  // Member names match without regard to case, as a standard reader matches them; the last
  // of a repeated member counts, null leaves a field as it is, other members are passed over.
  Put(dir / "cased",
      "{\"VELT_KEY\": 1, \"key\": \"00\", \"Type\": \"ed25519-private\", \"KEY\": \"" + hex +
          "\", \"type\": null, \"extra\": [1, {\"a\": null}]}");
  // Had the first "key" counted, "00" would give one byte instead of 64.
  base::Result<base::Secret> cased = readKeyFile(dir / "cased");
  ASSERT_TRUE(cased.ok()) << cased.error().Message();
  EXPECT_EQ(base::Hex(cased->view()), hex);
}

TEST(KeyFile, ReadsOnlyARegularFileOfAFewLines) {
  TempDir dir;
  // Opening a pipe that has no writer normally blocks, so a careless reader would hang here
  // instead of failing.
  std::string fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(readKeyFile(fifo).error().Message(), fifo + " is not a regular file");
  EXPECT_EQ(readKeyFile("/dev/zero").error().Message(), "/dev/zero is not a regular file");
  // One byte over the limit, and blank, so the size must be refused before the content is judged.
  Put(dir / "big", std::string(kKeyFileLimit + 1, ' '));
  EXPECT_EQ(readKeyFile(dir / "big").error().Message(),
            dir / "big" + " is too large: 4097 bytes, over the limit of 4096");
}

}  // namespace
}  // namespace velt::keys
