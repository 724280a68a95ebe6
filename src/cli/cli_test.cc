#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/bytes.h"
#include "base/file.h"
#include "cli/commands.h"
#include "cli/flags.h"
#include "cli/keyfile.h"
#include "cli/passphrase.h"
#include "cli/stamp.h"

namespace velt::cli {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "velt-cli-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void Put(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

std::string Read(const std::string& path) {
  auto r = base::ReadFile(path);
  return r.ok() ? *r : "";
}

FlagSet WriteLikeFlags() {
  FlagSet fs("write");
  fs.String("address", "", "what this event is about");
  fs.String("branch", "main", "branch");
  fs.Bool("long", false, "full ids");
  return fs;
}

TEST(Flags, ReadsOneOrTwoDashesEqualsOrNextArgumentAndStopsAtANonFlag) {
  FlagSet fs = WriteLikeFlags();
  ASSERT_FALSE(fs.Parse({"-address", "home", "--branch=side", "--long", "rest", "--long=false"}));
  EXPECT_EQ(fs.Str("address"), "home");
  EXPECT_EQ(fs.Str("branch"), "side");
  EXPECT_TRUE(fs.On("long"));
  EXPECT_EQ(fs.Args(), (std::vector<std::string>{"rest", "--long=false"}));

  FlagSet dashes = WriteLikeFlags();
  ASSERT_FALSE(dashes.Parse({"--long=false", "--address=", "--", "--branch", "x"}));
  EXPECT_FALSE(dashes.On("long"));
  EXPECT_TRUE(dashes.Given("address"));
  EXPECT_EQ(dashes.Str("address"), "");
  EXPECT_EQ(dashes.Str("branch"), "main");
  EXPECT_EQ(dashes.Args(), (std::vector<std::string>{"--branch", "x"}));
}

TEST(Flags, ReportsMalformedInput) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"--nope"}, "flag provided but not defined: -nope"},
      {{"--address"}, "flag needs an argument: -address"},
      {{"---address"}, "bad flag syntax: ---address"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--long=maybe"}, "invalid boolean value \"maybe\" for -long: parse error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    FlagSet fs = WriteLikeFlags();
    base::Error err = fs.Parse(c.args);
    EXPECT_EQ(err.Message(), c.want);
  }
  FlagSet fs = WriteLikeFlags();
  EXPECT_TRUE(base::Is(fs.Parse({"-help"}), kFlagHelp));
}

TEST(Flags, ListsFlagsWithHelpTextsAndDefaults) {
  EXPECT_EQ(WriteLikeFlags().Defaults(),
            "  --address string\n    \twhat this event is about\n"
            "  --branch string\n    \tbranch (default \"main\")\n"
            "  --long\n    \tfull ids\n");
}

TEST(NewFlags, TakesTheDirectoryFirstOrNotesTheHelpWord) {
  auto ok = newFlags("write", {"dir", "--address", "x"});
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->dir, "dir");
  EXPECT_FALSE(ok->flags.asked_help);

  for (std::vector<std::string> args : {std::vector<std::string>{}, {"--address", "x"}, {"-"}}) {
    auto r = newFlags("write", args);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Message(), "give the carrier directory");
  }
  auto help = newFlags("write", {"--address", "help"});
  ASSERT_TRUE(help.ok());
  EXPECT_TRUE(help->flags.asked_help);
  EXPECT_EQ(help->dir, "");
  EXPECT_TRUE(base::Is(passphrase(help->flags).error(), kAskedHelp));
  EXPECT_FALSE(help->flags.asked_help);  // the mark is forgotten once answered
}

class PassphraseSources : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("VELT_PASSPHRASE");
    unsetenv("VELT_PASSPHRASE_FILE");
  }
  void TearDown() override { SetUp(); }

  std::string From(const std::string& flag_value) {
    auto cf = newFlags("write", {"dir", "--passphrase-file", flag_value});
    EXPECT_TRUE(cf.ok());
    EXPECT_FALSE(cf->parseAfterDir());
    auto p = passphrase(cf->flags);
    return p.ok() ? std::string(base::AsText(p->view())) : "error: " + p.error().Message();
  }
  TempDir dir_;
};

TEST_F(PassphraseSources, FlagThenFileVariableThenPlainVariable) {
  Put(dir_ / "flag", "from flag\r\n\n\r");
  Put(dir_ / "env", " from env file \n");
  setenv("VELT_PASSPHRASE_FILE", (dir_ / "env").c_str(), 1);
  setenv("VELT_PASSPHRASE", "plain\n", 1);
  EXPECT_EQ(From(dir_ / "flag"), "from flag");
  EXPECT_EQ(From(""), " from env file ");
  setenv("VELT_PASSPHRASE_FILE", "", 1);
  EXPECT_EQ(From(""), "plain\n");
}

TEST_F(PassphraseSources, UnreadableFileEndsTheSearch) {
  setenv("VELT_PASSPHRASE", "plain", 1);
  std::string missing = dir_ / "missing";
  EXPECT_EQ(From(missing), "error: open " + missing + ": no such file or directory");
  setenv("VELT_PASSPHRASE_FILE", missing.c_str(), 1);
  EXPECT_EQ(From(""), "error: open " + missing + ": no such file or directory");
}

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
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto back = readKeyFile(path);
  ASSERT_TRUE(back.ok()) << back.error().Message();
  EXPECT_EQ(base::Bytes(back->view().begin(), back->view().end()), key);
}

TEST(KeyFile, RefusesToOverwriteAnything) {
  TempDir dir;
  Put(dir / "empty", "");
  fs::create_directory(dir / "folder");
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
  auto file = [&](const std::string& version, const std::string& type, const std::string& key) {
    return "{\"velt_key\": " + version + ", \"type\": \"" + type + "\", \"key\": \"" + key + "\"}";
  };
  struct Case {
    std::string content, want_suffix;
  } cases[] = {
      {file("2", "ed25519-private", hex), ": unknown key file"},
      {file("1", "x25519-private", hex), ": unknown key file"},
      {file("1", "ed25519-private", hex.substr(2)), ": bad key material"},
      {file("1", "ed25519-private", "zz" + hex.substr(2)), ": bad key material"},
      {file("1", "ed25519-private", hex + "00"), ": bad key material"},
      {"not json", ": json: "},
      {"{\"velt_key\": \"1\"}", ": json: cannot read string into the key file's velt_key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    std::string path = dir / "k";
    fs::remove(path);
    Put(path, c.content);
    auto r = readKeyFile(path);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().Message().starts_with(path + c.want_suffix)) << r.error().Message();
  }
  // Member names match without regard to case, as a standard reader matches them.
  Put(dir / "cased", "{\"VELT_KEY\": 1, \"Type\": \"ed25519-private\", \"KEY\": \"" + hex + "\"}");
  EXPECT_TRUE(readKeyFile(dir / "cased").ok());
}

TEST(Openable, TakesSurfaceFlagsFoldersAndPaths) {
  TempDir dir;
  struct Case {
    std::string word;
    bool want;
  } cases[] = {
      {"-c", true},        {"-mount", true},   {"--mount", true}, {"-library", true},
      {"--library", true}, {dir.path(), true}, {"a/b", true},     {"~", true},
      {"~/v", true},       {"~v", false},      {"vault~", false}, {"nothing-here", false},
      {"--plain", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(openable(c.word), c.want);
  }
}

}  // namespace
}  // namespace velt::cli

namespace velt::cli {
namespace {

TEST(Stamp, GathersTheDefaultAttestations) {
  std::vector<event::Attestation> attest = stamp();
  ASSERT_EQ(attest.size(), 2u);
  EXPECT_EQ(attest[0].oracle, "clock");
  EXPECT_EQ(attest[0].claim.size(), 20u);
  EXPECT_EQ(attest[0].claim.back(), 'Z');
  EXPECT_EQ(attest[1].oracle, "chance");
  EXPECT_EQ(attest[1].claim.size(), 16u);
}

TEST(Stamp, PrintsOneWarningPerFailedOracleAndKeepsTheRest) {
  auto failing = [](const char* name) {
    return std::make_shared<const oracle::Func>(
        name, [] { return base::Result<base::Bytes>(base::Error::New("unplugged")); });
  };
  auto empty = std::make_shared<const oracle::Func>(
      "hollow", [] { return base::Result<base::Bytes>(base::Bytes{}); });
  ::testing::internal::CaptureStderr();
  std::vector<event::Attestation> attest = stamp({failing("sundial"), oracle::Chance(), empty});
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "warning: oracle sundial: unplugged\n"
            "warning: oracle hollow: bad claim size (0)\n");
  ASSERT_EQ(attest.size(), 1u);
  EXPECT_EQ(attest[0].oracle, "chance");

  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(stamp({failing("a"), failing("b")}).empty());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "warning: oracle a: unplugged\nwarning: oracle b: unplugged\n");
}

}  // namespace
}  // namespace velt::cli
