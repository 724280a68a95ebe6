// init, log and verify on real carrier folders.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "run.h"

namespace velt::e2e {
namespace {

namespace fs = std::filesystem;

// `Init` uses this same passphrase, so a later command run with `Pass()` can open the carrier that
// `Init` made. Tests for a wrong or absent passphrase build their own `Options`.
Options Pass() { return WithPassphrase("correct horse"); }

// Reads in binary so that comparisons are byte for byte. A file that cannot be opened gives an
// empty string rather than an error.
std::string Slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Keeps only the nine permission bits, dropping the file type. A path that cannot be read gives
// -1, which equals no expected mode, so a missing file fails the check.
int Mode(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

// The lines of a text, without their line feeds.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  // A closing line feed adds no extra element, but blank lines inside the text are kept:
  // "a\n\nb\n" gives "a", "", "b". The line counts asserted below rely on both.
  for (std::string line; std::getline(ss, line);) {
    out.push_back(line);
  }
  return out;
}

// Returns the rest of the first line that starts with the label, or an empty string if none does.
// The label must carry the exact padding: init prints five spaces after "anchor" but verify prints
// four, so a label for one does not match the other.
std::string Field(const std::string& out, const std::string& label) {
  for (const std::string& line : Lines(out)) {
    if (line.starts_with(label)) {
      return line.substr(label.size());
    }
  }
  return "";
}

// Walks down to the regular files at any depth, in no promised order, so callers must not assume
// which object comes first. The iterator throws if the objects folder does not exist.
std::vector<std::string> ObjectFiles(const std::string& carrier) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(carrier + "/.velt/objects")) {
    if (entry.is_regular_file()) {
      files.push_back(entry.path().string());
    }
  }
  return files;
}

// GoogleTest builds a new fixture object for each test, so each one starts with its own `tmp_`,
// and short folder names such as "c" can be reused without clashing.
class CarrierCommands : public ::testing::Test {
 protected:
  // Puts the extra arguments after the fixed ones and hands back the outcome unchecked, so that
  // tests can also use it for an init that must fail.
  Outcome Init(const std::string& dir, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"init", dir, "--message", "first page"};
    args.insert(args.end(), more.begin(), more.end());
    return Velt(args, Pass());
  }
  TempDir tmp_;
};

TEST_F(CarrierCommands, InitMakesAnOwnerOnlyCarrierAndPrintsItsFacts) {
  // Neither "deep" nor "new" exists yet, so init has to create the parents too. The mode check on
  // "deep" below covers a folder made along the way.
  std::string dir = tmp_ / "deep/new/ledger";
  Outcome r = Init(dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 4u) << r.out;
  EXPECT_EQ(lines[0], "carrier    " + dir);
  // `regex_match` must match the whole line, so a longer value, an upper-case digit or trailing
  // text fails.
  EXPECT_TRUE(std::regex_match(lines[1], std::regex("anchor     [0-9a-f]{64}")));
  EXPECT_TRUE(std::regex_match(lines[2], std::regex("root key   [0-9a-f]{64}")));
  EXPECT_EQ(lines[3], "branch     main");
  EXPECT_EQ(Mode(tmp_ / "deep"), 0700);
  EXPECT_EQ(Mode(dir), 0700);
  EXPECT_EQ(Mode(dir + "/velt.json"), 0600);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no fixed order; sorting makes the comparison with the literal list
  // stable.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".velt", "velt.json"}));
  // Below .velt nothing names the anchor, neither a file name nor content.
  std::string anchor = Field(r.out, "anchor     ");
  for (const auto& entry : fs::recursive_directory_iterator(dir + "/.velt")) {
    // File names are searched for just the first eight digits, the short form that log prints,
    // which is stricter than looking for all 64. Contents are searched for the full anchor.
    EXPECT_EQ(entry.path().string().find(anchor.substr(0, 8)), std::string::npos);
    EXPECT_EQ(Mode(entry.path().string()), entry.is_directory() ? 0700 : 0600);
    if (entry.is_regular_file()) {
      EXPECT_EQ(Slurp(entry.path().string()).find(anchor), std::string::npos);
    }
  }
}

TEST_F(CarrierCommands, InitTwiceFailsAndChangesNothing) {
  std::string dir = tmp_ / "c";
  ASSERT_EQ(Init(dir).status, 0);
  std::string before = Slurp(dir + "/velt.json");
  Outcome again = Init(dir);
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(again.err, "error: carrier: already initialized\n");
  EXPECT_EQ(Slurp(dir + "/velt.json"), before);
  // A fresh carrier holds one object, its genesis. A second one here would mean the refused init
  // had still written an event.
  EXPECT_EQ(ObjectFiles(dir).size(), 1u);
}

TEST_F(CarrierCommands, InitRefusesWhatItCannotDo) {
  // Each row is a full command line, the options to run it with and the exact error text. The text
  // also serves as the trace label, so a failure tells which row broke.
  struct Case {
    std::vector<std::string> args;
    Options options;
    std::string err;
  } cases[] = {
      {{"init", tmp_ / "a"},
       Pass(),
       "error: --message is required: the first page is not left blank\n"},
      {{"init", tmp_ / "b", "--message", std::string(4097, 'x')},
       Pass(),
       "error: event: bad shape: payload over limit (4097)\n"},
      {{"init", tmp_ / "c", "--message", "m"},
       Options{},
       "error: a passphrase is needed and there is no terminal to ask on; set "
       "VELT_PASSPHRASE_FILE\n"},
      {{"init", tmp_ / "d", "--message", "m", "--passphrase-file", tmp_ / "empty"},
       Options{},
       "error: carrier: empty passphrase is not allowed\n"},
  };
  // The table holds only the path, so the file may be written now, as long as it is before the
  // loop. Its single line feed must not count as a passphrase.
  WriteFile(tmp_ / "empty", "\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    Outcome r = Velt(c.args, c.options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_FALSE(fs::exists(tmp_ / "a"));
  EXPECT_FALSE(fs::exists(tmp_ / "c"));
}

TEST_F(CarrierCommands, LogAndVerifyOfANewLedger) {
  std::string dir = tmp_ / "c";
  Outcome made = Init(dir);
  ASSERT_EQ(made.status, 0);
  std::string anchor = Field(made.out, "anchor     ");
  std::string root = Field(made.out, "root key   ");

  Outcome log = Velt({"log", dir}, Pass());
  EXPECT_EQ(log.status, 0) << log.err;
  // The id of the genesis event is the anchor itself, so the anchor printed by init predicts the
  // log line: eight digits by default, all 64 with `--long`.
  EXPECT_EQ(log.out, anchor.substr(0, 8) + "  velt                     velt.genesis first page\n");
  Outcome log_long = Velt({"log", dir, "--long"}, Pass());
  EXPECT_EQ(log_long.out, anchor + "  velt                     velt.genesis first page\n");
  Outcome json = Velt({"log", dir, "--json", "--long"}, Pass());
  // The payload is "first page" in Base64: ten bytes make four groups of four characters, the last
  // padded with "==". The author is the root key that init printed.
  EXPECT_EQ(json.out, "{\"address\":\"velt\",\"author\":\"" + root + "\",\"id\":\"" + anchor +
                          "\",\"payload\":\"Zmlyc3QgcGFnZQ==\",\"verb\":\"velt.genesis\"}\n");

  Outcome verify = Velt({"verify", dir}, Pass());
  EXPECT_EQ(verify.status, 0) << verify.err;
  EXPECT_EQ(verify.out, "anchor    " + anchor + "\nroot      " + root +
                            "\nevents    1 accepted, 0 rejected, 0 pending\nheads     " +
                            anchor.substr(0, 8) +
                            " \nok        every event on this carrier verifies\n");
}

TEST_F(CarrierCommands, WrongPassphraseAndTamperedDescriptorsDoNotOpen) {
  std::string dir = tmp_ / "c";
  ASSERT_EQ(Init(dir).status, 0);
  // Both causes share one message, so the output does not tell a wrong passphrase from a changed
  // descriptor.
  const std::string wrong = "error: carrier: wrong passphrase or tampered descriptor\n";
  Outcome r = Velt({"verify", dir}, WithPassphrase("incorrect horse"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, wrong);

  std::string original = Slurp(dir + "/velt.json");
  // Changes one character of a value in a fresh copy of the descriptor. The value starts after the
  // quoted key, a colon, a space and a quote, which is the key length plus 5: for "anchor" that is
  // 11, and offset 5 then hits its sixth digit. The key must be present in exactly this spacing.
  auto damaged = [&](const std::string& key, size_t offset) {
    std::string text = original;
    size_t at = text.find("\"" + key + "\": \"") + key.size() + 5 + offset;
    char& c = text[at];
    // The new character always differs from the old one but stays a plain hex digit or letter, so
    // the JSON still parses and the refusal comes from the changed value.
    c = key == "anchor" ? (c == '0' ? '1' : '0') : (c == 'A' ? 'B' : 'A');
    return text;
  };
  std::string upper = original;
  size_t hex = upper.find("\"anchor\": \"") + 11;
  // Finds the first letter among the anchor's digits, since digits 0 to 9 have no upper case. The
  // raised letter stands for the same hex value, yet the descriptor must still be refused: the
  // spelling counts, not just the number.
  while (!std::isalpha(static_cast<unsigned char>(upper[hex]))) {
    ++hex;
  }
  upper[hex] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[hex])));
  for (const std::string& text : {damaged("anchor", 5), damaged("sealed", 20), upper}) {
    WriteFile(dir + "/velt.json", text);
    Outcome t = Velt({"verify", dir}, Pass());
    EXPECT_EQ(t.status, 1);
    EXPECT_EQ(t.err, wrong);
  }
  // Putting the original bytes back makes verify pass again, which shows that the edits alone
  // caused the failures above.
  WriteFile(dir + "/velt.json", original);
  EXPECT_EQ(Velt({"verify", dir}, Pass()).status, 0);

  Outcome nothing = Velt({"log", tmp_ / "nowhere"}, Pass());
  EXPECT_EQ(nothing.err, "error: carrier: not a Velt carrier\n");
}

TEST_F(CarrierCommands, ColdInitKeepsTheRootKeyOnlyInItsFile) {
  std::string dir = tmp_ / "c";
  std::string key = tmp_ / "root.key";
  Outcome r = Init(dir, {"--cold", key});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines = Lines(r.out);
  // Four lines as in a plain init, then the device key, the cold root path, a blank line and two
  // lines of advice.
  ASSERT_EQ(lines.size(), 9u) << r.out;
  EXPECT_TRUE(
      std::regex_match(lines[4], std::regex("device key [0-9a-f]{64}  \\(use --key device\\)")));
  EXPECT_EQ(lines[5], "cold root  " + key);
  EXPECT_EQ(lines[6], "");
  EXPECT_EQ(lines[7], "The root key is NOT in this carrier. Move that file to separate");
  EXPECT_EQ(lines[8], "media. You need it only to grant or revoke: --root-key FILE.");
  EXPECT_EQ(Mode(key), 0600);
  std::string root = Field(r.out, "root key   ");
  // Ties the file to this carrier: the public key stored in it must be the root key that init
  // printed.
  EXPECT_NE(Slurp(key).find("\"public\": \"" + root + "\""), std::string::npos);

  Outcome verify = Velt({"verify", dir}, Pass());
  EXPECT_EQ(verify.status, 0) << verify.err;
  EXPECT_NE(verify.out.find("events    2 accepted, 0 rejected, 0 pending\n"), std::string::npos);
  Outcome log = Velt({"log", dir, "--long"}, Pass());
  std::vector<std::string> events = Lines(log.out);
  ASSERT_EQ(events.size(), 2u);
  std::string grant = events[1].substr(0, 64);
  // The preview shows 24 hex digits, or 12 of the 38 bytes: six bytes that come before the key,
  // then the first six of the device key, hence `substr(0, 12)`.
  EXPECT_EQ(events[1].substr(64), "  velt                     velt.grant   <38 bytes> 0001000000" +
                                      std::string("20") +
                                      Field(r.out, "device key ").substr(0, 12) + "...");
  // Searching for both lines as one string also proves that the grant is the only head and the
  // only grant, as another id would break the match.
  EXPECT_NE(verify.out.find("heads     " + grant.substr(0, 8) + " \ngrants    " +
                            grant.substr(0, 8) + " \n"),
            std::string::npos)
      << verify.out;
}

TEST_F(CarrierCommands, ColdInitNeverOverwritesAKeyFileAndLeavesNoOrphanKey) {
  std::string key = tmp_ / "root.key";
  WriteFile(key, "mine");
  Outcome r = Init(tmp_ / "c", {"--cold", key});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: " + key + " already exists; refusing to overwrite a key file\n");
  EXPECT_EQ(Slurp(key), "mine");
  // The existing key file must stop init before the carrier folder is made, not only before the
  // key is written.
  EXPECT_FALSE(fs::exists(tmp_ / "c"));

  // A carrier that cannot be made leaves no root key behind in a file.
  ASSERT_EQ(Init(tmp_ / "d").status, 0);
  std::string second = tmp_ / "second.key";
  Outcome again = Init(tmp_ / "d", {"--cold", second});
  EXPECT_EQ(again.err, "error: carrier: already initialized\n");
  EXPECT_FALSE(fs::exists(second));
}

// A missing genesis stops every command; any other missing object is one
// not here yet (another device's, still on its way): reading works on what
// is here, verify says what it waits for, and nothing is written past it.
TEST_F(CarrierCommands, AMissingObjectIsToldMissingAndOnlyAMissingGenesisStopsReading) {
  std::string dir = tmp_ / "c";
  ASSERT_EQ(Init(dir, {"--cold", tmp_ / "root.key"}).status, 0);
  std::string grant = Lines(Velt({"log", dir}, Pass()).out).at(1).substr(0, 8);
  std::vector<std::string> objects = ObjectFiles(dir);
  ASSERT_EQ(objects.size(), 2u);
  int genesis_missing = 0;
  int grant_missing = 0;
  // The order of the two files is unknown, so the error text decides which one was removed, and
  // the counters at the end prove that each case came up exactly once.
  for (const std::string& object : objects) {
    std::string kept = Slurp(object);
    fs::remove(object);
    // Cuts the carrier folder and its slash, because the error names the object by its path inside
    // the carrier.
    std::string store_name = object.substr(dir.size() + 1);
    Outcome r = Velt({"verify", dir}, Pass());
    EXPECT_EQ(r.status, 1);
    if (r.err.starts_with("error: genesis unreadable: ")) {
      ++genesis_missing;
      EXPECT_EQ(r.err, "error: genesis unreadable: carrier: not found: " + store_name + "\n");
    } else {
      ++grant_missing;
      // This machine held it (the log above read it): it is missing, not
      // on its way.
      EXPECT_EQ(r.err,
                "error: missing 1 event: held here once, gone since (a file removed or damaged); "
                "take them back from a copy with velt recover DIR --from COPY, or go on without "
                "them with velt recover DIR --go-on\n");
      Outcome log = Velt({"log", dir}, Pass());
      EXPECT_EQ(log.status, 0) << log.err;
      // Only the genesis line is left; log still succeeds although verify fails.
      EXPECT_EQ(Lines(log.out).size(), 1u);
      // Compares the folder before and after, so a refused write that left anything behind would
      // show.
      auto before = Snapshot(dir);
      Outcome write =
          Velt({"write", dir, "--address", "a", "--message", "m", "--key", "device"}, Pass());
      EXPECT_EQ(write.status, 1);
      EXPECT_EQ(Snapshot(dir), before);
    }
    // Restores the object before the next round, so that only one is ever missing at a time.
    WriteFile(object, kept);
  }
  EXPECT_EQ(genesis_missing, 1);
  EXPECT_EQ(grant_missing, 1);
}

TEST_F(CarrierCommands, WhatKilledWritersLeftIsClearedByTheNextWriteAndOnlyThat) {
  std::string dir = tmp_ / "c";
  ASSERT_EQ(Init(dir).status, 0);
  // Taken from a real object's path, so the test need not know how objects are laid out in
  // folders.
  std::string object_dir = fs::path(ObjectFiles(dir).at(0)).parent_path().string();
  // One leftover at each level where it is to be cleared: the carrier folder, `.velt`, its refs
  // and an object folder. They share the `.velt-tmp-` prefix, which the two files written below
  // lack.
  std::vector<std::string> leftovers = {dir + "/.velt-tmp-0123456789abcdef",
                                        dir + "/.velt/.velt-tmp-1", dir + "/.velt/refs/.velt-tmp-2",
                                        object_dir + "/.velt-tmp-3"};
  for (const std::string& path : leftovers) {
    WriteFile(path, "half of something");
  }
  WriteFile(dir + "/seat.json", "{}");
  WriteFile(dir + "/notes.txt", "mine");
  // Reading takes no lock and clears nothing.
  ASSERT_EQ(Velt({"verify", dir}, Pass()).status, 0);
  for (const std::string& path : leftovers) {
    EXPECT_TRUE(fs::exists(path)) << path;
  }
  Outcome w = Velt({"write", dir, "--address", "notes", "--message", "after"}, Pass());
  ASSERT_EQ(w.status, 0) << w.err;
  for (const std::string& path : leftovers) {
    EXPECT_FALSE(fs::exists(path)) << path;
  }
  // Files without the prefix must survive with their content intact, even though they lie in the
  // same folder as a leftover that was cleared.
  EXPECT_EQ(Slurp(dir + "/seat.json"), "{}");
  EXPECT_EQ(Slurp(dir + "/notes.txt"), "mine");
  EXPECT_EQ(Velt({"verify", dir}, Pass()).status, 0);
}

}  // namespace
}  // namespace velt::e2e
