// Hostile inputs: FIFOs, devices and symbolic links where velt reads, names
// that would lock the owner out, commands that fail. Each ends at once in a
// clear error and leaves the carrier exactly as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <regex>

#include "run.h"

namespace velt::e2e {
namespace {

namespace fs = std::filesystem;

// Gives the velt executable files, names and arguments it must refuse, and checks that it does so
// quickly, with a clear error and without touching the carrier. Most tests build a carrier with
// Make, damage it or choose a bad argument, take a Snapshot, run commands through ExpectRefused
// and compare the Snapshot again. The snapshot has to come after the damage, or the test's own
// change would count as the command's. Runs that use Pass have a time limit, since reading a FIFO
// or an endless device could otherwise hang the whole suite.
constexpr double kPatience = 10;  // seconds before a run counts as hung

// Most helpers are static because they need nothing from the fixture but their arguments; Make
// uses tmp_, so its carriers vanish with the test.
class Hostile : public ::testing::Test {
 protected:
  // A carrier holding its genesis and one written event.
  std::string Make(const std::string& name) {
    std::string dir = tmp_ / name;
    Outcome init = Velt({"init", dir, "--message", "first page"}, Pass());
    EXPECT_EQ(init.status, 0) << init.err;
    Outcome write = Velt({"write", dir, "--address", "home", "--message", "hi"}, Pass());
    EXPECT_EQ(write.status, 0) << write.err;
    return dir;
  }
  // input becomes the run's standard input. The time limit is set here so that a test using these
  // options cannot forget it.
  static Options Pass(std::string input = "") {
    Options o = WithPassphrase("correct horse", std::move(input));
    o.timeout_seconds = kPatience;
    return o;
  }
  // Expects a run refused at once with `want` in its error.
  static void ExpectRefused(const Outcome& r, const std::string& want) {
    EXPECT_FALSE(r.timed_out) << "hung";
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(want), std::string::npos) << r.err;
    EXPECT_TRUE(r.err.starts_with("error: ")) << r.err;
    // Stricter than the limit of kPatience: a run that ends by itself after 5 seconds has not
    // timed out but still fails here.
    EXPECT_LT(r.seconds, 3.0);
  }
  // Returns whichever file the directory walk meets first, and that order is not defined. The
  // result is a known event only while the carrier holds a single object.
  static std::string AnObject(const std::string& dir) {
    for (const auto& e : fs::recursive_directory_iterator(dir + "/.velt/objects")) {
      if (e.is_regular_file()) {
        return e.path().string();
      }
    }
    return "";
  }
  // Takes the first entry without looking for an end, so the folder must hold at least one
  // reference; Make leaves main there.
  static std::string AReference(const std::string& dir) {
    return fs::directory_iterator(dir + "/.velt/refs")->path().string();
  }
  static void Fifo(const std::string& path) {
    // mkfifo fails on a path that exists, so whatever is there goes first. Removing a missing path
    // is no error, so this works for new names too.
    fs::remove(path);
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
  }
  TempDir tmp_;
};

// An object file that is not a regular file is an unsound object: skipped
// by every reader, never a lockout, and named by verify, which fails.
TEST_F(Hostile, AnObjectThatIsNotARegularFileIsSkippedAndNamedByVerify) {
  // Does not use Make, because the genesis object has to be identified between init and the first
  // write, while it is the only one.
  std::string dir = tmp_ / "c";
  ASSERT_EQ(Velt({"init", dir, "--message", "first page"}, Pass()).status, 0);
  std::string genesis = AnObject(dir);
  ASSERT_EQ(Velt({"write", dir, "--address", "home", "--message", "hi"}, Pass()).status, 0);
  std::string object;
  for (const auto& e : fs::recursive_directory_iterator(dir + "/.velt/objects")) {
    if (e.is_regular_file() && e.path().string() != genesis) {
      object = e.path().string();
    }
  }
  ASSERT_FALSE(object.empty());
  // Damages the written event and leaves the genesis whole, so log still has something sound to
  // show.
  Fifo(object);
  Outcome log = Velt({"log", dir}, Pass());
  EXPECT_FALSE(log.timed_out);
  EXPECT_EQ(log.status, 0) << log.err;
  Outcome verify = Velt({"verify", dir}, Pass());
  EXPECT_FALSE(verify.timed_out);
  EXPECT_EQ(verify.status, 1);
  // Cuts off the folder and its slash, since verify names objects by their path inside the
  // carrier, starting at ".velt/objects".
  EXPECT_NE(verify.out.find("unsound   " + object.substr(dir.size() + 1)), std::string::npos)
      << verify.out;
  EXPECT_NE(verify.out.find("is not a regular file"), std::string::npos) << verify.out;
}

TEST_F(Hostile, CarrierFilesThatAreNotRegularFilesEndInAnError) {
  struct Case {
    std::string what;
    // Applied to a fresh carrier before the snapshot; the captureless lambdas can call Fifo and
    // AReference because those are static.
    std::function<void(const std::string&)> damage;
    std::string want;
  } cases[] = {
      {"velt.json is a FIFO", [](const std::string& d) { Fifo(d + "/velt.json"); },
       "velt.json is not a regular file"},
      {"velt.json links to /dev/zero",
       [](const std::string& d) {
         // The link cannot be created while the real file is still there.
         fs::remove(d + "/velt.json");
         fs::create_symlink("/dev/zero", d + "/velt.json");
       },
       "velt.json is a symbolic link"},
      {"a reference is a FIFO", [](const std::string& d) { Fifo(AReference(d)); },
       "is not a regular file"},
      // Under a reference's own name; under any other it is no reference
      // and is skipped (sync_test.cc).
      {"a FIFO among the references",
       [](const std::string& d) { Fifo(d + "/.velt/refs/" + std::string(32, 'c')); },
       "is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The distance from the start of the array is the row's index, giving c0, c1 and so on. A
    // carrier of its own keeps the damage of one case out of the next.
    std::string dir = Make("c" + std::to_string(&c - cases));
    c.damage(dir);
    auto before = Snapshot(dir);
    // Commands that read and commands that write are both tried, since each must notice the damage
    // before doing its work.
    for (std::vector<std::string> args : {std::vector<std::string>{"log", dir},
                                          {"verify", dir},
                                          {"write", dir, "--address", "a", "--message", ""},
                                          {"grant", dir, "--to", "bob"},
                                          {"branch", dir}}) {
      SCOPED_TRACE(args[0]);
      ExpectRefused(Velt(args, Pass()), c.want);
    }
    // show and keys are held to the refusal only when velt.json itself is damaged; for a damaged
    // reference nothing is claimed about them.
    if (c.what.starts_with("velt.json")) {
      ExpectRefused(Velt({"show", dir}, Pass()), c.want);
      ExpectRefused(Velt({"keys", dir}, Pass()), c.want);
    }
    EXPECT_EQ(Snapshot(dir), before);
  }
}

TEST_F(Hostile, CarrierFoldersReplacedByLinksAreNotFollowed) {
  for (std::string folder : {".velt", ".velt/objects", ".velt/refs"}) {
    SCOPED_TRACE(folder);
    // The lengths 5, 13 and 10 differ, so each round gets its own carrier: c5, c13 and c10.
    std::string dir = Make("c" + std::to_string(folder.size()));
    // The folder's real contents move out and a link takes their place, so a program that followed
    // it would find everything it needs and succeed.
    fs::rename(dir + "/" + folder, tmp_ / "elsewhere");
    fs::create_directory_symlink(tmp_ / "elsewhere", dir + "/" + folder);
    auto before = Snapshot(dir);
    // Following the link would write here and not under dir, so the target needs a snapshot of its
    // own.
    auto outside = Snapshot(tmp_ / "elsewhere");
    ExpectRefused(Velt({"log", dir}, Pass()), "symbolic link");
    ExpectRefused(Velt({"write", dir, "--address", "a", "--message", ""}, Pass()), "symbolic link");
    EXPECT_EQ(Snapshot(dir), before);
    EXPECT_EQ(Snapshot(tmp_ / "elsewhere"), outside);
    // The next round renames its folder to this same path, which fails while a filled folder
    // stands there.
    fs::remove_all(tmp_ / "elsewhere");
  }
}

TEST_F(Hostile, FilesNamedByTheUserMustBeRegularFiles) {
  std::string dir = Make("c");
  std::string fifo = tmp_ / "fifo";
  Fifo(fifo);
  auto before = Snapshot(dir);
  // Two ways to hang a reader: a FIFO with no writer blocks on opening, and /dev/zero never ends.
  for (const std::string& path : {fifo, std::string("/dev/zero")}) {
    SCOPED_TRACE(path);
    std::string want = path + " is not a regular file";
    ExpectRefused(Velt({"write", dir, "--address", "a", "--payload-file", path}, Pass()), want);
    ExpectRefused(Velt({"log", dir, "--passphrase-file", path}, Pass()), want);
    Options from_variable = Pass();
    // Assigning env replaces the variables Pass() may have set, so the passphrase file is the one
    // this run is told about.
    from_variable.env = {{"VELT_PASSPHRASE_FILE", path}};
    ExpectRefused(Velt({"log", dir}, from_variable), want);
    ExpectRefused(Velt({"grant", dir, "--to", "bob", "--root-key", path}, Pass()), want);
  }
  // Standard input is read only so far.
  ExpectRefused(Velt({"log", dir, "--passphrase-file", "-"}, Pass(std::string(70000, 'x'))),
                "standard input holds more than 65536 bytes");
  // The input would do as a passphrase by itself, so the refusal comes from the two flags wanting
  // the same stream.
  ExpectRefused(
      Velt({"write", dir, "--address", "a", "--passphrase-file", "-", "--payload-file", "-"},
           Pass("correct horse\n")),
      "--passphrase-file - and --payload-file - would both read standard input");
  EXPECT_EQ(Snapshot(dir), before);
}

TEST_F(Hostile, NamesThatWouldLockTheOwnerOutAreRefusedBeforeAnythingIsWritten) {
  std::string dir = Make("c");
  auto before = Snapshot(dir);
  ExpectRefused(Velt({"grant", dir, "--to", std::string(30000, 'x')}, Pass()),
                "carrier: the keyring is full: velt.json would be");
  std::string long_branch(1400, '<');
  ExpectRefused(
      Velt({"write", dir, "--address", "a", "--message", "", "--branch", long_branch}, Pass()),
      "carrier: bad branch name of 1400 bytes");
  // A real event for --at, so the branch name is the only thing left to refuse. log --long starts
  // with the oldest event, and its first 64 characters are that identifier.
  std::string genesis = Velt({"log", dir, "--long"}, Pass()).out.substr(0, 64);
  ExpectRefused(Velt({"branch", dir, "--create", long_branch, "--at", genesis}, Pass()),
                "carrier: bad branch name of 1400 bytes");
  // The bytes 0xff and 0xfe occur nowhere in valid UTF-8. The three commands cover a key being
  // made, used and dropped.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"grant", dir, "--to", "a\xff"},
        {"write", dir, "--address", "a", "--message", "", "--key", "a\xfe"},
        {"keys", dir, "--drop", "a\xff"}}) {
    SCOPED_TRACE(args[0]);
    ExpectRefused(Velt(args, Pass()), "is not valid UTF-8");
  }
  EXPECT_EQ(Snapshot(dir), before);
  // Every command still works.
  EXPECT_EQ(Velt({"keys", dir}, Pass()).out, "root\n");
  EXPECT_EQ(Velt({"verify", dir}, Pass()).status, 0);
}

TEST_F(Hostile, AGrantNeverReplacesAKeyThatIsKept) {
  std::string dir = Make("c");
  ASSERT_EQ(Velt({"grant", dir, "--to", "alice"}, Pass()).status, 0);
  auto before = Snapshot(dir);
  // The scope differs from the first grant, yet the name alone decides: a second key under "alice"
  // would push out the one already kept.
  ExpectRefused(Velt({"grant", dir, "--to", "alice", "--scope", "home"}, Pass()),
                "a key named \"alice\" is already in this carrier");
  EXPECT_EQ(Snapshot(dir), before);
  // "work" lies outside the refused scope "home", so this succeeds only if alice still has the key
  // and the reach of the first grant.
  EXPECT_EQ(
      Velt({"write", dir, "--address", "work", "--message", "", "--key", "alice"}, Pass()).status,
      0);
}

TEST_F(Hostile, MovingABranchNeverHidesAcceptedEvents) {
  std::string dir = Make("c");
  ASSERT_EQ(Velt({"write", dir, "--address", "home", "--message", "two"}, Pass()).status, 0);
  // The log runs from oldest to newest: ids[0] is the genesis, ids[1] the event from Make and
  // ids[2] the one just written.
  std::vector<std::string> ids;
  std::stringstream log(Velt({"log", dir, "--long"}, Pass()).out);
  for (std::string line; std::getline(log, line);) {
    ids.push_back(line.substr(0, 64));
  }
  ASSERT_EQ(ids.size(), 3u);
  auto before = Snapshot(dir);
  // Moving main back to the genesis would strand ids[1] and ids[2], hence the 2. The advice names
  // only ids[2], because a branch there keeps the events before it as well.
  ExpectRefused(Velt({"branch", dir, "--create", "main", "--at", ids[0]}, Pass()),
                "moving \"main\" to " + ids[0].substr(0, 8) +
                    " would leave 2 accepted events on no branch, out of reach for good; keep "
                    "them on another branch first (velt branch DIR --create NAME --at " +
                    ids[2] + ")");
  EXPECT_EQ(Snapshot(dir), before);
  // Kept on another branch first, main may move.
  ASSERT_EQ(Velt({"branch", dir, "--create", "kept", "--at", ids[2]}, Pass()).status, 0);
  Outcome moved = Velt({"branch", dir, "--create", "main", "--at", ids[0]}, Pass());
  EXPECT_EQ(moved.status, 0) << moved.err;
  // The move took no event away: all three still count, now reached through "kept".
  EXPECT_NE(Velt({"verify", dir}, Pass()).out.find("events    3 accepted"), std::string::npos);
}

TEST_F(Hostile, FailedCommandsChangeNothing) {
  std::string dir = Make("c");
  auto before = Snapshot(dir);
  // The cases are a bad branch name, a reserved verb, a merge from a branch that does not exist,
  // an init over a carrier and a stray word between flags. The last would have been a valid write
  // to a new branch without that word.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"write", dir, "--address", "a", "--message", "", "--branch",
                                 "a/b"},
        {"write", dir, "--address", "velt", "--message", "", "--verb", "velt.grant"},
        {"merge", dir, "--from", "ghost"},
        {"init", dir, "--message", "again"},
        {"write", dir, "--address", "a", "--message", "hi", "stray", "--branch", "side"}}) {
    SCOPED_TRACE(args[0] + " " + args.back());
    Outcome r = Velt(args, Pass());
    EXPECT_EQ(r.status, 1) << r.out;
    // Compared inside the loop, so a change is reported under the trace of the command that made
    // it.
    EXPECT_EQ(Snapshot(dir), before);
  }
}

TEST_F(Hostile, AFailedInitLeavesNoFolderBehind) {
  // Holds nothing but a line feed, which does not count as part of a passphrase. The expected
  // error also shows that the flag wins over the good passphrase from Pass().
  std::string empty = tmp_ / "empty-passphrase";
  WriteFile(empty, "\n");
  std::string taken = tmp_ / "taken.key";
  WriteFile(taken, "");
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"--message", std::string(5000, 'x')}, "event: "},
      {{"--message", "m", "--passphrase-file", empty}, "carrier: empty passphrase is not allowed"},
      {{"--message", "m", "--cold", taken}, "already exists; refusing to overwrite a key file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    // Neither "new" nor "deeper" exists. The check below looks at the outer one, so an init that
    // cleaned up only the inner folder would fail.
    std::vector<std::string> args = {"init", tmp_ / "new/deeper"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ExpectRefused(Velt(args, Pass()), c.want);
    EXPECT_FALSE(fs::exists(tmp_ / "new"));
  }
}

TEST_F(Hostile, OutputThatCannotArriveFailsTheCommand) {
  std::string dir = Make("c");
  Options full = Pass();
  // Linux fails every write to this device with "no space left", which stands for a full disk
  // behind a redirect.
  full.stdout_file = "/dev/full";
  for (std::vector<std::string> args : {std::vector<std::string>{"log", dir},
                                        {"keys", dir},
                                        {"write", dir, "--address", "a", "--message", ""},
                                        {"version"}}) {
    SCOPED_TRACE(args[0]);
    Outcome r = Velt(args, full);
    EXPECT_EQ(r.status, 1);
    // The message names /dev/stdout whatever the output was redirected to, and the exact
    // comparison allows no second line.
    EXPECT_EQ(r.err, "error: write /dev/stdout: no space left on device\n");
  }
}

}  // namespace
}  // namespace velt::e2e
