// Bringing in and carrying out through the built binary: files and folders
// into the library, a whole copy carried out and reunited after both sides
// wrote, content put out as files, and bundles.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "base/io.h"
#include "ops/staged.h"
#include "run.h"
#include "store/fs.h"

namespace velt::e2e {
namespace {

namespace fs = std::filesystem;

const char kPass[] = "carried words";

class BringCarry : public ::testing::Test {
 protected:
  void SetUp() override {
    Outcome r = Say("open a new ledger named home\n");
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // Sentences piped into `velt VAULT -library LIB`, run in the test's
  // folder.
  Outcome Say(const std::string& lines) {
    Options o = WithPassphrase(kPass, lines);
    o.cwd = tmp_.path();
    return Velt({vault_, "-library", tmp_ / "lib"}, o);
  }
  Outcome Plumb(std::vector<std::string> args) { return Velt(args, WithPassphrase(kPass)); }
  std::string Home() { return vault_ + "/ledgers/home"; }
  // The lines of `velt log`, one per accepted event.
  size_t Events(const std::string& dir) {
    Outcome r = Plumb({"log", dir});
    EXPECT_EQ(r.status, 0) << r.err;
    return static_cast<size_t>(std::count(r.out.begin(), r.out.end(), '\n'));
  }
  std::string Branches(const std::string& dir) {
    Outcome r = Plumb({"branch", dir});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
  // The surface left running, its sentences typed one at a time.
  std::unique_ptr<Running> Start() {
    Options o = WithPassphrase(kPass);
    o.cwd = tmp_.path();
    o.typed = true;
    return std::make_unique<Running>(std::vector<std::string>{vault_, "-library", tmp_ / "lib"}, o);
  }
  // A copy carried out, written on there through a key granted there, and
  // seated as a berth, while the ledger wrote on at home: a reunite leaves
  // two heads. Gives the berth's folder.
  std::string SeatBerth() {
    std::string copy = tmp_ / "copy";
    std::string berth = vault_ + "/Mount/berth";
    Outcome r = Say("write at notes: before\nwrite\ncarry the ledger to copy\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Plumb({"keys", Home(), "--export", "root", "--out", tmp_ / "root.key"}).status, 0);
    EXPECT_EQ(Plumb({"grant", copy, "--to", "away", "--root-key", tmp_ / "root.key"}).status, 0);
    EXPECT_EQ(
        Plumb({"write", copy, "--key", "away", "--address", "notes", "--message", "away"}).status,
        0);
    fs::create_directories(vault_ + "/Mount");
    fs::rename(copy, berth);
    EXPECT_EQ(Say("write at notes: at home\nwrite\n").status, 0);
    return berth;
  }

  TempDir tmp_;
  std::string vault_ = tmp_ / "vault";
};

TEST_F(BringCarry, FilesAndFoldersAreBroughtCheckedAndReadBack) {
  WriteFile(tmp_ / "notes.MD", "# plans\n");
  fs::create_directories(tmp_ / "src/sub");
  WriteFile(tmp_ / "src/a.txt", "alpha");
  WriteFile(tmp_ / "src/sub/b", "beta");
  Outcome r =
      Say("bring notes.MD to docs\nbring notes.MD to docs/again\nbring src to tree\n"
          "read docs\nread tree\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::regex_search(
      r.out, std::regex("^(brought it, checked it, wrote it\\. [0-9a-f]{64}\n){3}"
                        "— docs \\([0-9a-f]{8}\\): # plans\n  \\(checked\\)\n"
                        "— docs/again \\([0-9a-f]{8}\\): # plans\n  \\(checked\\)\n"
                        "2 events at docs\\.\n"
                        "— tree \\([0-9a-f]{8}\\): a tree of 2 files; checked\n"
                        "1 event at tree\\.\n")))
      << r.out;
  Outcome log = Plumb({"log", Home(), "--json"});
  EXPECT_NE(log.out.find("content.put"), std::string::npos);
  // One blob for the file brought twice, one per file of the folder, one
  // for the tree: owner-only files in owner-only folders.
  size_t blobs = 0;
  for (const auto& entry : fs::recursive_directory_iterator(tmp_ / "lib")) {
    struct stat st;
    ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, entry.is_directory() ? 0700u : 0600u) << entry.path();
    blobs += entry.is_regular_file();
  }
  EXPECT_EQ(blobs, 4u);
  size_t md = 0;
  for (const auto& entry : fs::recursive_directory_iterator(tmp_ / "lib")) {
    md += entry.path().extension() == ".md";
  }
  EXPECT_EQ(md, 1u);  // brought as "text/markdown"
  // A blob altered in the library is never taken for the file brought again.
  for (const auto& entry : fs::recursive_directory_iterator(tmp_ / "lib")) {
    if (entry.path().extension() == ".md") {
      WriteFile(entry.path().string(), "# PLANS\n");
    }
  }
  r = Say("bring notes.MD to docs\n");
  EXPECT_TRUE(
      r.out.starts_with("brought it but did not write it — I wrote it and read it back "
                        "and it did not match: "))
      << r.out;
  EXPECT_NE(r.out.find(". The source is untouched.\n"), std::string::npos) << r.out;
}

TEST_F(BringCarry, WhatCannotBeBroughtRecordsNothingAndLeavesTheSourceAlone) {
  fs::create_directories(tmp_ / "empty");
  fs::create_directories(tmp_ / "linked/inner");
  WriteFile(tmp_ / "linked/inner/real", "real");
  fs::create_symlink("/etc/passwd", tmp_ / "linked/inner/zlink");
  fs::create_directories(tmp_ / "fifo");
  WriteFile(tmp_ / "fifo/a", "a");
  ASSERT_EQ(::mkfifo((tmp_ / "fifo/pipe").c_str(), 0600), 0);
  fs::create_symlink(tmp_ / "linked", tmp_ / "alias");
  std::map<std::string, std::string> before = Snapshot(tmp_.path());
  size_t events = Events(Home());

  Outcome r =
      Say("bring nowhere to x\nbring alias to x\nbring empty to x\nbring linked to x\n"
          "bring fifo to x\nbring fifo/pipe to x\n");
  ASSERT_EQ(r.status, 0) << r.err;
  const char* reasons[] = {
      "there is no such thing",
      "it is a symbolic link, and it would make the tree's identity a lie",
      "the folder is empty; there is nothing to bring",
      "a symbolic link at inner/zlink; a tree must mean one thing",
      "a special file at pipe; a tree takes only files",
      "it is neither a file nor a folder",
  };
  std::string want;
  for (const char* reason : reasons) {
    want +=
        std::string("brought it but did not write it — ") + reason + ". The source is untouched.\n";
  }
  EXPECT_EQ(r.out.substr(0, want.size()), want);
  EXPECT_EQ(Events(Home()), events);
  std::map<std::string, std::string> after = Snapshot(tmp_.path());
  for (const auto& [path, what] : before) {
    if (!path.starts_with("lib")) {
      EXPECT_EQ(after[path], what) << path;
    }
  }
  // The folder's regular file went to the library before the link stopped
  // the walk; no tree was stored and no event names it.
  EXPECT_EQ(Say("read x\n").out.substr(0, 22), "there is nothing at x.");
}

TEST_F(BringCarry, ACopyCarriedOutAndBroughtBackIsReconciledOnBothSides) {
  std::string copy = tmp_ / "copy";
  Outcome r =
      Say("write at notes: before\nwrite\ncarry the ledger to copy\n"
          "carry the ledger to copy\n");
  ASSERT_EQ(r.status, 1) << r.err;  // the second carry is refused
  EXPECT_NE(r.out.find("carried; a whole copy at " + copy +
                       ". The keys did not go — writing there needs a new entrusting.\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.err.find("(went: 2 events, the branches and the berth's declaration; did not go: "
                       "any key)\n"),
            std::string::npos);
  EXPECT_NE(r.err.find("no — there is something at " + copy + "; I will not write over it\n"),
            std::string::npos)
      << r.err;
  Outcome keys = Plumb({"keys", copy});
  EXPECT_EQ(keys.out.find("root"), std::string::npos) << keys.out;
  Outcome seat = Plumb({"verify", copy});
  EXPECT_EQ(seat.status, 0) << seat.err;
  std::ifstream in(copy + "/seat.json");
  std::string decl((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(std::regex_match(decl, std::regex("\\{\n \"anchor\": \"[0-9a-f]{64}\",\n \"kind\": "
                                                "\"berth\",\n \"ruling\": \"carry the ledger to "
                                                "copy\"\n\\}\n")))
      << decl;

  // Both sides write: the copy through a key granted there by the root key.
  ASSERT_EQ(Plumb({"keys", Home(), "--export", "root", "--out", tmp_ / "root.key"}).status, 0);
  ASSERT_EQ(Plumb({"grant", copy, "--to", "away", "--root-key", tmp_ / "root.key"}).status, 0);
  ASSERT_EQ(
      Plumb({"write", copy, "--key", "away", "--address", "notes", "--message", "away"}).status, 0);
  fs::create_directories(vault_ + "/Mount/a-mirror");
  WriteFile(vault_ + "/Mount/a-mirror/seat.json", R"({"kind":"mirror"})");
  fs::create_directories(vault_ + "/Mount/b-stray");
  fs::rename(copy, vault_ + "/Mount/c-berth");

  // A write between the reunite and the merge would be left on no branch by
  // it: reconcile refuses, and the reunite is said again.
  r =
      Say("reconcile\nwrite at notes: at home\nwrite\nbring the returned ledger\n"
          "write at notes: between\nwrite\nreconcile\nbring the returned ledger\nreconcile\n"
          "reconcile\nsee the ledger\nbring the returned ledger\n");
  ASSERT_EQ(r.status, 1) << r.err;  // the reconciles that could not be were refused
  EXPECT_TRUE(std::regex_search(
      r.out, std::regex("written\\. [0-9a-f]{64}\n"
                        "2 events new from them, 1 from us; all accepted\\. Two open heads — say "
                        "\"reconcile\" to make them one\\.\n"
                        "at notes, 7 bytes[^\n]*\nwritten\\. [0-9a-f]{64}\n"
                        "0 events new from them, 1 from us; all accepted\\. Two open heads — say "
                        "\"reconcile\" to make them one\\.\n"
                        "they met; neither was erased and neither won\\. ([0-9a-f]{64})\n"
                        "7 events, 1 head, all verified\\.\n"
                        "0 events new from them, 0 from us; all accepted\\. 1 head\\.\n")))
      << r.out;
  EXPECT_NE(r.err.find("(seat a-mirror is a mirror; read-only, never made one with this)\n"
                       "(seat b-stray has not declared itself; I will not touch it)\n"),
            std::string::npos)
      << r.err;
  // Said before the reunite and again once its merge was made.
  std::string nothing = "no — there is nothing left to reconcile\n";
  size_t first = r.err.find(nothing);
  EXPECT_NE(first, std::string::npos);
  EXPECT_NE(r.err.find(nothing, first + 1), std::string::npos) << r.err;

  // Both carriers hold the same seven events, and every reference in either
  // names the merge: none is left at a head the merge joined.
  std::string berth = vault_ + "/Mount/c-berth";
  EXPECT_NE(r.err.find("no — the ledger moved after the returned ledger was brought; bring it "
                       "again, then reconcile\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("diverged"), std::string::npos) << r.err;
  EXPECT_EQ(Events(Home()), 7u);
  EXPECT_EQ(Events(berth), 7u);
  EXPECT_EQ(Plumb({"verify", berth}).status, 0);
  std::string merge =
      std::regex_replace(r.out, std::regex("[\\s\\S]*neither won\\. ([0-9a-f]{8})[\\s\\S]*"), "$1");
  for (const std::string& listing : {Branches(Home()), Branches(berth)}) {
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
      EXPECT_TRUE(line.ends_with(merge)) << listing;
    }
  }
}

TEST_F(BringCarry, ABerthThatCannotTakeTheMergeIsSaidSoAndGetsItWithTheNextReunite) {
  std::string berth = SeatBerth();
  std::unique_ptr<Running> run = Start();
  run->Type("bring the returned ledger\n");
  ASSERT_TRUE(run->Await("to make them one.", 60)) << run->Err();
  // The berth's references cannot be written while it reconciles: its refs
  // folder is a file for that moment.
  fs::rename(berth + "/.velt/refs", tmp_ / "refs");
  WriteFile(berth + "/.velt/refs", "");
  run->Type("reconcile\n");
  ASSERT_TRUE(run->Await("neither won", 60)) << run->Err();
  fs::remove(berth + "/.velt/refs");
  fs::rename(tmp_ / "refs", berth + "/.velt/refs");
  run->Type("bring the returned ledger\n");
  Outcome r = run->Finish(60);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::regex_search(
      r.out,
      std::regex("\n(they met; neither was erased and neither won\\. [0-9a-f]{64}) The berth "
                 "did not take the merge — the berth would not open: carrier: corrupt object: "
                 "ref \\.velt/refs\\. It is only here; bring the returned ledger again to give "
                 "it\\.\n0 events new from them, 1 from us; all accepted\\. 1 head\\.\n")))
      << r.out;
  EXPECT_EQ(r.err.find("no —"), std::string::npos) << r.err;
  // The next reunite gave the berth the merge.
  EXPECT_EQ(Events(Home()), 6u);
  EXPECT_EQ(Events(berth), 6u);
  EXPECT_EQ(Plumb({"verify", berth}).status, 0);
}

TEST_F(BringCarry, AReconcileThatFailsKeepsTheMergeWaitingUntilItIsRecorded) {
  std::string berth = SeatBerth();
  std::unique_ptr<Running> run = Start();
  run->Type("bring the returned ledger\n");
  ASSERT_TRUE(run->Await("to make them one.", 60)) << run->Err();
  // The ledger's own references cannot be read for one reconcile.
  fs::rename(Home() + "/.velt/refs", tmp_ / "refs");
  WriteFile(Home() + "/.velt/refs", "");
  run->Type("reconcile\n");
  ASSERT_TRUE(run->Await("no — ", 60)) << run->Err();
  fs::remove(Home() + "/.velt/refs");
  fs::rename(tmp_ / "refs", Home() + "/.velt/refs");
  run->Type("reconcile\nreconcile\n");
  Outcome r = run->Finish(60);
  ASSERT_EQ(r.status, 1) << r.err;  // the first reconcile was refused
  EXPECT_TRUE(std::regex_search(r.out, std::regex("\nthey met; neither was erased and neither "
                                                  "won\\. [0-9a-f]{64}\n")))
      << r.out;
  // One refusal for the failed reconcile, then the merge, then nothing
  // left: the merge waited through the failure.
  EXPECT_TRUE(std::regex_search(r.err, std::regex("no — carrier: corrupt object: ref "
                                                  "\\.velt/refs\n[^—]*no — there is nothing "
                                                  "left to reconcile\n[^—]*$")))
      << r.err;
  EXPECT_EQ(Events(Home()), 6u);
  EXPECT_EQ(Events(berth), 6u);
  EXPECT_EQ(Plumb({"verify", Home()}).status, 0);
}

TEST_F(BringCarry, CarryingIntoACarrierAmongTheLedgersOrThroughALinkIsRefusedAndWritesNothing) {
  ASSERT_EQ(Say("write at notes: one\nwrite\n").status, 0);
  std::string other = tmp_ / "other";
  ASSERT_EQ(Plumb({"init", other, "--message", "another"}).status, 0);
  fs::create_directories(tmp_ / "plain");
  fs::create_symlink(tmp_ / "plain", tmp_ / "link");
  fs::create_symlink(tmp_ / "nowhere", tmp_ / "dangling");
  fs::create_symlink(Home(), tmp_ / "into");
  std::string ledgers = vault_ + "/ledgers";
  const std::string own = "is inside a carrier's own .velt folder; I will not write into a carrier";
  const std::string in_other =
      "is inside the carrier at " + other + "; I will not write into a carrier";
  const std::string in_home =
      "is inside the carrier at " + Home() + "; I will not write into a carrier";
  const std::string among =
      "is inside the vault's ledgers folder; I will not write among the ledgers";
  const std::string link = "is a symbolic link; I will not write through it";
  struct Row {
    std::string sentence, dest, why;
  } rows[] = {
      {"carry notes to", Home() + "/.velt/refs", own},
      {"carry the ledger to", Home() + "/.velt/objects/zz", own},
      {"carry notes to", tmp_ / "plain/.velt/x", own},
      {"carry notes to", other + "/sub/deeper", in_other},
      {"carry the ledger to", other + "/copy", in_other},
      {"carry notes to", tmp_ / "into/sub", in_home},
      {"carry the ledger to", ledgers + "/copy", among},
      {"carry notes to", ledgers, among},
      {"carry notes to", tmp_ / "link", link},
      {"carry notes to", tmp_ / "dangling", link},
  };
  std::map<std::string, std::string> before = Snapshot(tmp_.path());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.sentence + " " + row.dest);
    Outcome r = Say(row.sentence + " " + row.dest + "\n");
    ASSERT_EQ(r.status, 1) << r.err;  // the carry was refused
    EXPECT_NE(r.err.find("no — " + row.dest + " " + row.why + "\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("carried"), std::string::npos) << r.out;
  }
  EXPECT_EQ(Snapshot(tmp_.path()), before);
  // The ledger is whole, and carrying into a plain folder goes on as before.
  Outcome r = Say("carry notes to plain/out\n");
  EXPECT_NE(r.out.find("carried; 1 writing put out as files."), std::string::npos) << r.out;
  EXPECT_EQ(Plumb({"verify", Home()}).status, 0);
  EXPECT_EQ(Plumb({"verify", other}).status, 0);
}

// Nothing velt makes goes inside a carrier, whichever way its path leads
// there: a library, a carried copy, carried files and a new carrier (by
// `velt init` or a vault's first ledger), named into a carrier or its .velt
// folder, straight or through a symbolic link, are refused before anything
// is written.
TEST_F(BringCarry, NothingIsMadeInsideACarrierEvenThroughASymbolicLink) {
  WriteFile(tmp_ / "f.txt", "f");
  const std::string other = tmp_ / "other";
  ASSERT_EQ(Plumb({"init", other, "--message", "another"}).status, 0);
  fs::create_symlink(other + "/.velt", tmp_ / "to-store");
  fs::create_symlink(other, tmp_ / "to-other");
  fs::create_symlink(vault_ + "/ledgers", tmp_ / "to-ledgers");
  const std::string store = " is inside a carrier's own .velt folder; ";
  const std::string in_other = " is inside the carrier at " + other + "; ";
  const std::string no_library = "the library does not sit inside a carrier";
  const std::string never = "a new carrier is never made inside another";
  enum How { kLibrary, kCarryNotes, kCarryLedger, kInit, kVault };
  struct Row {
    How how;
    std::string path, said;
  } rows[] = {
      {kLibrary, tmp_ / "to-store/lib", "no — " + no_library},
      {kLibrary, tmp_ / "to-other/lib", "no — " + no_library},
      {kLibrary, tmp_ / "to-ledgers/lib", "no — the library does not sit inside the ledgers"},
      {kCarryNotes, tmp_ / "to-store/out", store + "I will not write into a carrier"},
      {kCarryLedger, tmp_ / "to-other/deep/out", in_other + "I will not write into a carrier"},
      {kInit, other + "/.velt/new", store + "a new carrier is never made there"},
      {kInit, other + "/sub/new", in_other + never},
      {kInit, tmp_ / "to-store/new", store + "a new carrier is never made there"},
      {kInit, tmp_ / "to-other/new", in_other + never},
      {kVault, tmp_ / "to-other/v", in_other + never},
  };
  std::map<std::string, std::string> before = Snapshot(tmp_.path());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    Outcome r;
    std::string want = row.said;
    Options o = WithPassphrase(kPass);
    switch (row.how) {
      case kLibrary:
        r = Velt({vault_, "-library", row.path, "-c", "bring " + tmp_ / "f.txt" + " to notes/f"},
                 o);
        break;
      case kCarryNotes:
      case kCarryLedger:
        r = Say((row.how == kCarryNotes ? "carry notes to " : "carry the ledger to ") + row.path +
                "\n");
        want = "no — " + row.path + want;
        break;
      case kInit:
        r = Plumb({"init", row.path, "--message", "inside"});
        want = "error: " + row.path + want;
        break;
      case kVault:
        r = Velt({row.path, "-c", "open a new ledger named x"}, o);
        want = "no — " + row.path + "/ledgers/x" + want;
        break;
    }
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find(want + "\n"), std::string::npos) << r.err;
  }
  EXPECT_EQ(Snapshot(tmp_.path()), before);
}

TEST_F(BringCarry, ACopyThatFailsPartWayIsTakenAwayAndStandsInNoLaterCarrysWay) {
  // A note whose stored object is larger than the files the copying process
  // may write.
  ASSERT_EQ(Say("write at notes: " + std::string(3000, 'x') + "\nwrite\n").status, 0);
  Options o = WithPassphrase(kPass, "carry the ledger to deep/er/copy\n");
  o.cwd = tmp_.path();
  o.file_size_limit = 2048;
  Outcome r = Velt({vault_, "-library", tmp_ / "lib"}, o);
  ASSERT_EQ(r.status, 1) << r.err;  // the copy failed part way
  EXPECT_NE(r.err.find("file too large"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("carried"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(tmp_ / "deep")) << "the half-made copy and its folders stay";

  r = Say("carry the ledger to deep/er/copy\n");
  EXPECT_NE(r.out.find("carried; a whole copy at " + tmp_ / "deep/er/copy"), std::string::npos)
      << r.err;
  EXPECT_EQ(Plumb({"verify", tmp_ / "deep/er/copy"}).status, 0);
}

// The names in a folder; none when it is missing.
std::set<std::string> NamesIn(const std::string& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

bool AnyStaged(const std::set<std::string>& names) {
  return std::any_of(names.begin(), names.end(),
                     [](const std::string& name) { return name.starts_with(ops::kStagedPrefix); });
}

// A carry ended part-way by the signals that ask a process to end leaves
// nothing: no copy, no half copy, no temporary, no file put out, no folder
// made. Killed outright, it leaves only its temporary beside the place,
// which is no seat, and the next carry there clears it. Each carry said
// again makes one whole copy.
TEST_F(BringCarry, ACarryEndedPartWayLeavesNothingAndTheNextOneMakesItWhole) {
  std::string notes;
  for (int i = 0; i < 400; ++i) {
    notes += "write at notes: note " + std::to_string(i) + "\nwrite\n";
  }
  ASSERT_EQ(Say(notes).status, 0);
  const std::string mount = vault_ + "/Mount";
  const std::string away = tmp_ / "away";
  fs::create_directories(mount);
  fs::create_directories(away + "/kept");
  WriteFile(away + "/kept/mine.txt", "mine");
  struct Row {
    std::string sentence, dest;
    int signal;
  } rows[] = {
      {"carry the ledger to", mount + "/berth", SIGTERM},
      {"carry the ledger to", mount + "/berth", SIGHUP},
      {"carry the ledger to", mount + "/berth", SIGINT},
      {"carry the ledger to", mount + "/berth", SIGKILL},
      {"carry notes to", away + "/deep/notes", SIGTERM},  // a new folder and one above it
      {"carry notes to", away + "/kept", SIGHUP},         // a folder already there
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.sentence + " " + row.dest + ", " + strsignal(row.signal));
    const std::string parent = fs::path(row.dest).parent_path().string();
    // Where carries put things; the ledger's own folder is written on by
    // every opening (its checkpoint) and is left out.
    auto places = [&] { return std::make_pair(Snapshot(mount), Snapshot(away)); };
    const auto before = places();
    const std::set<std::string> names_before = NamesIn(row.dest);
    // Takes away a carry that finished before the signal came.
    auto undo = [&] {
      for (const std::string& name : NamesIn(row.dest)) {
        if (!names_before.contains(name)) {
          fs::remove_all(row.dest + "/" + name);
        }
      }
      if (names_before.empty()) {
        fs::remove_all(row.dest);
      }
      fs::remove_all(away + "/deep");
    };
    bool caught = false;
    for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
      Options o = WithPassphrase(kPass);
      o.cwd = tmp_.path();
      Running run({vault_, "-library", tmp_ / "lib", "-c", row.sentence + " " + row.dest}, o);
      // The signal goes once the carry is making its copy or putting files.
      bool carrying = false;
      auto start = std::chrono::steady_clock::now();
      while (!carrying && std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
        carrying = AnyStaged(NamesIn(parent)) ||
                   (!names_before.empty() && NamesIn(row.dest) != names_before);
        if (!carrying && names_before.empty() && fs::exists(row.dest)) {
          break;  // done before it was seen
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      Outcome r = run.Stop(row.signal, 30);
      if (r.status == 0) {
        undo();  // it was quicker: again
        continue;
      }
      ASSERT_TRUE(carrying) << r.err;
      EXPECT_EQ(r.signal, row.signal) << r.err;
      caught = true;
    }
    ASSERT_TRUE(caught) << "no carry was seen part-way";
    if (row.signal != SIGKILL) {
      EXPECT_TRUE(places() == before);
    } else {
      // Only the temporary is left, and it is no seat.
      std::set<std::string> left = NamesIn(mount);
      ASSERT_EQ(left.size(), 1u);
      EXPECT_TRUE(AnyStaged(left)) << *left.begin();
      Outcome seen = Say("see the ledgers\n");
      EXPECT_EQ(seen.out.find("seat"), std::string::npos) << seen.out;
    }
    Outcome r = Say(row.sentence + " " + row.dest + "\n");
    ASSERT_EQ(r.status, 0) << r.err;
    if (row.sentence == "carry the ledger to") {
      EXPECT_NE(r.out.find("carried; a whole copy at " + row.dest), std::string::npos) << r.out;
      EXPECT_EQ(NamesIn(parent), std::set<std::string>{"berth"});
      Outcome verify = Plumb({"verify", row.dest});
      EXPECT_EQ(verify.status, 0) << verify.err;
      EXPECT_EQ(Events(row.dest), 401u);
      fs::remove_all(row.dest);
    } else {
      EXPECT_NE(r.out.find("carried; 400 writings put out as files."), std::string::npos) << r.out;
      EXPECT_EQ(NamesIn(row.dest).size(), names_before.size() + 400);
      EXPECT_FALSE(AnyStaged(NamesIn(parent)));
    }
  }
}

// Ending is held off only once the carry has the ledger's lock: one waiting
// for another writer ends at once when asked, leaving nothing.
TEST_F(BringCarry, ACarryWaitingForAnotherWriterEndsAtOnceWhenAsked) {
  const std::string mount = vault_ + "/Mount";
  fs::create_directories(mount);
  store::FS ledger(Home());
  base::Result<base::Fd> held = ledger.Lock(".velt");  // another writer, at work
  ASSERT_TRUE(held.ok()) << held.error().Message();
  Options o = WithPassphrase(kPass);
  o.cwd = tmp_.path();
  Running run({vault_, "-library", tmp_ / "lib", "-c", "carry the ledger to " + mount + "/berth"},
              o);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  Outcome r = run.Stop(SIGINT, 10);
  EXPECT_FALSE(r.timed_out) << "the carry did not end while it waited";
  EXPECT_EQ(r.signal, SIGINT) << r.err;
  EXPECT_TRUE(NamesIn(mount).empty());
}

TEST_F(BringCarry, ASeatThatIsTheLedgerItselfIsRefusedNotWaitedOn) {
  Outcome made = Say("carry the ledger to copy\n");
  ASSERT_EQ(made.status, 0) << made.err;
  fs::copy_file(tmp_ / "copy/seat.json", Home() + "/seat.json");
  Options o = WithPassphrase(kPass, "bring the returned ledger\n");
  o.timeout_seconds = 30;
  // The seats folder named as the ledgers folder itself.
  Outcome r = Velt({vault_, "-library", tmp_ / "lib", "-mount", vault_ + "/ledgers"}, o);
  EXPECT_FALSE(r.timed_out);
  EXPECT_NE(r.err.find("no — seat home is this ledger's own folder, not a copy of it\n"),
            std::string::npos)
      << r.err;
}

TEST_F(BringCarry, ContentAndNotesArePutOutAsFilesNeverOverOthers) {
  fs::create_directories(tmp_ / "src/sub");
  WriteFile(tmp_ / "src/a.txt", "alpha");
  WriteFile(tmp_ / "src/sub/b", "beta");
  WriteFile(tmp_ / "plan.md", "plan");
  Outcome r = Say(
      "write at notes: one\nwrite\nwrite at notes/deep: two\nwrite\nwrite at notesx: not\nwrite\n"
      "bring src to notes/tree\nbring plan.md to notes/plan\nbring plan.md to notes/plan2\n"
      "carry notes to out\ncarry notes to out\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("carried; 6 writings put out as files. Nothing in the ledger moved.\n"
                       "carried; 6 writings put out as files. Nothing in the ledger moved.\n"),
            std::string::npos)
      << r.out;
  std::set<std::string> names;
  size_t notes = 0, plans = 0;
  for (const auto& entry : fs::recursive_directory_iterator(tmp_ / "out")) {
    std::string name = fs::relative(entry.path(), tmp_ / "out").string();
    notes += std::regex_match(name, std::regex("[0-9a-f]{16}\\.txt"));
    plans += std::regex_match(name, std::regex("[0-9a-f]{16}\\.md"));
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 6u);
  EXPECT_EQ(notes, 2u);
  EXPECT_EQ(plans, 1u);  // the plan brought twice is one file
  for (const char* name : {"a.txt", "sub", "sub/b"}) {
    EXPECT_TRUE(names.contains(name)) << name;
  }

  // Other bytes in the way are refused and left as they are; a blob gone
  // from the library is reported and left behind.
  WriteFile(tmp_ / "out/a.txt", "changed");
  r = Say("carry notes/tree to out\n");
  EXPECT_NE(r.err.find("no — there is something else at " + tmp_ / "out/a.txt" +
                       "; I will not write over it\n"),
            std::string::npos)
      << r.err;
  for (const auto& entry : fs::recursive_directory_iterator(tmp_ / "lib")) {
    if (entry.path().extension() == ".md") {
      fs::remove(entry.path());
      break;
    }
  }
  // An error naming a path the person gave shows it escaped.
  r = Say("carry notes to /proc/\x1b[2Jx/out\n");
  EXPECT_NE(r.err.find("/proc/\\x1b[2Jx"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos);

  r = Say("carry notes/plan to out2\n");
  EXPECT_TRUE(std::regex_search(r.err, std::regex("\\([0-9a-f]{8} is not in the library; left "
                                                  "behind\\)\n")))
      << r.err;
  EXPECT_NE(r.out.find("carried; 0 writings put out as files."), std::string::npos) << r.out;
}

TEST_F(BringCarry, ABundleIsCarriedOnceForAReaderWithAnOpening) {
  Outcome r = Say("carry the bundle for reader\n");
  EXPECT_NE(r.err.find("no — \"reader\" is neither a key at hand nor a well-formed public key"),
            std::string::npos)
      << r.err;
  r =
      Say("entrust writing at elsewhere to reader\ncarry the bundle for reader\n"
          "write at notes: shared\nwrite\nentrust reading notes to reader\n"
          "carry the bundle for reader\ncarry the bundle for reader\n");
  ASSERT_EQ(r.status, 1) << r.err;  // the first bundle was refused
  EXPECT_NE(r.err.find("no — nothing is opened to them to read; first \"entrust reading <place> "
                       "to <who>\"\n"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(std::regex_search(
      r.out,
      std::regex("bundled to carry: 1 event, under the same grant whose reading you "
                 "entrusted to them\\. ancestors that were never entrusted \\(\\d+ events?\\) "
                 "did not go\\.\n")))
      << r.out;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.err, m, std::regex("\\(bundled at (velt-bundle-[^)]+)\\)\n")))
      << r.err;
  EXPECT_TRUE(fs::is_regular_file(tmp_ / m[1].str()));
  EXPECT_NE(
      r.err.find("no — the bundle " + m[1].str() + " already exists; I will not write over it"),
      std::string::npos)
      << r.err;
}

}  // namespace
}  // namespace velt::e2e
