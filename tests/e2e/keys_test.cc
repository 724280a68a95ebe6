// keys and show on real carriers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "run.h"

namespace velt::e2e {
namespace {

namespace fs = std::filesystem;

// Compares, mostly to the letter, what keys and show print on a new carrier, with standard output
// and standard error held apart. Each test begins with Make, which creates the carrier and records
// its folder and public root key; Keys_ then runs the keys command on that folder. Listing the
// keyring again is the usual way of seeing what an export, a drop or a new reading key changed.
// Files the commands wrote are read back and compared with what was printed.
Options Pass() { return WithPassphrase("correct horse"); }

// A missing file reads as an empty string, so a comparison of two files means something only once
// the commands that made them have succeeded.
std::string Slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

class Keys : public ::testing::Test {
 protected:
  // The extra flags go after the fixed ones, which is how a test asks for a cold carrier. A failed
  // ASSERT here leaves only this function, not the test that called it.
  void Make(std::vector<std::string> more = {}) {
    dir_ = tmp_ / "c";
    std::vector<std::string> args = {"init", dir_, "--message", "m"};
    args.insert(args.end(), more.begin(), more.end());
    Outcome r = Velt(args, Pass());
    ASSERT_EQ(r.status, 0) << r.err;
    // The pattern spans the whole output, so replacing the match by its group leaves just the 64
    // digits. A dot does not match a newline, hence the alternation. If the line is missing the
    // output stays as it is, and later comparisons with the key fail.
    root_public_ =
        std::regex_replace(r.out, std::regex("(?:.|\n)*root key   ([0-9a-f]{64})(?:.|\n)*"), "$1");
  }
  // The underscore is needed because a member named like its class would be a constructor. With no
  // flags the command lists the keyring.
  Outcome Keys_(std::vector<std::string> flags) {
    std::vector<std::string> args = {"keys", dir_};
    args.insert(args.end(), flags.begin(), flags.end());
    return Velt(args, Pass());
  }
  // What an export says on standard error about the key it wrote.
  std::string ExportRemarks() const {
    // The text names the carrier's folder, so it is right only after Make.
    return "\nThat file holds the PRIVATE key. It signs.\n"
           "Anyone holding it can write in this ledger as you, and there is no\n"
           "way to take that back except revoking what it was granted.\n"
           "To give somebody your key so they can share with you, they want\n"
           "the public one:  velt keys " +
           dir_ + " --public\n";
  }
  TempDir tmp_;
  std::string dir_;
  std::string root_public_;
};

TEST_F(Keys, ListsExportsAndDropsEntries) {
  Make();
  EXPECT_EQ(Keys_({}).out, "root\n");
  ASSERT_EQ(Velt({"grant", dir_, "--to", "alice"}, Pass()).status, 0);
  // One grant adds two entries, the new key and the authority it acts under; the listing is sorted
  // by full name.
  EXPECT_EQ(Keys_({}).out, "authority:alice\nkey:alice\nroot\n");

  std::string file = tmp_ / "alice.key";
  Outcome exported = Keys_({"--export", "alice", "--out", file});
  EXPECT_EQ(exported.status, 0) << exported.err;
  EXPECT_EQ(exported.out, "exported \"alice\" to " + file + "\n");
  EXPECT_EQ(exported.err, ExportRemarks());
  EXPECT_NE(Slurp(file).find("\"velt_key\": 1"), std::string::npos);
  EXPECT_EQ(Keys_({"--export", "alice", "--out", file}).err,
            "error: " + file + " already exists; refusing to overwrite a key file\n");
  EXPECT_EQ(Keys_({"--export", "alice"}).err, "error: --out is required with --export\n");
  EXPECT_EQ(Keys_({"--export", "bob", "--out", tmp_ / "b"}).err,
            "error: no keyring entry \"bob\"\n");

  Outcome dropped = Keys_({"--drop", "alice"});
  EXPECT_EQ(dropped.out,
            "dropped \"alice\" from the carrier keyring\n"
            "the ledger is untouched: this removed a key, not an event\n");
  // A grantee's key goes with the grant recorded for it.
  EXPECT_EQ(Keys_({}).out, "root\n");
  // Dropping what is already gone is an error, not a silent success.
  EXPECT_EQ(Keys_({"--drop", "alice"}).err, "error: no keyring entry \"alice\"\n");
  // The first action wins: --public prints and drops nothing.
  Outcome pub = Keys_({"--public", "--drop", "root"});
  EXPECT_EQ(pub.out, "signing   " + root_public_ + "\n");
  EXPECT_EQ(Keys_({}).out, "root\n");
}

TEST_F(Keys, EntriesAreNamedAsListedOrByTheirShortName) {
  Make();
  ASSERT_EQ(Velt({"grant", dir_, "--to", "alice"}, Pass()).status, 0);
  ASSERT_EQ(Velt({"grant", dir_, "--to", "bob"}, Pass()).status, 0);
  Outcome exported = Keys_({"--export", "key:alice", "--out", tmp_ / "a.key"});
  EXPECT_EQ(exported.status, 0) << exported.err;
  // The message repeats the name as it was typed, prefix included.
  EXPECT_EQ(exported.out, "exported \"key:alice\" to " + (tmp_ / "a.key") + "\n");
  EXPECT_EQ(Keys_({"--export", "authority:alice", "--out", tmp_ / "b.key"}).err,
            "error: keyring entry \"authority:alice\" is not a private key\n");
  // Exactly as listed, an authority goes alone; a key goes with its authority.
  EXPECT_EQ(Keys_({"--drop", "authority:alice"}).status, 0);
  // Of the five entries only authority:alice has gone. Dropping key:bob next takes authority:bob
  // along, which leaves key:alice and root.
  EXPECT_EQ(Keys_({}).out, "authority:bob\nkey:alice\nkey:bob\nroot\n");
  EXPECT_EQ(Keys_({"--drop", "key:bob"}).status, 0);
  EXPECT_EQ(Keys_({}).out, "key:alice\nroot\n");
  // The short name still works when only one of its two entries is left, and the message is the
  // same as for both.
  EXPECT_EQ(Keys_({"--drop", "alice"}).out,
            "dropped \"alice\" from the carrier keyring\n"
            "the ledger is untouched: this removed a key, not an event\n");
  EXPECT_EQ(Keys_({}).out, "root\n");
}

TEST_F(Keys, ReadingKeyIsMadeOnceAndIsNoPrivateSigningKey) {
  Make();
  Outcome first = Keys_({"--reading"});
  ASSERT_EQ(first.status, 0) << first.err;
  // Standard output holds the public half and a newline, nothing more, so it can be piped on; the
  // explanation goes to standard error.
  EXPECT_TRUE(std::regex_match(first.out, std::regex("[0-9a-f]{64}\n")));
  EXPECT_EQ(first.err,
            "made this carrier's reading key. Its public half:\n"
            "\nGive that to whoever will seal something to you. It is not a secret.\n"
            "The private half stays in this carrier and is not recoverable if lost.\n");
  // Kept to show that asking a second time prints the same key and leaves velt.json unchanged to
  // the byte.
  std::string descriptor = Slurp(dir_ + "/velt.json");
  Outcome second = Keys_({"--reading"});
  EXPECT_EQ(second.out, first.out);
  EXPECT_EQ(second.err, "");
  EXPECT_EQ(Slurp(dir_ + "/velt.json"), descriptor);
  EXPECT_EQ(Keys_({}).out, "reading\nroot\n");
  Outcome pub = Keys_({"--public"});
  // first.out already ends in a newline and so completes the last line.
  EXPECT_EQ(pub.out, "signing   " + root_public_ + "\nreading   " + first.out);
  EXPECT_EQ(pub.err, "\nBoth are public. Give them to whoever is sharing with you.\n");

  EXPECT_EQ(Keys_({"--export", "reading", "--out", tmp_ / "r"}).err,
            "error: keyring entry \"reading\" is not a private key\n");
  // The refusal must come before the output file is created.
  EXPECT_FALSE(fs::exists(tmp_ / "r"));
  EXPECT_EQ(Keys_({"--drop", "reading"}).status, 0);
  EXPECT_EQ(Keys_({}).out, "root\n");
}

TEST_F(Keys, ColdCarrierListsItsDeviceKeyAndHasNoPublicKeysHere) {
  Make({"--cold", tmp_ / "root.key"});
  EXPECT_EQ(Keys_({}).out, "authority:device\nkey:device\n");
  // The public signing key is read from the root key, which a cold carrier does not hold.
  EXPECT_EQ(Keys_({"--public"}).err, "error: this carrier has no root key\n");
  Outcome no_reading = Keys_({"--drop", "root"});
  EXPECT_EQ(no_reading.err, "error: no keyring entry \"root\"\n");
}

TEST_F(Keys, ShowNeedsNoPassphraseAndNamesTheFootprint) {
  Make();
  // Run without the passphrase options on purpose: the descriptor is printed just as it lies on
  // disk.
  Outcome shown = Velt({"show", dir_});
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(shown.out, Slurp(dir_ + "/velt.json") + "\nVelt's footprint on this carrier:\n  " +
                           dir_ + "/velt.json\n  " + dir_ +
                           "/.velt\nRemoving exactly those removes Velt completely.\n");
  // The carrier is one level down, in "c", so this shows that show looks only in the folder it is
  // given.
  Outcome none = Velt({"show", tmp_.path()});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "error: carrier: not found: velt.json\n");
  Outcome help = Velt({"show", "-h"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("velt show DIR [flags]\n\n"));
}

TEST_F(Keys, ExportToADashWritesTheKeyFileToStandardOutputAndNoFile) {
  Make();
  std::string file = tmp_ / "root.key";
  // This ordinary export is the reference that the bytes on standard output are compared with.
  ASSERT_EQ(Keys_({"--export", "root", "--out", file}).status, 0);
  Options o = Pass();
  // The working folder is set so that a file wrongly created as "-" would land where the test
  // looks for it.
  o.cwd = tmp_.path();
  Outcome r = Velt({"keys", dir_, "--export", "root", "--out", "-"}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  // Standard output is the key file byte for byte; the remarks stay on
  // standard error.
  EXPECT_EQ(r.out, Slurp(file));
  EXPECT_EQ(r.err, "exported \"root\" to standard output\n" + ExportRemarks());
  EXPECT_FALSE(fs::exists(tmp_ / "-"));
  // A file that is named "./-" is still a file.
  r = Velt({"keys", dir_, "--export", "root", "--out", "./-"}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Slurp(tmp_ / "-"), Slurp(file));
}

}  // namespace
}  // namespace velt::e2e
