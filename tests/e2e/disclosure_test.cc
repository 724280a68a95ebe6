// share, unshare, covenants, announce and the bond commands on real
// carriers.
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

// Runs the velt executable on ledgers built in a temporary folder and checks exit status, printed
// text and files on disk. Make creates a carrier and returns it with its anchor, Run places the
// carrier's folder among the arguments, and Ok adds the demand for status 0 and hands back
// standard output. Identifiers cut out of one command's text are fed to the next, so the tests
// depend on the printed layout. The refusal tests take a Snapshot before the failing runs and
// compare it afterwards.
Options Pass() { return WithPassphrase("correct horse"); }

// Reads in binary so that line ends arrive unchanged. A file that cannot be opened reads as an
// empty string, which is why callers assert the status of the command that wrote it before
// comparing contents.
std::string Slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// gtest builds a new fixture for each test, so carriers named "a" or "c" in different tests do not
// meet: each test has its own tmp_.
class Disclosure : public ::testing::Test {
 protected:
  // A carrier and its anchor.
  std::pair<std::string, std::string> Make(const std::string& name) {
    std::string dir = tmp_ / name;
    // The checks here are EXPECT and not ASSERT, because ASSERT returns without a value and this
    // method has to return a pair.
    Outcome r = Velt({"init", dir, "--message", "first page"}, Pass());
    EXPECT_EQ(r.status, 0) << r.err;
    std::smatch m;
    // The match points into r.out, so r must live until m[1] has been copied into the returned
    // pair. Without a match m[1] is an empty string and the failure is already reported.
    EXPECT_TRUE(std::regex_search(r.out, m, std::regex("anchor     ([0-9a-f]{64})")));
    return {dir, m[1]};
  }
  Outcome Run(const std::string& dir, std::vector<std::string> args) {
    // The folder goes after the command word, and after the second word for bond: {"share",
    // "--to", k} becomes {"share", dir, "--to", k}, and {"bond", "leaf", ...} becomes {"bond",
    // "leaf", dir, ...}. The list must not be empty, and a bond list needs at least two words.
    args.insert(args.begin() + (args[0] == "bond" ? 2 : 1), dir);
    return Velt(args, Pass());
  }
  std::string Ok(const std::string& dir, std::vector<std::string> args) {
    Outcome r = Run(dir, std::move(args));
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
  // The full identifier of the newest event on main.
  std::string Head(const std::string& dir) { return Ok(dir, {"branch", "--long"}).substr(17, 64); }
  TempDir tmp_;
  // 16 chosen digits plus 48 times 'c' make the 64 a key needs. The 16 are the part that share and
  // covenants print.
  const std::string key_ = "3a8b2ca76788e8e9" + std::string(48, 'c');
};

TEST_F(Disclosure, ShareListsAndUnshareEndsCovenantsFromHereOn) {
  auto [dir, anchor] = Make("c");
  std::string whole = Ok(dir, {"share", "--to", key_});
  EXPECT_TRUE(
      std::regex_match(whole, std::regex("shared with 3a8b2ca76788e8e9\\.\\.\\.  scope \"\"  "
                                         "covenant ([0-9a-f]{8})\nthis permits a transfer; it "
                                         "does not start one\n")))
      << whole;
  // Another key with the same first 16 digits, in upper case. share echoes the digits as typed,
  // while the covenants listing below shows them in lower case.
  std::string upper = "3A8B2CA76788E8E9" + std::string(48, 'D');
  std::string sealed = Ok(dir, {"share", "--to", upper, "--scope", "home", "--seal-to", key_});
  EXPECT_TRUE(sealed.starts_with("shared with 3A8B2CA76788E8E9...  scope \"home\"  covenant "))
      << sealed;
  std::string room_id = Head(dir);
  std::string room = Ok(dir, {"share", "--to", key_, "--room", room_id});
  EXPECT_TRUE(room.starts_with("shared with 3a8b2ca76788e8e9...  room " + room_id.substr(0, 8) +
                               " \xe2\x80\x94 that one event, and nothing else  covenant "))
      << room;
  // "covenant " is 9 characters long, so +9 lands on the 8 digits that share prints for the new
  // covenant. They are the start of its event's identifier, which is how the full one is found in
  // the log below.
  std::string first = whole.substr(whole.find("covenant ") + 9, 8);
  std::string second = sealed.substr(sealed.find("covenant ") + 9, 8);
  std::string third = room.substr(room.find("covenant ") + 9, 8);
  // The listing keeps the order in which the covenants were made. The exact comparison also shows
  // that "sealed" appears only on the one made with --seal-to.
  EXPECT_EQ(Ok(dir, {"covenants"}), first + "  -> 3a8b2ca76788e8e9  scope (whole ledger)\n" +
                                        second + "  -> 3a8b2ca76788e8e9  scope home  sealed\n" +
                                        third + "  -> 3a8b2ca76788e8e9  room " +
                                        room_id.substr(0, 8) + " (that one event)\n");

  std::string first_full = Ok(dir, {"log", "--long"});
  // The line feed in the search ties the 8 digits to the start of a line, and +1 steps over it to
  // the full 64-digit identifier.
  first_full = first_full.substr(first_full.find("\n" + first) + 1, 64);
  std::string withdrew = Ok(dir, {"unshare", "--target", first_full});
  EXPECT_TRUE(std::regex_match(withdrew, std::regex("withdrew " + first +
                                                    "  \\(from here on, not in the past\\)  "
                                                    "event [0-9a-f]{8}\n")))
      << withdrew;
  EXPECT_EQ(Ok(dir, {"covenants"}).find(first), std::string::npos);
  // Seen from the event that made the first covenant, that covenant still stands, and the two
  // later ones and the withdrawal have not happened yet. Unsharing adds an event and leaves the
  // past view as it was.
  EXPECT_EQ(Ok(dir, {"covenants", "--at", first_full}),
            first + "  -> 3a8b2ca76788e8e9  scope (whole ledger)\n");
  // Well formed as an identifier but absent from the ledger, so the lookup is what fails, not the
  // parsing.
  Outcome unknown = Run(dir, {"covenants", "--at", std::string(64, 'e')});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err, "error: there is no such event in this ledger\n");
}

TEST_F(Disclosure, ShareRefusesKeysAndReachesItCannotRecord) {
  auto [dir, anchor] = Make("c");
  // A real event, so that the case giving both --room and --scope is refused for the combination
  // and not for an unknown room.
  std::string head = Head(dir);
  auto before = Snapshot(dir);
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"share", "--to", "abc"}, "--to must be a 64-character hex Ed25519 public key"},
      {{"share", "--to", key_, "--seal-to", "zz"},
       "--seal-to must be a 64-character hex X25519 key"},
      {{"share", "--to", key_, "--room", "123"}, "--room: id: "},
      {{"share", "--to", key_, "--room", std::string(64, '0')},
       "covenant: bad payload: a room that names no event"},
      {{"share", "--to", key_, "--room", head, "--scope", "home"},
       "covenant: bad payload: a covenant names a scope or one room, never both"},
      {{"share", "--to", key_, "--room", std::string(64, '0'), "--scope", "home"},
       "covenant: bad payload: a room that names no event"},
      {{"share", "--to", key_, "--scope", "a//b"}, "event: "},
      {{"unshare", "--target", ""}, "id: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    Outcome r = Run(dir, c.args);
    EXPECT_EQ(r.status, 1);
    // Only the start of the message is compared. Entries such as "id: " and "event: " fix which
    // check refused and leave its detail open.
    EXPECT_TRUE(r.err.starts_with("error: " + c.err)) << r.err;
  }
  // One snapshot covers all the cases: a refusal that stored anything, even an event on no branch,
  // would show here.
  EXPECT_EQ(Snapshot(dir), before);
  EXPECT_EQ(Ok(dir, {"covenants"}), "no live covenants; nothing may be disclosed\n");
}

TEST_F(Disclosure, AnnouncePrintsHexOnStandardOutputAndDescriptionsOnStandardError) {
  auto [dir, anchor] = Make("c");
  // With the genesis from Make, these two writes bring the ledger to three events on two branches,
  // main and side.
  Ok(dir, {"write", "--address", "home/kitchen", "--message", ""});
  Ok(dir, {"write", "--address", "work", "--message", "", "--branch", "side"});
  Outcome r = Run(dir, {"announce"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::stringstream out(r.out);
  std::vector<std::string> lines;
  for (std::string line; std::getline(out, line);) {
    lines.push_back(line);
    // Two hex digits make a byte: "560101" is 3 bytes and 16 digits of the anchor are 8, so this
    // fixes the first 11 of the 19 header bytes.
    EXPECT_TRUE(line.starts_with("560101" + anchor.substr(0, 16))) << line;
  }
  // One line for each branch. The readable descriptions go to standard error, so standard output
  // can be piped as pure hex.
  EXPECT_EQ(lines.size(), 2u);
  EXPECT_NE(r.err.find("bytes  ledger=" + anchor.substr(0, 16) + " head="), std::string::npos);
  // Both lines say 3, though the last write went to side only: the count is of the whole ledger,
  // not of one branch.
  EXPECT_NE(r.err.find(" count=3 address=\"home/kitchen\"\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" count=3 address=\"work\"\n"), std::string::npos) << r.err;
  // 19 header bytes, 4 of count, 2 and the address's of address.
  EXPECT_NE(r.err.find("  37 bytes  ledger="), std::string::npos) << r.err;
  // 19 + 4 + 2 + 4 for "work" is 29, and "home/kitchen" with its 12 letters gives the 37 above.
  EXPECT_NE(r.err.find("  29 bytes  ledger="), std::string::npos) << r.err;
}

TEST_F(Disclosure, TwoFoundersMakeTheSameLeafAndEachAcceptsItAlone) {
  auto [a, anchor_a] = Make("a");
  auto [b, anchor_b] = Make("b");
  std::string leaf_a = tmp_ / "leaf-a";
  std::string leaf_b = tmp_ / "leaf-b";
  // The space around the anchor and the empty entries after the commas must be dropped. The byte
  // comparison with the other founder's leaf would fail if they left a trace.
  Outcome made = Run(a, {"bond", "leaf", "--with", " " + anchor_b + " ,,", "--doing", "the garden",
                         "--out", leaf_a});
  ASSERT_EQ(made.status, 0) << made.err;
  Outcome other =
      Run(b, {"bond", "leaf", "--with", anchor_a, "--doing", "the garden", "--out", leaf_b});
  ASSERT_EQ(other.status, 0) << other.err;
  // Each founder names only the other, and their own anchor is added by the command. Equal bytes
  // therefore need an order of anchors that does not depend on who runs it.
  EXPECT_EQ(Slurp(leaf_a), Slurp(leaf_b));
  EXPECT_EQ(made.out, Slurp(leaf_a));
  // The comparison stops after the first 75 characters because later lines differ by design: each
  // side marks its own anchor as "this ledger" and prints its own file path.
  EXPECT_EQ(made.err.substr(0, 75), other.err.substr(0, 75));  // "leaf name   <same name>"
  EXPECT_NE(made.err.find("  " + anchor_a + "  \xe2\x86\x90 this ledger\n"), std::string::npos);
  EXPECT_NE(made.err.find("  velt bond accept DIR --leaf " + leaf_a +
                          " --place \xc2\xab\xe2\x80\xa6\xc2\xbb\n"),
            std::string::npos);

  // Again with the same leaf: nothing is rewritten; another leaf is refused.
  struct stat before;
  ASSERT_EQ(stat(leaf_a.c_str(), &before), 0);
  EXPECT_EQ(
      Run(a, {"bond", "leaf", "--with", anchor_b, "--doing", "the garden", "--out", leaf_a}).status,
      0);
  struct stat after;
  ASSERT_EQ(stat(leaf_a.c_str(), &after), 0);
  // A file written anew and renamed into place would have another inode number, so equal numbers
  // show that the existing file was kept.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(
      Run(a, {"bond", "leaf", "--with", anchor_b, "--doing", "the orchard", "--out", leaf_a}).err,
      "error: " + leaf_a + " is a different leaf; I will not write over it\n");
  // What stands there and cannot be read as a file is never written over.
  fs::create_directory(tmp_ / "folder");
  EXPECT_EQ(
      Run(a, {"bond", "leaf", "--with", anchor_b, "--doing", "x", "--out", tmp_ / "folder"}).err,
      "error: " + (tmp_ / "folder") + " is not a regular file\n");

  // Before anyone accepts, the command can speak only for the ledger it was given. The other
  // founder's state is reported as not readable, not as a refusal.
  std::string standing = Ok(a, {"bond", "standing", "--leaf", leaf_a});
  EXPECT_NE(standing.find("  " + anchor_a + "  this ledger \xc2\xb7 has not accepted yet\n"),
            std::string::npos)
      << standing;
  EXPECT_NE(standing.find("  " + anchor_b + "  another ledger \xc2\xb7 not readable from here\n"),
            std::string::npos);
  // A leaf saved with a carriage return still reads.
  WriteFile(tmp_ / "crlf", Slurp(leaf_a).substr(0, Slurp(leaf_a).size() - 1) + "\r\n");
  // Accepts from the copy with the changed line end, while the last check asks for the standing
  // with leaf_a. That it finds the acceptance shows both files count as the same leaf.
  Outcome accepted = Run(a, {"bond", "accept", "--leaf", tmp_ / "crlf", "--place", "weeding"});
  ASSERT_EQ(accepted.status, 0) << accepted.err;
  EXPECT_TRUE(
      std::regex_match(accepted.out, std::regex("accepted  [0-9a-f]{8}\nleaf      [0-9a-f]{64}\n"
                                                "place     weeding\n")));
  EXPECT_EQ(accepted.err,
            "\nThis is in your ledger and was written in nobody else's; there is no\n"
            "ledger of the bond either. Ledgers are never made one.\n");
  EXPECT_NE(
      Ok(a, {"bond", "standing", "--leaf", leaf_a})
          .find("  " + anchor_a + "  this ledger \xc2\xb7 accepted, with the place \"weeding\"\n"),
      std::string::npos);
}

TEST_F(Disclosure, BondCommandsRefuseBeforeAnythingIsWritten) {
  auto [a, anchor_a] = Make("a");
  auto [b, anchor_b] = Make("b");
  // A third ledger that the leaf below does not name, needed for the case where a stranger tries
  // to accept it.
  auto [c, anchor_c] = Make("c");
  std::string leaf = tmp_ / "leaf";
  ASSERT_EQ(Run(a, {"bond", "leaf", "--with", anchor_b, "--doing", "x", "--out", leaf}).status, 0);
  auto before = Snapshot(a);
  // Each case brings its own dir because one of them runs from c. The blank --place and --doing
  // values show that spaces alone count as nothing given.
  struct Case {
    std::string dir;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {a,
       {"bond", "accept", "--leaf", leaf, "--place", "  "},
       "--place is required: accepting a leaf without saying your own place commits to nothing: "
       "bond: accepting a leaf means accepting a place in it"},
      {c,
       {"bond", "accept", "--leaf", leaf, "--place", "p"},
       "this leaf does not name this ledger's anchor; accepting it is somebody else's act: bond: "
       "that leaf does not name this anchor: " +
           anchor_c.substr(0, 8)},
      {a,
       {"bond", "accept", "--place", "p"},
       "--leaf is required: the file holding the leaf's bytes"},
      {a,
       {"bond", "leaf", "--with", anchor_a, "--doing", "x", "--out", tmp_ / "l2"},
       "bond: each person brings their own anchor"},
      {a,
       {"bond", "leaf", "--with", "nope", "--doing", "x", "--out", tmp_ / "l2"},
       "\xc2\xab--with\xc2\xbb: id: "},
      {a,
       {"bond", "leaf", "--with", anchor_b, "--doing", " ", "--out", tmp_ / "l2"},
       "--doing is required: the leaf says what is being taken on"},
      {a,
       {"bond", "leaf", "--with", anchor_b, "--doing", "x"},
       "--out is required: the leaf's bytes have to survive to reach anyone else"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.err);
    Outcome r = Run(k.dir, k.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("error: " + k.err)) << r.err;
  }
  EXPECT_EQ(Snapshot(a), before);
  // Several refused cases point --out at this path, so its absence shows they stopped before
  // creating the file.
  EXPECT_FALSE(fs::exists(tmp_ / "l2"));
  // Calls Velt directly because Run would insert the folder at position 2, past the end of a list
  // holding only "bond".
  EXPECT_EQ(Velt({"bond"}, Pass()).err, "error: say which: leaf, accept or standing\n");
  EXPECT_EQ(Velt({"bond", "tie", a}, Pass()).err,
            "error: I do not know \"tie\"; leaf, accept or standing\n");
}

}  // namespace
}  // namespace velt::e2e
