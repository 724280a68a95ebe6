// write, grant, revoke, merge and branch on real carriers, judged by the
// ledger of the built binary.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "run.h"

namespace velt::e2e {
namespace {

namespace fs = std::filesystem;

// Drives the built binary against a fresh carrier for each test and compares its printed output,
// mostly word for word. The fixture first runs init, then each test chains commands on that one
// directory, with ids cut from one command's output serving as arguments or expectations for the
// next. Pass gives init and the later commands the same passphrase, along with whatever standard
// input a test supplies. Accepted event counts include the one event init leaves behind, so a test
// that stores two writes expects three.
Options Pass(std::string input = "") { return WithPassphrase("correct horse", std::move(input)); }

class Writing : public ::testing::Test {
 protected:
  // The ASSERTs matter here: when init fails or prints no anchor, googletest skips the test body
  // instead of running it on a half-made carrier.
  void SetUp() override {
    dir_ = tmp_ / "c";
    Outcome r = Velt({"init", dir_, "--message", "first page"}, Pass());
    ASSERT_EQ(r.status, 0) << r.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("anchor     ([0-9a-f]{64})")));
    anchor_ = m[1];
  }
  // Puts the carrier directory right after the command word, so {"verify"} becomes verify DIR. The
  // list must hold at least that word, since the insertion point is begin() + 1.
  Outcome Run(std::vector<std::string> args, std::string input = "") {
    args.insert(args.begin() + 1, dir_);
    return Velt(args, Pass(std::move(input)));
  }
  // Runs a command that must succeed and gives its output.
  std::string Ok(std::vector<std::string> args) {
    // EXPECT rather than ASSERT, because ASSERT returns void and cannot stand in a function giving
    // a string. A failure is recorded but the caller goes on with whatever was printed.
    Outcome r = Run(std::move(args));
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
  // The full id of the event whose line in `log --long` matches.
  std::string FullId(const std::string& short_id) {
    std::stringstream ss(Ok({"log", "--long"}));
    // The id opens each line it looks for, so the first line starting with the short id wins and
    // its first 64 characters are the full id. No match gives an empty string.
    for (std::string line; std::getline(ss, line);) {
      if (line.starts_with(short_id)) {
        return line.substr(0, 64);
      }
    }
    return "";
  }
  // Ignores the exit status, so callers judge by the text alone.
  std::string Verify() { return Run({"verify"}).out; }

  TempDir tmp_;
  std::string dir_;
  std::string anchor_;
};

TEST_F(Writing, WriteRecordsOnABranchAndPrintsTheEvent) {
  std::string out = Ok({"write", "--address", "home/kitchen", "--message", "kettle"});
  EXPECT_TRUE(std::regex_match(out, std::regex("[0-9a-f]{8}  home/kitchen  note\n"))) << out;
  std::string side =
      Ok({"write", "--address", "work", "--message", "", "--verb", "todo", "--branch", "side"});
  EXPECT_TRUE(std::regex_match(side, std::regex("[0-9a-f]{8}  work  todo\n")));
  // The new branch starts at the genesis: two heads now.
  std::string verify = Verify();
  // Three is the genesis plus the two writes.
  EXPECT_NE(verify.find("events    3 accepted, 0 rejected, 0 pending"), std::string::npos);
  std::string branches = Ok({"branch"});
  EXPECT_NE(branches.find("main             " + out.substr(0, 8) + "\n"), std::string::npos);
  EXPECT_NE(branches.find("side             " + side.substr(0, 8) + "\n"), std::string::npos);
  std::string log = Ok({"log"});
  // The log asked for without a branch still lists the event on side; its empty message leaves the
  // line ending in the padding after the verb.
  EXPECT_NE(log.find(side.substr(0, 8) + "  work                     todo         \n"),
            std::string::npos)
      << log;
}

TEST_F(Writing, PayloadsFromFilesAndStandardInputKeepToTheInlineLimit) {
  fs::path file = tmp_ / "big";
  WriteFile(file, std::string(5000, 'x'));
  Outcome big = Run({"write", "--address", "a", "--payload-file", file});
  EXPECT_EQ(big.err,
            "error: payload is 5000 bytes; the inline limit is 4096. Large content belongs "
            "outside the ledger, referenced by hash\n");
  Outcome stdin_big =
      Run({"write", "--address", "a", "--payload-file", "-"}, std::string(9000, 'y'));
  // Of the 9000 bytes sent, 4097 are reported: for standard input the count stops one past the
  // limit of 4096, while the file above is reported at its full 5000.
  EXPECT_NE(stdin_big.err.find("payload is 4097 bytes"), std::string::npos) << stdin_big.err;
  // Exactly 4096 bytes is still within the limit.
  Outcome fits = Run({"write", "--address", "a", "--payload-file", "-"}, std::string(4096, 'z'));
  EXPECT_EQ(fits.status, 0) << fits.err;
  Outcome both = Run({"write", "--address", "a", "--message", "m", "--payload-file", file});
  EXPECT_EQ(both.err, "error: give --message or --payload-file, not both\n");
  Outcome no_address = Run({"write", "--message", "m"});
  EXPECT_EQ(no_address.err, "error: --address is required\n");
  Outcome core = Run({"write", "--address", "velt/x", "--message", ""});
  EXPECT_EQ(core.err, "error: event: bad shape: address \"velt\" is core territory\n");
  // The genesis and the 4096-byte write; the refused commands stored nothing.
  EXPECT_NE(Verify().find("events    2 accepted"), std::string::npos);
}

TEST_F(Writing, GranteesActInsideTheirGrantUntilRevoked) {
  std::string granted = Ok({"grant", "--to", "alice", "--scope", "home", "--verbs", "note,ask"});
  std::smatch m;
  // ASSERT, since m[1] is read next. The match points into granted, which therefore has to be a
  // named string that outlives it.
  ASSERT_TRUE(
      std::regex_match(granted, m, std::regex("granted to \"alice\"  grant ([0-9a-f]{8})\n")));
  std::string grant = FullId(m[1]);
  // With no --verb the event is a note, which the grant lists, and home/x lies under the scope
  // home. The next write shows that the scope's own address counts as inside too.
  EXPECT_EQ(Run({"write", "--address", "home/x", "--message", "", "--key", "alice"}).status, 0);
  EXPECT_EQ(Run({"write", "--address", "home", "--message", "", "--verb", "ask", "--key", "alice"})
                .status,
            0);
  Outcome outside = Run({"write", "--address", "work", "--message", "", "--key", "alice"});
  EXPECT_EQ(outside.err, "error: event rejected; not stored: outside the grant's scope\n");
  Outcome verb =
      Run({"write", "--address", "home", "--message", "", "--verb", "sing", "--key", "alice"});
  EXPECT_EQ(verb.err, "error: event rejected; not stored: verb not granted\n");

  EXPECT_EQ(Ok({"revoke", "--target", grant}),
            "revoked " + grant.substr(0, 8) + " (from here on, not in the past)\n");
  // The same write that passed before the revocation, so the revocation is what makes the
  // difference.
  Outcome after = Run({"write", "--address", "home/x", "--message", "", "--key", "alice"});
  EXPECT_EQ(after.err, "error: event rejected; not stored: grant revoked\n");
  std::string verify = Verify();
  // Genesis, grant, alice's two writes and the revocation: her earlier events stay accepted after
  // the grant ends.
  EXPECT_NE(verify.find("events    5 accepted, 0 rejected, 0 pending"), std::string::npos)
      << verify;
  // With its one grant revoked, the carrier's verify output has no grants line.
  EXPECT_EQ(verify.find("grants    "), std::string::npos);
  Outcome unknown = Run({"write", "--address", "home", "--message", "", "--key", "bob"});
  EXPECT_EQ(unknown.err, "error: key \"bob\" is not in this carrier\n");
}

TEST_F(Writing, GrantChecksItsArguments) {
  EXPECT_EQ(Run({"grant"}).err, "error: --to is required\n");
  Outcome reserved = Run({"grant", "--to", "x", "--verbs", "velt.merge"});
  EXPECT_EQ(reserved.err, "error: event: bad shape: reserved verb in grant list (velt.merge)\n");
  // Verbs are split at commas and kept as they are: " b" is a verb of its own.
  Ok({"grant", "--to", "spaced", "--verbs", "a, b"});
  EXPECT_EQ(Run({"write", "--address", "home", "--message", "", "--verb", " b", "--key", "spaced"})
                .status,
            0);
  EXPECT_EQ(
      Run({"write", "--address", "home", "--message", "", "--verb", "b", "--key", "spaced"}).err,
      "error: event rejected; not stored: verb not granted\n");
  // Quotes inside a name come out escaped, so the line reads: granted to "say \"hi\""  grant, then
  // the id.
  EXPECT_TRUE(
      Ok({"grant", "--to", "say \"hi\""}).starts_with("granted to \"say \\\"hi\\\"\"  grant "));
  EXPECT_EQ(Run({"revoke", "--target", "abc"}).err,
            "error: id: \"abc\" is too short; give at least 4 hex digits\n");
  // The anchor has 64 hex digits, so it passes the length check that stopped "abc" and fails for
  // naming no grant.
  EXPECT_EQ(Run({"revoke", "--target", anchor_}).err,
            "error: event rejected; not stored: a revocation of no grant in its past\n");
}

TEST_F(Writing, MergeJoinsTwoBranchesOnlyTheDestinationMoves) {
  // No write has been made on side yet, and the answer is still that the heads are equal.
  EXPECT_EQ(Run({"merge", "--from", "side"}).err,
            "error: both branches point at the same head; nothing to merge\n");
  Ok({"write", "--address", "a", "--message", ""});
  std::string side =
      Ok({"write", "--address", "b", "--message", "", "--branch", "side"}).substr(0, 8);
  std::string merged = Ok({"merge", "--from", "side"});
  // Stops the test on a bad line, because substr(7, 8) below skips "merged " and would throw on a
  // shorter string.
  ASSERT_TRUE(std::regex_match(merged, std::regex("merged [0-9a-f]{8}\n"))) << merged;
  std::string verify = Verify();
  // A single id before the line's end means both former heads are now behind the merge.
  EXPECT_NE(verify.find("heads     " + merged.substr(7, 8) + " \n"), std::string::npos) << verify;
  EXPECT_NE(Ok({"branch"}).find("side             " + side + "\n"), std::string::npos);
  EXPECT_EQ(Run({"merge"}).err, "error: --from is required\n");
}

TEST_F(Writing, BranchesPointOnlyAtAcceptedEvents) {
  std::string first = FullId(Ok({"write", "--address", "a", "--message", ""}).substr(0, 8));
  EXPECT_EQ(Ok({"branch", "--create", "old", "--at", first}),
            "branch \"old\" at " + first.substr(0, 8) + "\n");
  EXPECT_NE(Ok({"branch", "--long"}).find("old              " + first + "\n"), std::string::npos);
  // Well formed but the id of no event here, so it gets past the hex check that "zz" fails.
  std::string unknown(64, 'a');
  EXPECT_EQ(Run({"branch", "--create", "x", "--at", unknown}).err,
            "error: a branch may only point at an accepted event\n");
  EXPECT_EQ(Run({"branch", "--create", "x", "--at", "zz"}).err,
            "error: --at: id: \"zz\" is not hex digits\n");
  // The target is a valid event, leaving the slash in the name as the one thing to refuse.
  EXPECT_EQ(Run({"branch", "--create", "a/b", "--at", first}).err,
            "error: carrier: bad branch name \"a/b\"\n");
}

TEST_F(Writing, AHelpWordIsHelpOnlyWhereAFlagMayStand) {
  auto before = Snapshot(dir_);
  // Calls Velt directly because Run would insert the directory, and two of these cases test help
  // with no directory given.
  for (std::vector<std::string> args : {std::vector<std::string>{"write", "help"},
                                        {"write", dir_, "help"},
                                        {"write", dir_, "--address", "a", "-h"},
                                        {"write", "--address", "a", "--help"}}) {
    SCOPED_TRACE(args.back());
    Outcome r = Velt(args, Pass());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("velt write DIR [flags]\n\n")) << r.out;
    EXPECT_EQ(r.err, "");
  }
  // Asking for help leaves the carrier's files as they were, even with --address given.
  EXPECT_EQ(Snapshot(dir_), before);
  // As the value of a flag it is only a value.
  std::string out = Ok({"write", "--address", "home", "--message", "help"});
  EXPECT_NE(Ok({"log"}).find(out.substr(0, 8) + "  home                     note         help\n"),
            std::string::npos);
}

TEST_F(Writing, MergeNeedsASourceBranchWithSomethingNew) {
  // Neither branch exists, yet equal heads is the answer. Once main has moved, the missing source
  // "ghost" gets an error of its own.
  EXPECT_EQ(Run({"merge", "--branch", "x", "--from", "y"}).err,
            "error: both branches point at the same head; nothing to merge\n");
  std::string first = Ok({"write", "--address", "home", "--message", ""}).substr(0, 8);
  EXPECT_EQ(Run({"merge", "--from", "ghost"}).err,
            "error: there is no branch \"ghost\" to merge from\n");
  // Both branches start from the same event and then take one write each, so side has something
  // main lacks.
  Ok({"branch", "--create", "side", "--at", FullId(first)});
  Ok({"write", "--address", "work", "--message", "", "--branch", "side"});
  Ok({"write", "--address", "home", "--message", ""});
  EXPECT_TRUE(
      std::regex_match(Ok({"merge", "--from", "side"}), std::regex("merged [0-9a-f]{8}\n")));
  // The heads differ now, so this is not the equal-heads error: main moved to the merge, which has
  // side's head in its past.
  Outcome again = Run({"merge", "--from", "side"});
  EXPECT_TRUE(std::regex_match(
      again.err, std::regex("error: \"side\" is already part of \"main\" \\([0-9a-f]{8} is in its "
                            "past\\); nothing to merge\n")))
      << again.err;
}

}  // namespace
}  // namespace velt::e2e
