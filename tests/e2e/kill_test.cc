// Writers killed at random moments: `velt write`, `velt grant` (which also
// rewrites velt.json), sentences piped into `velt VAULT` (a note written,
// and writing entrusted to a new key), new ledgers made in a vault of
// their own (as the gate makes a new vault's first one) and `velt keys
// --export` are sent SIGKILL at random points of their run, over and over.
// After every kill the carrier still opens with its
// passphrase, `velt verify` passes, every reference names a stored event,
// and everything reported done before the kill is there: each write on its
// branch, each finished grant in the ledger with its key in the keyring,
// each new ledger reported open verifying with the anchor it was given.
// A killed export leaves no file or the whole key file, and no temporary
// file; after each writer that finished, no temporary file a killed one
// left is in the carrier.
//
// Writes that absorb what a sync engine left (a conflict copy of main's
// reference holding another head, a copy of velt.json holding another
// device's keys) are killed the same way: no head and no key is lost, each
// head being joined into main or still in its copy, and the keyring holding
// every key either device made.
//
// Bringing in, carrying the ledger out, and reuniting with a berth (with the
// merge that follows) are killed the same way: the source stays as it was,
// every blob the library holds under its name has the bytes that name
// promises, a copy is whole and declared a berth where it stands or is not
// there, the carry said again after a kill makes it whole and leaves no
// temporary beside it, and the berth still verifies.
//
// Passphrase changes, of one carrier and of a vault of three ledgers, are
// killed the same way: every carrier still opens with the old passphrase or
// the new one, and a vault left part-way opens with either and is finished
// by saying the change again.
//
// A new ledger "open a new ledger named a" makes in a vault whose own
// ledger sorts after it is killed the same way, and after every kill the
// gate opens the vault on a real terminal with the right passphrase,
// whatever the kill left, and the same sentence said there finishes or
// replaces the leftover, saying which: a ledger reported open is taken up
// with its anchor, never replaced. Half the time the sentence is said again
// over the leftover first, killed too on its way to finishing or replacing.
//
// Taking missing events back (`velt recover --from`, from a backup or a
// sync engine's versions folder) is killed the same way: the carrier opens
// after every kill, every event taken back stays, each file is whole or not
// there, and the same command said again finishes, taking back just what
// the killed ones did not. Going on without them (`velt recover --go-on`)
// is killed the same way: the carrier opens and reads, said again it
// leaves writes working, and what is taken back later is joined by the
// next write on main, every reported write on a branch.
//
// Another ledger's history moved out of a folder a sync engine merged it
// into, and keys dropped, are killed the same way: both ledgers open with
// every event and key, and a dropped key is dropped or not, never back
// after it was reported dropped.
//
// Each test runs a fixed number of rounds (VELT_KILL_ROUNDS, a factor on
// them all, default 1), and no longer than VELT_KILL_SECONDS when that is
// given (the first test all of it, the next two 60%, the one on another
// ledger's history 30%, the others 40%). Each prints its seed before its
// first round ("VELT_KILL_SEED=N"); given that variable, it makes the same
// choices again: the same commands, and kill delays drawn the same way
// (each a share of how long the command took when last left to finish, so
// where a kill lands still follows the machine's speed). The carrier is
// resealed to one PBKDF2 round first: a command then spends its time
// reading, writing and syncing rather than deriving the passphrase key, so
// the kills land where something can be lost.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/bytes.h"
#include "base/io.h"
#include "carrier/carrier.h"
#include "carrier/descriptor.h"
#include "carrier/recovery_key.h"
#include "crypto/box.h"
#include "crypto/kdf.h"
#include "daemon/client_test_util.h"
#include "event/event.h"
#include "frame/id.h"
#include "keys/key_file.h"
#include "ops/staged.h"
#include "run.h"
#include "store/fs.h"
#include "terminal.h"

namespace velt::e2e {
namespace {

using daemon::testing::Client;

constexpr char kPassphrase[] = "killed at random";

// Reseals velt.json to `rounds` PBKDF2 rounds, keeping its master secret,
// keyring and salt, so that the carrier and everything in it stay the same.
void ResealWithRounds(const std::string& dir, int64_t rounds) {
  std::string path = dir + "/velt.json";
  base::Result<base::Bytes> text = base::ReadFileLimited(path, carrier::kDescriptorLimit);
  ASSERT_TRUE(text.ok()) << text.error().Message();
  base::Result<carrier::Descriptor> d = carrier::DecodeDescriptor(base::AsText(*text));
  ASSERT_TRUE(d.ok());
  base::Bytes salt = *base::Unbase64(d->salt);
  base::ByteView pass = base::AsBytes(std::string_view(kPassphrase));
  base::Result<base::Secret> old_key = crypto::Pbkdf2Sha256(pass, salt, d->iter);
  base::Result<base::Secret> block =
      crypto::OpenOnce(old_key->view(), *base::Unbase64(d->sealed), base::AsBytes(d->anchor));
  ASSERT_TRUE(block.ok());
  base::Result<base::Secret> new_key = crypto::Pbkdf2Sha256(pass, salt, rounds);
  base::Result<base::Bytes> box =
      crypto::SealOnce(new_key->view(), block->view(), base::AsBytes(d->anchor));
  ASSERT_TRUE(box.ok());
  d->iter = rounds;
  d->sealed = base::Base64(*box);
  std::string next = carrier::EncodeDescriptor(*d);
  ASSERT_FALSE(base::WriteFile(path, base::AsBytes(next), base::Replace::kYes));
}

struct Reported {
  std::set<std::string> events;  // short IDs of writes and grants reported done
  std::set<std::string> keys;    // key names of grants reported done
};

// Opens the carrier as it is left, and checks it against what was reported.
void CheckCarrier(const std::string& dir, const Reported& reported) {
  base::Result<carrier::Carrier> car = carrier::Carrier::Open(
      std::make_shared<store::FS>(dir), base::AsBytes(std::string_view(kPassphrase)));
  ASSERT_TRUE(car.ok()) << "the carrier no longer opens: " << car.error().Message();
  base::Result<std::map<std::string, frame::ID>> refs = car->refs().All();
  ASSERT_TRUE(refs.ok()) << refs.error().Message();
  // Every event reachable from a reference, through stored parents.
  std::vector<frame::ID> todo;
  for (const auto& [name, id] : *refs) {
    ASSERT_TRUE(car->objects().Get(id).ok()) << "branch " << name << " names no stored event";
    todo.push_back(id);
  }
  std::set<std::string> reachable;
  while (!todo.empty()) {
    frame::ID id = todo.back();
    todo.pop_back();
    if (!reachable.insert(id.Short()).second) {
      continue;
    }
    base::Result<base::Bytes> raw = car->objects().Get(id);
    ASSERT_TRUE(raw.ok()) << id.Short() << ": " << raw.error().Message();
    base::Result<event::Signed> e = event::Parse(*raw);
    ASSERT_TRUE(e.ok()) << id.Short() << ": " << e.error().Message();
    todo.insert(todo.end(), e->event.parents.begin(), e->event.parents.end());
  }
  for (const std::string& id : reported.events) {
    EXPECT_TRUE(reachable.contains(id)) << id << " was reported done and is not on a branch";
  }
  std::vector<std::string> names = car->keyring().Names();
  std::set<std::string> keyring(names.begin(), names.end());
  for (const std::string& key : reported.keys) {
    EXPECT_TRUE(keyring.contains("key:" + key)) << "the keyring lost the key of " << key;
    EXPECT_TRUE(keyring.contains("authority:" + key)) << "the keyring lost the grant of " << key;
  }
}

// The temporary files of atomic writes left in a carrier: below .velt and
// beside velt.json.
std::vector<std::string> Leftovers(const std::string& dir) {
  namespace fs = std::filesystem;
  std::vector<std::string> found;
  auto look = [&](const fs::directory_entry& entry) {
    if (entry.path().filename().string().starts_with(base::kTempPrefix)) {
      found.push_back(entry.path().string());
    }
  };
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    look(entry);
  }
  for (const auto& entry : fs::recursive_directory_iterator(dir + "/.velt", ec)) {
    look(entry);
  }
  return found;
}

// Every file in `folder` is the whole key file `whole`: a killed export
// leaves nothing or all of it, and no temporary file.
void CheckExports(const std::string& folder, const std::string& whole) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    EXPECT_TRUE(std::regex_match(entry.path().filename().string(), std::regex("key[0-9]+")))
        << entry.path() << " is not a key file's name";
    base::Result<base::Bytes> bytes = base::ReadFileLimited(entry.path().string(), 4096);
    ASSERT_TRUE(bytes.ok()) << bytes.error().Message();
    EXPECT_EQ(base::AsText(*bytes), whole) << entry.path() << " holds part of a key";
  }
}

// A new ledger reported open verifies, with the anchor it was reported with.
void CheckMade(const std::string& folder, const std::string& anchor, const Options& pass) {
  Outcome shown = Velt({"verify", folder}, pass);
  EXPECT_EQ(shown.status, 0) << "a new ledger reported open does not verify: " << shown.err;
  EXPECT_NE(shown.out.find(anchor), std::string::npos) << shown.out;
}

// The seed of a test's random choices: VELT_KILL_SEED when it is given,
// else a fresh one; printed before the first round either way.
uint32_t Seed() {
  const char* given = std::getenv("VELT_KILL_SEED");
  uint32_t seed = given != nullptr && *given != '\0'
                      ? static_cast<uint32_t>(std::strtoul(given, nullptr, 10))
                      : std::random_device{}();
  std::printf("VELT_KILL_SEED=%u replays this test's choices\n", seed);
  std::fflush(stdout);
  ::testing::Test::RecordProperty("seed", std::to_string(seed));
  return seed;
}

// Whether the round `i` is run: fewer than `usual` rounds times
// VELT_KILL_ROUNDS (a factor, default 1) were, and, when VELT_KILL_SECONDS
// is given, `share` of that many seconds is not spent yet.
bool More(int i, int usual, double share, double elapsed) {
  const char* rounds = std::getenv("VELT_KILL_ROUNDS");
  double factor = rounds != nullptr && *rounds != '\0' ? std::atof(rounds) : 1;
  if (i >= std::max(1, static_cast<int>(usual * factor))) {
    return false;
  }
  const char* seconds = std::getenv("VELT_KILL_SECONDS");
  return seconds == nullptr || *seconds == '\0' || elapsed < share * std::atof(seconds);
}

// Whether a daemon answers on `sock` within four seconds.
bool Serving(const std::string& sock) {
  for (int t = 0; t < 400; ++t) {
    if (Client(sock).connected()) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(Kill, WritesAndGrantsKilledAtRandomLoseNothingReported) {
  TempDir tmp;
  std::string vault = tmp / "vault";
  std::string dir = vault + "/ledgers/c";
  Options pass = WithPassphrase(kPassphrase);
  Outcome init = Velt({"init", dir, "--message", "first page"}, pass);
  ASSERT_EQ(init.status, 0) << init.err;
  ResealWithRounds(dir, 1);

  std::mt19937 rng(Seed());
  auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; };
  std::regex write_done("^([0-9a-f]{8})  ");
  std::regex grant_done("grant ([0-9a-f]{8})\n");
  std::regex written("written\\. ([0-9a-f]{8})");
  std::regex entrusted("entrusted\\. ([0-9a-f]{8})");
  std::regex made_open("a new ledger is open; its anchor is ([0-9a-f]{64})");
  std::string made_vault = tmp / "made";
  // Keys exported to files of their own, each whole or not there at all.
  std::string exports = tmp / "exports";
  std::filesystem::create_directories(exports);
  ASSERT_EQ(Velt({"keys", dir, "--export", "root", "--out", tmp / "root.key"}, pass).status, 0);
  base::Result<base::Bytes> root_key = base::ReadFileLimited(tmp / "root.key", 4096);
  ASSERT_TRUE(root_key.ok());
  std::string whole_key(base::AsText(*root_key));
  size_t leftovers_met = 0;
  std::vector<std::pair<std::string, std::string>> made;  // ledger folder and its anchor
  Reported reported;
  std::vector<std::string> granted;
  // How long each command takes when it is not killed, to spread the kills
  // over the whole of its run.
  double write_time = 0.05, grant_time = 0.05, sentence_time = 0.05, make_time = 0.2,
         export_time = 0.05;
  int kills = 0, finished = 0;
  auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  for (int i = 0; More(i, 400, 1, elapsed()); ++i) {
    std::string number = std::to_string(i);
    SCOPED_TRACE(std::string("run ").append(number));
    double kind = std::uniform_real_distribution<double>(0, 1)(rng);
    bool grant = kind < 0.25;
    bool sentence = !grant && kind < 0.5;
    bool make = !grant && !sentence && kind < 0.6;
    bool exporting = !grant && !sentence && !make && kind < 0.68;
    std::vector<std::string> args;
    std::string key = std::string("k").append(number);
    Options options = pass;
    if (grant) {
      args = {"grant", dir, "--to", key};
    } else if (sentence) {
      args = {vault};
      options.input = "write at kill/s: sentence " + number + "\nwrite\n";
      if (chance(0.5)) {
        options.input += "entrust writing at kill to " + key + "\n";
      }
    } else if (make) {
      args = {made_vault};
      options.input = "open a new ledger named l" + number + "\n";
    } else if (exporting) {
      args = {"keys", dir, "--export", "root", "--out", exports + "/key" + number};
    } else {
      args = {"write",     dir,
              "--address", std::string("kill/").append(std::to_string(i % 7)),
              "--message", std::string("write ").append(number)};
      if (!granted.empty() && chance(0.3)) {
        args.insert(args.end(), {"--key", granted[rng() % granted.size()]});
      }
    }
    // One run in ten is left to finish and keeps the timing current.
    bool kill = i % 10 != 0;
    double& typical = grant       ? grant_time
                      : sentence  ? sentence_time
                      : make      ? make_time
                      : exporting ? export_time
                                  : write_time;
    if (kill) {
      options.timeout_seconds = std::uniform_real_distribution<double>(0.0005, 1.2 * typical)(rng);
    }
    Outcome r = Velt(args, options);
    std::smatch m;
    if (r.status == 0) {
      ++finished;
      typical = r.seconds;
    } else {
      ASSERT_TRUE(r.timed_out) << "a command failed without being killed: " << r.err;
      ++kills;
      leftovers_met += Leftovers(dir).size();
    }
    // A finished writer cleared what killed ones left in the carrier.
    if (r.status == 0 && !make && !exporting) {
      std::vector<std::string> left = Leftovers(dir);
      EXPECT_TRUE(left.empty()) << left.size() << " left, such as " << left.front();
    }
    if (exporting) {
      CheckExports(exports, whole_key);
    }
    // A report printed before the kill counts as much as a finished run's.
    if (make && std::regex_search(r.out, m, made_open)) {
      made.emplace_back(made_vault + "/ledgers/l" + number, m[1]);
      CheckMade(made.back().first, made.back().second, pass);
    }
    if (!grant && !sentence && !make && std::regex_search(r.out, m, write_done)) {
      reported.events.insert(m[1]);
    }
    if (grant && std::regex_search(r.out, m, grant_done)) {
      reported.events.insert(m[1]);
      reported.keys.insert(key);
      granted.push_back(key);
    }
    if (sentence && std::regex_search(r.out, m, written)) {
      reported.events.insert(m[1]);
    }
    if (sentence && std::regex_search(r.out, m, entrusted)) {
      reported.events.insert(m[1]);
      reported.keys.insert(key);
      granted.push_back(key);
    }
    Outcome verify = Velt({"verify", dir}, pass);
    ASSERT_EQ(verify.status, 0) << "verify after " << args[0] << ": " << verify.out << verify.err;
    CheckCarrier(dir, reported);
    if (HasFatalFailure() || HasNonfatalFailure()) {
      return;
    }
  }
  for (const auto& [folder, anchor] : made) {
    CheckMade(folder, anchor, pass);
  }
  std::printf(
      "%d kills and %d finished runs in %.1f s; %zu events, %zu keys and %zu ledgers reported; "
      "%zu temporary files met after kills\n",
      kills, finished, elapsed(), reported.events.size(), reported.keys.size(), made.size(),
      leftovers_met);
  EXPECT_GT(kills, 0);
  EXPECT_GT(finished, 0);
}

// Readers note in the checkpoint's log the folders they find settled, with
// no lock, beside writers appending and folding, all killed at random: the
// ledger read through whatever the kills left answers as a load of every
// object does, with every write reported done.
TEST(Kill, ReadersNotingSettledFoldersBesideWritersKilledAtRandomChangeNoAnswer) {
  TempDir tmp;
  std::string dir = tmp / "c";
  Options pass = WithPassphrase(kPassphrase);
  pass.env.emplace_back("XDG_CACHE_HOME", tmp / "cache");
  ASSERT_EQ(Velt({"init", dir, "--message", "first page"}, pass).status, 0);
  ResealWithRounds(dir, 1);
  // Without a checkpoint: each time in a cache folder of its own, emptied.
  Options whole = WithPassphrase(kPassphrase);
  whole.env.emplace_back("XDG_CACHE_HOME", tmp / "whole");
  std::mt19937 rng(Seed());
  std::regex write_done("^([0-9a-f]{8})  ");
  Reported reported;
  double write_time = 0.05, read_time = 0.05;
  int kills = 0;
  auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  for (int i = 0; More(i, 120, 0.4, elapsed()); ++i) {
    SCOPED_TRACE(fmt::format("run {}", i));
    // Now and then the folders settle, so that readers have something to note.
    if (i % 40 == 20) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    }
    bool killed = i % 5 != 0;
    if (i % 30 == 3) {
      // A burst through the daemon past the fold (a child writes the base
      // while the writes go on), killed at a random write.
      std::string sock = tmp / "d.sock";
      Running daemon({"daemon", dir, "--socket", sock}, pass);
      ASSERT_TRUE(Serving(sock)) << daemon.Err();
      Client c(sock);
      int burst = 260 + static_cast<int>(rng() % 200);
      for (int n = 0; n < burst; ++n) {
        nlohmann::json reply = c.AskJSON({{"op", "write"}, {"address", "kill/burst"}});
        ASSERT_TRUE(reply.value("ok", false)) << reply.dump();
        reported.events.insert(reply["id"].get<std::string>().substr(0, 8));
      }
      daemon.Stop(SIGKILL);
    }
    // A reader started beside the writer, killed at random too.
    double read_kill = std::uniform_real_distribution<double>(0.0005, 1.2 * read_time)(rng);
    auto read_start = std::chrono::steady_clock::now();
    Running reader({"log", dir}, pass);
    Options writing = pass;
    if (killed && rng() % 2 == 0) {
      writing.timeout_seconds =
          std::uniform_real_distribution<double>(0.0005, 1.2 * write_time)(rng);
    }
    Outcome w = Velt({"write", dir, "--address", fmt::format("kill/{}", i % 5), "--message",
                      fmt::format("write {}", i)},
                     writing);
    if (killed) {
      std::this_thread::sleep_until(read_start + std::chrono::duration<double>(read_kill));
    }
    Outcome r = killed ? reader.Stop(SIGKILL, 5) : reader.Finish(30);
    if (w.status == 0) {
      write_time = w.seconds;
    } else {
      ASSERT_TRUE(w.timed_out) << "a write failed without being killed: " << w.err;
      ++kills;
    }
    if (r.status == 0 && !killed) {
      read_time = std::max(0.01, r.seconds);
    }
    ASSERT_TRUE(killed || r.status == 0) << "a reader failed: " << r.err;
    std::smatch m;
    if (std::regex_search(w.out, m, write_done)) {
      reported.events.insert(m[1]);
    }
    Outcome through = Velt({"log", dir}, pass);
    std::filesystem::remove_all(tmp / "whole");
    Outcome every = Velt({"log", dir}, whole);
    ASSERT_EQ(through.status, 0) << through.err;
    ASSERT_EQ(every.status, 0) << every.err;
    EXPECT_EQ(through.out, every.out);
    for (const std::string& id : reported.events) {
      EXPECT_NE(through.out.find(id), std::string::npos) << id << " was reported done";
    }
    CheckCarrier(dir, reported);
    if (HasFatalFailure() || HasNonfatalFailure()) {
      return;
    }
  }
  std::printf("%d writes killed; %zu reported in %.1f s\n", kills, reported.events.size(),
              elapsed());
  EXPECT_FALSE(reported.events.empty());
}

// Every blob below `library` is whole: its bytes hash to the name it sits
// under (two hex digits of folder, sixty-two of file name). Temporary files
// of an interrupted write are never read under a blob's name.
void CheckLibrary(const std::string& library) {
  namespace fs = std::filesystem;
  if (!fs::exists(library)) {
    return;
  }
  std::regex blob(".*/([0-9a-f]{2})/([0-9a-f]{62})[^/]*");
  for (const auto& entry : fs::recursive_directory_iterator(library)) {
    std::string path = entry.path().string();
    std::smatch m;
    if (!entry.is_regular_file() ||
        entry.path().filename().string().starts_with(base::kTempPrefix)) {
      continue;
    }
    ASSERT_TRUE(std::regex_match(path, m, blob)) << "not a blob's name: " << path;
    base::Result<base::Bytes> bytes = base::ReadFileLimited(path, size_t{1} << 24);
    ASSERT_TRUE(bytes.ok()) << bytes.error().Message();
    EXPECT_EQ(frame::Hash(*bytes).String(), m[1].str() + m[2].str())
        << path << " holds other bytes than its name says";
  }
}

TEST(Kill, BringingInAndCarryingOutKilledAtRandomLeaveNoHalfWork) {
  namespace fs = std::filesystem;
  TempDir tmp;
  std::string vault = tmp / "vault";
  std::string dir = vault + "/ledgers/c";
  std::string library = tmp / "lib";
  std::string source = tmp / "src";
  Options pass = WithPassphrase(kPassphrase);
  Outcome init = Velt({"init", dir, "--message", "first page"}, pass);
  ASSERT_EQ(init.status, 0) << init.err;
  ResealWithRounds(dir, 1);
  fs::create_directories(source + "/folder/deep");
  std::mt19937 rng(Seed());
  auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; };
  auto filler = [&](size_t n) {
    std::string s(n, ' ');
    for (char& c : s) {
      c = static_cast<char>('a' + rng() % 26);
    }
    return s;
  };
  WriteFile(source + "/big.txt", filler(1 << 20));
  for (const char* name : {"folder/a", "folder/b", "folder/deep/c", "folder/deep/d"}) {
    WriteFile(source + "/" + name, filler(1 << 16));
  }
  std::map<std::string, std::string> before = Snapshot(source);
  // A berth in the seats folder, written on between reunites through a key
  // granted there.
  std::string berth = vault + "/Mount/berth";
  Options made = pass;
  made.input = "carry the ledger to " + berth + "\n";
  ASSERT_EQ(Velt({vault}, made).status, 0);
  ResealWithRounds(berth, 1);
  ASSERT_EQ(Velt({"keys", dir, "--export", "root", "--out", tmp / "root.key"}, pass).status, 0);
  ASSERT_EQ(Velt({"grant", berth, "--to", "away", "--root-key", tmp / "root.key"}, pass).status, 0);

  std::regex brought("wrote it\\. ([0-9a-f]{8})");
  Reported reported;
  double bring_time = 0.05, carry_time = 0.2, unite_time = 0.1;
  int kills = 0, finished = 0, carries_redone = 0;
  auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  for (int i = 0; More(i, 70, 0.6, elapsed()); ++i) {
    std::string number = std::to_string(i);
    SCOPED_TRACE(std::string("run ").append(number));
    double kind = std::uniform_real_distribution<double>(0, 1)(rng);
    bool carry = kind < 0.3;
    bool unite = !carry && kind < 0.6;
    std::string copy = tmp / ("copy" + number);
    Options options = pass;
    if (carry) {
      options.input = "carry the ledger to " + copy + "\n";
    } else if (unite) {
      std::vector<std::string> write_away = {"write",     berth,       "--key",     "away",
                                             "--address", "kill/away", "--message", number};
      Outcome away = Velt(write_away, pass);
      if (away.status != 0 &&
          away.err.find("the grant it names is not in its past") != std::string::npos) {
        // A reunite killed before its reconcile leaves the berth's heads
        // named in head order, "main" perhaps on the ledger's head, which
        // does not carry the grant; the reconcile it waits for joins them.
        Options finish = pass;
        finish.input = "bring the returned ledger\nreconcile\n";
        Outcome finished = Velt({vault, "-library", library}, finish);
        // The ledger may hold the merge already: one head, nothing left.
        bool one_head =
            finished.status == 1 &&
            finished.err.find("no — there is nothing left to reconcile") != std::string::npos;
        ASSERT_TRUE(finished.status == 0 || one_head) << finished.out << finished.err;
        away = Velt(write_away, pass);
      }
      ASSERT_EQ(away.status, 0) << away.err;
      options.input = "bring the returned ledger\nreconcile\n";
    } else {
      options.input =
          "bring " + source + (chance(0.5) ? "/big.txt" : "/folder") + " to kill/b" + number + "\n";
    }
    bool kill = i % 10 != 0;
    double& typical = carry ? carry_time : unite ? unite_time : bring_time;
    if (kill) {
      options.timeout_seconds = std::uniform_real_distribution<double>(0.0005, 1.2 * typical)(rng);
    }
    Outcome r = Velt({vault, "-library", library}, options);
    // A reunite that left one head leaves nothing to reconcile: that
    // refusal alone ends the piped session with status 1.
    const std::string refusals =
        std::regex_replace(r.err, std::regex("no — there is nothing left to reconcile"), "");
    const bool only_nothing_to_reconcile =
        unite && !r.timed_out && r.status == 1 && refusals.find("no —") == std::string::npos;
    if (r.status == 0 || only_nothing_to_reconcile) {
      ++finished;
      typical = r.seconds;
      // Each of these wrote on the ledger, and a reunite on the berth, under
      // their locks: what killed writers left there is gone.
      std::vector<std::string> left = Leftovers(dir);
      if (unite) {
        std::vector<std::string> berth_left = Leftovers(berth);
        left.insert(left.end(), berth_left.begin(), berth_left.end());
      }
      EXPECT_TRUE(left.empty()) << left.size() << " left, such as " << left.front();
      EXPECT_EQ(refusals.find("no —"), std::string::npos) << r.err;
    } else {
      ASSERT_TRUE(r.timed_out) << "a sentence failed without being killed: " << r.err;
      ++kills;
    }
    std::smatch m;
    if (std::regex_search(r.out, m, brought)) {
      reported.events.insert(m[1]);
    }
    ASSERT_EQ(Snapshot(source), before) << "the source was touched";
    CheckLibrary(library);
    // A copy is whole where it stands, or not there: a killed carry leaves
    // at most its temporary beside it, which the next carry clears, making
    // one whole copy.
    if (carry && !fs::exists(copy)) {
      ASSERT_TRUE(r.timed_out);
      Options again = pass;
      again.input = options.input;
      Outcome redo = Velt({vault, "-library", library}, again);
      ++carries_redone;
      EXPECT_EQ(redo.status, 0) << "a carry said again after a kill: " << redo.err;
      for (const auto& entry : fs::directory_iterator(tmp.path())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(ops::kStagedPrefix))
            << "a killed carry's leftover stayed: " << entry.path();
      }
    }
    if (fs::exists(copy)) {
      EXPECT_TRUE(fs::exists(copy + "/seat.json")) << "a copy with no declaration";
      Outcome verify = Velt({"verify", copy}, pass);
      EXPECT_EQ(verify.status, 0) << "a berth that is not whole: " << verify.err;
      Outcome keys = Velt({"keys", copy}, pass);
      EXPECT_EQ(keys.out.find("root"), std::string::npos) << "a berth holding a key";
    }
    Outcome verify = Velt({"verify", dir}, pass);
    ASSERT_EQ(verify.status, 0) << verify.out << verify.err;
    CheckCarrier(dir, reported);
    Outcome verify_berth = Velt({"verify", berth}, pass);
    ASSERT_EQ(verify_berth.status, 0) << verify_berth.out << verify_berth.err;
    CheckCarrier(berth, {});
    if (HasFatalFailure() || HasNonfatalFailure()) {
      return;
    }
  }
  std::string log = Velt({"log", dir}, pass).out;
  size_t merges = 0;
  for (size_t at = 0; (at = log.find("velt.merge", at)) != std::string::npos; ++at) {
    ++merges;
  }
  std::printf(
      "%d kills and %d finished runs in %.1f s; %zu events reported, %zu merges; %d killed carries "
      "said again\n",
      kills, finished, elapsed(), reported.events.size(), merges, carries_redone);
  EXPECT_GT(kills, 0);
  EXPECT_GT(finished, 0);
}

// The carrier's references as they are now.
std::map<std::string, frame::ID> RefsOf(const std::string& dir) {
  base::Result<carrier::Carrier> car = carrier::Carrier::Open(
      std::make_shared<store::FS>(dir), base::AsBytes(std::string_view(kPassphrase)));
  if (!car.ok()) {
    ADD_FAILURE() << car.error().Message();
    return {};
  }
  base::Result<std::map<std::string, frame::ID>> refs = car->refs().All();
  if (!refs.ok()) {
    ADD_FAILURE() << refs.error().Message();
    return {};
  }
  return *refs;
}

// A note signed by the root key on top of `parent`, as a harness appends it.
event::Signed RootNote(const frame::ID& anchor, const frame::ID& parent, const base::Secret& root,
                       const std::string& address) {
  event::Event e;
  e.carrier = anchor;
  e.parents = {parent};
  e.address = address;
  e.verb = "note";
  return event::SignFresh(std::move(e), root.view()).value();
}

// The writers the first test leaves out, killed at random the same way: the
// daemon's writes and appends (appends that fork leave several heads, whose
// names trade places), a cold init, merge, revoke, share, branch --create,
// keys --drop, keys --export root --drop root, and a sentence's open and
// write while another process writes. After every kill the carrier opens, verifies and holds
// everything reported done; a sentence that is not killed is never refused.
TEST(Kill, EveryOtherWriterKilledAtRandomLosesNothingReported) {
  TempDir tmp;
  std::string vault = tmp / "vault";
  std::string dir = vault + "/ledgers/c";
  std::string sock = tmp / "s.sock";
  Options pass = WithPassphrase(kPassphrase);
  ASSERT_EQ(Velt({"init", dir, "--message", "first page"}, pass).status, 0);
  ResealWithRounds(dir, 1);
  ASSERT_EQ(Velt({"keys", dir, "--export", "root", "--out", tmp / "root.key"}, pass).status, 0);
  base::Secret root = keys::readKeyFile(tmp / "root.key").value();
  const frame::ID anchor = RefsOf(dir).at("main");
  ASSERT_EQ(
      Velt({"write", dir, "--address", "side", "--message", "", "--branch", "side"}, pass).status,
      0);

  enum Kind {
    kDaemon,
    kColdInit,
    kMerge,
    kRevoke,
    kShare,
    kBranch,
    kDrop,
    kRootDrop,
    kSentence,
    kKinds
  };
  std::mt19937 rng(Seed());
  std::regex merged("merged ([0-9a-f]{8})");
  std::regex covenant("covenant ([0-9a-f]{8})");
  std::regex branched("branch \"(b[0-9]+)\" at ([0-9a-f]{8})");
  std::regex written("written\\. ([0-9a-f]{8})");
  Reported reported;
  std::map<std::string, std::string> branches;  // reported made, and where
  std::set<std::string> dropped;
  std::vector<double> typical(kKinds, 0.1);
  int kills = 0, finished = 0;
  auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  for (int i = 0; More(i, 120, 0.6, elapsed()); ++i) {
    std::string number = std::to_string(i);
    SCOPED_TRACE(std::string("run ").append(number));
    Kind kind = static_cast<Kind>(rng() % kKinds);
    bool kill = i % 5 != 0;
    double wait =
        kill ? std::uniform_real_distribution<double>(0.0005, 1.2 * typical[kind])(rng) : 0;
    Options options = pass;
    options.timeout_seconds = wait;
    Outcome r;
    std::smatch m;
    if (kind == kDaemon) {
      // Writes and appends until killed; every reply that says ok is a
      // report. Appends fork from the heads' parents, so names trade.
      Running daemon({"daemon", dir, "--socket", sock}, pass);
      ASSERT_TRUE(Serving(sock)) << daemon.Err();
      auto until =
          std::chrono::steady_clock::now() + std::chrono::duration<double>(kill ? wait * 4 : 0.2);
      std::vector<frame::ID> forks;
      for (const auto& [name, id] : RefsOf(dir)) {
        forks.push_back(id);
      }
      Client c(sock);
      for (int n = 0; std::chrono::steady_clock::now() < until && n < 40; ++n) {
        nlohmann::json reply;
        if (n % 2 == 0) {
          reply = c.AskJSON({{"op", "write"}, {"address", "kill/daemon"}});
        } else {
          event::Signed e = RootNote(anchor, forks[rng() % forks.size()], root, "kill/append");
          reply = c.AskJSON({{"op", "append"}, {"raw", base::Hex(e.raw)}});
          forks.push_back(e.id);
        }
        if (reply.is_null()) {
          break;
        }
        ASSERT_TRUE(reply.value("ok", false)) << reply.dump();
        reported.events.insert(reply["id"].get<std::string>().substr(0, 8));
      }
      r = daemon.Stop(kill ? SIGKILL : SIGTERM);
      r.timed_out = kill;
      r.status = kill ? -1 : 0;
    } else if (kind == kColdInit) {
      std::string cold = tmp / ("cold" + number);
      r = Velt({"init", cold, "--message", "cold page", "--cold", cold + ".key"}, options);
      // A grant to the device recorded means its key is held.
      Outcome shown = Velt({"verify", cold}, pass);
      if (shown.status == 0 && shown.out.find(" 2 accepted") != std::string::npos) {
        Outcome keys = Velt({"keys", cold}, pass);
        EXPECT_NE(keys.out.find("key:device"), std::string::npos)
            << "a grant to a device key the keyring does not hold";
      }
      if (r.status == 0) {
        EXPECT_EQ(shown.status, 0) << shown.err;
      }
    } else if (kind == kMerge) {
      ASSERT_EQ(Velt({"write", dir, "--address", "side", "--message", "", "--branch", "side"}, pass)
                    .status,
                0);
      r = Velt({"merge", dir, "--from", "side"}, options);
      if (std::regex_search(r.out, m, merged)) {
        reported.events.insert(m[1]);
      }
    } else if (kind == kRevoke || kind == kDrop) {
      std::string key = "k" + number;
      ASSERT_EQ(Velt({"grant", dir, "--to", key}, pass).status, 0);
      if (kind == kRevoke) {
        r = Velt({"revoke", dir, "--target", RefsOf(dir).at("main").String()}, options);
      } else {
        r = Velt({"keys", dir, "--drop", key}, options);
        if (r.out.find("dropped") != std::string::npos) {
          dropped.insert(key);
        }
      }
    } else if (kind == kRootDrop) {
      // The root key leaves a carrier only once its copy is whole on disk.
      std::string cold = tmp / ("rootless" + number);
      std::string copy = cold + ".key";
      ASSERT_EQ(Velt({"init", cold, "--message", "m"}, pass).status, 0);
      ResealWithRounds(cold, 1);
      r = Velt({"keys", cold, "--export", "root", "--out", copy, "--drop", "root"}, options);
      std::string keys = Velt({"keys", cold}, pass).out;
      if (r.out.find("dropped") != std::string::npos || keys.find("root\n") == std::string::npos) {
        base::Result<base::Secret> kept = keys::readKeyFile(copy);
        ASSERT_TRUE(kept.ok()) << "the root key left with no copy: " << kept.error().Message();
        EXPECT_EQ(Velt({"write", cold, "--address", "a", "--message", "", "--root-key", copy}, pass)
                      .status,
                  0);
      }
      if (r.out.find("dropped") != std::string::npos) {
        EXPECT_EQ(keys, "keyring is empty\n");
      }
    } else if (kind == kShare) {
      r = Velt({"share", dir, "--to", std::string(64, 'a'), "--scope", "home"}, options);
      if (std::regex_search(r.out, m, covenant)) {
        reported.events.insert(m[1]);
      }
    } else if (kind == kBranch) {
      std::string at = RefsOf(dir).at("main").String();
      r = Velt({"branch", dir, "--create", "b" + number, "--at", at}, options);
      if (std::regex_search(r.out, m, branched)) {
        branches[m[1]] = m[2];
      }
    } else {
      // Another process writes all through the sentence's run.
      std::atomic<bool> stop{false};
      std::vector<std::string> outside;
      std::thread writer([&] {
        for (int n = 0; n < 20 && !stop.load(); ++n) {
          Outcome w = Velt({"write", dir, "--address", "kill/outside", "--message", ""}, pass);
          if (w.status == 0) {
            outside.push_back(w.out.substr(0, 8));
          }
        }
      });
      options.input = "open the ledger c\nwrite at kill/s: sentence " + number + "\nwrite\n";
      r = Velt({vault}, options);
      stop = true;
      writer.join();
      reported.events.insert(outside.begin(), outside.end());
      if (std::regex_search(r.out, m, written)) {
        reported.events.insert(m[1]);
      }
      if (!kill) {
        EXPECT_EQ(r.err.find("no —"), std::string::npos) << "a sentence was refused: " << r.err;
      }
    }
    if (r.status == 0) {
      ++finished;
      typical[kind] = std::max(r.seconds, 0.002);
    } else {
      ASSERT_TRUE(r.timed_out) << "a command failed without being killed: " << r.out << r.err;
      ++kills;
    }
    Outcome verify = Velt({"verify", dir}, pass);
    ASSERT_EQ(verify.status, 0) << "verify after kind " << kind << ": " << verify.out << verify.err;
    CheckCarrier(dir, reported);
    std::map<std::string, frame::ID> refs = RefsOf(dir);
    for (const auto& [name, at] : branches) {
      EXPECT_TRUE(refs.contains(name) && refs.at(name).Short() == at)
          << "branch " << name << " was reported made at " << at;
    }
    std::string keys = Velt({"keys", dir}, pass).out;
    for (const std::string& key : dropped) {
      EXPECT_EQ(keys.find("key:" + key + "\n"), std::string::npos) << key << " was dropped";
    }
    if (HasFatalFailure() || HasNonfatalFailure()) {
      return;
    }
  }
  std::printf("%d kills and %d finished runs in %.1f s; %zu events reported\n", kills, finished,
              elapsed(), reported.events.size());
  EXPECT_GT(kills, 0);
  EXPECT_GT(finished, 0);
}

// Which of `passes` opens the carrier in `dir` now; empty when none does.
std::string OpensWith(const std::string& dir, const std::vector<std::string>& passes) {
  for (const std::string& pass : passes) {
    base::Result<carrier::Carrier> car = carrier::Carrier::Open(
        std::make_shared<store::FS>(dir), base::AsBytes(std::string_view(pass)));
    if (car.ok()) {
      return pass;
    }
  }
  return "";
}

// `velt passphrase` on a carrier, and "change the passphrase" on a vault of
// three ledgers, killed at random. After every kill the carrier opens with
// the old passphrase or the new one (or both, between the new one's slot
// and the old one's retirement), and with the new one alone when the change
// was reported; every ledger of the vault opens with one of the two, the
// vault opens with either while a change is noted part-way, and saying the
// sentence again finishes it. Nothing in any ledger changes.
TEST(Kill, PassphraseChangesKilledAtRandomLeaveACarrierThatOpens) {
  TempDir tmp;
  std::string dir = tmp / "c";
  std::string vault = tmp / "vault";
  Options pass = WithPassphrase(kPassphrase);
  ASSERT_EQ(Velt({"init", dir, "--message", "first page"}, pass).status, 0);
  ASSERT_EQ(Velt({"write", dir, "--address", "a", "--message", ""}, pass).status, 0);
  ResealWithRounds(dir, 1);
  Options made = pass;
  made.input =
      "open a new ledger named l1\nwrite at x: one\nwrite\nopen a new ledger named "
      "l2\nopen a new ledger named l3\n";
  ASSERT_EQ(Velt({vault}, made).status, 0);
  const std::vector<std::string> ledgers = {vault + "/ledgers/l1", vault + "/ledgers/l2",
                                            vault + "/ledgers/l3"};
  for (const std::string& l : ledgers) {
    ResealWithRounds(l, 1);
  }
  const std::string note = vault + "/.velt-passphrase-change";
  auto logOf = [](const std::string& d, const std::string& p) {
    return Velt({"log", d}, WithPassphrase(p)).out;
  };
  const std::string carrier_log = logOf(dir, kPassphrase);
  std::vector<std::string> ledger_logs;
  for (const std::string& l : ledgers) {
    ledger_logs.push_back(logOf(l, kPassphrase));
  }

  std::mt19937 rng(Seed());
  std::string carrier_pass = kPassphrase, vault_pass = kPassphrase;
  double carrier_time = 0.05, vault_time = 0.1;
  int kills = 0, finished = 0, part_way = 0;
  auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  for (int i = 0; More(i, 120, 0.4, elapsed()); ++i) {
    SCOPED_TRACE("run " + std::to_string(i));
    const bool on_vault = i % 2 == 1;
    const std::string next = "passphrase number " + std::to_string(i);
    std::string next_file = tmp / ("next" + std::to_string(i));
    WriteFile(next_file, next + "\n");
    bool kill = i % 10 >= 2;
    double& typical = on_vault ? vault_time : carrier_time;
    Options options = WithPassphrase(on_vault ? vault_pass : carrier_pass);
    options.env.emplace_back("VELT_NEW_PASSPHRASE_FILE", next_file);
    if (kill) {
      options.timeout_seconds = std::uniform_real_distribution<double>(0.0005, 1.2 * typical)(rng);
    }
    Outcome r = on_vault ? Velt({vault, "-c", "change the passphrase"}, options)
                         : Velt({"passphrase", dir}, options);
    if (r.status == 0) {
      ++finished;
      typical = r.seconds;
    } else {
      ASSERT_TRUE(r.timed_out) << "a change failed without being killed: " << r.err;
      ++kills;
    }
    const bool reported = r.out.find("changed") != std::string::npos;
    if (!on_vault) {
      std::string now = OpensWith(dir, {carrier_pass, next});
      ASSERT_FALSE(now.empty()) << "the carrier opens with neither passphrase";
      if (reported) {
        // Done: the new one opens and the old one is refused (retired).
        EXPECT_EQ(OpensWith(dir, {carrier_pass, next}), next)
            << "a change reported done did not hold";
      }
      // Killed after the new passphrase's slot and before the old one's
      // retirement, both open; the next change starts from either.
      carrier_pass = now;
      EXPECT_EQ(logOf(dir, carrier_pass), carrier_log);
      EXPECT_TRUE(Leftovers(dir).empty() || r.status != 0);
    } else {
      std::string seen;
      for (const std::string& l : ledgers) {
        std::string now = OpensWith(l, {vault_pass, next});
        ASSERT_FALSE(now.empty()) << l << " opens with neither passphrase";
        seen += now == next ? "n" : "o";
      }
      bool noted = std::filesystem::exists(note);
      if (reported) {
        EXPECT_EQ(seen, "nnn");
        EXPECT_FALSE(noted);
        for (const std::string& l : ledgers) {
          EXPECT_EQ(OpensWith(l, {vault_pass}), "") << l << " still opens with the old passphrase";
        }
      }
      if (!noted) {
        EXPECT_TRUE(seen == "ooo" || seen == "nnn") << seen << " without a note of the change";
      } else {
        ++part_way;
        // Part-way, the vault opens with either passphrase, and the
        // sentence said again (with either) finishes the change.
        for (const std::string& p : {vault_pass, next}) {
          Outcome listed = Velt({vault, "-c", "see the ledgers"}, WithPassphrase(p));
          EXPECT_EQ(listed.status, 0) << listed.err;
          EXPECT_EQ(listed.out.find("shut"), std::string::npos) << seen << ": " << listed.out;
        }
        Options again = WithPassphrase(rng() % 2 == 0 ? vault_pass : next);
        Outcome done = Velt({vault, "-c", "change the passphrase"}, again);
        ASSERT_EQ(done.status, 0) << done.err;
        EXPECT_NE(done.out.find("finished the change left part-way"), std::string::npos);
        seen = "nnn";
        for (const std::string& l : ledgers) {
          EXPECT_EQ(OpensWith(l, {next}), next);
        }
        EXPECT_FALSE(std::filesystem::exists(note));
      }
      vault_pass = seen == "nnn" ? next : vault_pass;
      for (size_t n = 0; n < ledgers.size(); ++n) {
        EXPECT_EQ(logOf(ledgers[n], vault_pass), ledger_logs[n]) << ledgers[n];
      }
    }
    if (HasFatalFailure() || HasNonfatalFailure()) {
      return;
    }
  }
  std::printf("%d kills and %d finished runs in %.1f s; %d changes left part-way and finished\n",
              kills, finished, elapsed(), part_way);
  EXPECT_GT(kills, 0);
  EXPECT_GT(finished, 0);
}

}  // namespace
// Whether `id` is `from` or in its past, through stored parents.
// Whether the recovery key written in `key_file` opens the carrier in `dir`.
bool KeyOpens(const std::string& dir, const std::string& key_file) {
  base::Result<base::Bytes> text = base::ReadFileLimited(key_file, 4096);
  if (!text.ok()) {
    return false;
  }
  base::Result<base::Secret> key = carrier::ParseRecoveryKey(base::AsText(*text));
  return key.ok() && carrier::Carrier::Open(std::make_shared<store::FS>(dir), key->view()).ok();
}

// `velt recovery` (a new recovery key) and `velt recover --key` (a new
// passphrase through it) killed at random. After every kill the carrier
// opens with its passphrase, the old one or the one a recovery set (the
// new one alone when the recovery was reported), a recovery key reported
// opens it until a newer one is made, and nothing in it changes.
TEST(Kill, RecoveryKeysAndRecoveriesKilledAtRandomNeverLockOut) {
  TempDir tmp;
  std::string dir = tmp / "c";
  Options made = WithPassphrase(kPassphrase);
  ASSERT_EQ(Velt({"init", dir, "--message", "first page"}, made).status, 0);
  ASSERT_EQ(Velt({"write", dir, "--address", "a", "--message", "kept"}, made).status, 0);
  ResealWithRounds(dir, 1);
  const std::string log = Velt({"log", dir}, made).out;
  const std::string key_file = tmp / "key";

  std::mt19937 rng(Seed());
  std::string pass = kPassphrase;
  bool have_key = false;
  double typical = 0.05;
  int kills = 0, finished = 0;
  auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  for (int i = 0; More(i, 60, 0.1, elapsed()); ++i) {
    SCOPED_TRACE("run " + std::to_string(i));
    const bool recovering = have_key && i % 2 == 1;
    const std::string next = "recovered number " + std::to_string(i);
    const std::string next_file = tmp / ("next" + std::to_string(i));
    WriteFile(next_file, next + "\n");
    Options options = recovering ? Options{} : WithPassphrase(pass);
    if (i % 10 >= 2) {
      options.timeout_seconds = std::uniform_real_distribution<double>(0.0005, 1.2 * typical)(rng);
    }
    Outcome r =
        recovering
            ? Velt({"recover", dir, "--key", key_file, "--new-passphrase-file", next_file}, options)
            : Velt({"recovery", dir}, options);
    if (r.status == 0) {
      ++finished;
      typical = r.seconds;
    } else {
      ASSERT_TRUE(r.timed_out) << "killed by nothing: " << r.err;
      ++kills;
    }
    std::string now = OpensWith(dir, {pass, next});
    ASSERT_FALSE(now.empty()) << "the carrier opens with no passphrase";
    if (recovering && r.status == 0) {
      EXPECT_EQ(OpensWith(dir, {pass, next}), next);
      EXPECT_TRUE(pass == next || OpensWith(dir, {pass}).empty()) << "the old one still opens";
    }
    pass = now;
    if (!recovering && r.status == 0) {
      std::smatch m;
      ASSERT_TRUE(
          std::regex_search(r.out, m, std::regex("\n  ((?:[0-9a-f]{4}-){16}[0-9a-f]{4})\n")));
      WriteFile(key_file, m[1].str() + "\n");
      have_key = true;
    }
    // A recovery, whole or killed, never retires the key; a new key killed
    // part-way may have.
    if (have_key && (recovering || r.status == 0)) {
      EXPECT_TRUE(KeyOpens(dir, key_file)) << "the recovery key no longer opens the carrier";
    } else if (have_key) {
      have_key = KeyOpens(dir, key_file);
    }
    EXPECT_EQ(Velt({"log", dir}, WithPassphrase(pass)).out, log);
    if (HasFatalFailure() || HasNonfatalFailure()) {
      return;
    }
  }
  std::printf("%d kills and %d finished runs in %.1f s\n", kills, finished, elapsed());
  EXPECT_GT(kills, 0);
  EXPECT_GT(finished, 0);
}

bool Reaches(carrier::Carrier& car, const frame::ID& from, const frame::ID& id) {
  std::vector<frame::ID> todo{from};
  std::set<frame::ID> seen;
  while (!todo.empty()) {
    frame::ID at = todo.back();
    todo.pop_back();
    if (at == id) {
      return true;
    }
    if (!seen.insert(at).second) {
      continue;
    }
    base::Result<base::Bytes> raw = car.objects().Get(at);
    base::Result<event::Signed> e =
        raw.ok() ? event::Parse(*raw) : base::Result<event::Signed>(raw.error());
    if (e.ok()) {
      todo.insert(todo.end(), e->event.parents.begin(), e->event.parents.end());
    }
  }
  return false;
}

TEST(Kill, WritesAbsorbingWhatASyncEngineLeftKilledAtRandomLoseNoHeadAndNoKey) {
  namespace fs = std::filesystem;
  TempDir tmp;
  std::string dir = tmp / "c";
  std::string other = tmp / "other";  // the other device's copy of the carrier
  Options pass = WithPassphrase(kPassphrase);
  ASSERT_EQ(Velt({"init", dir, "--message", "first page"}, pass).status, 0);
  ResealWithRounds(dir, 1);
  fs::copy(dir, other, fs::copy_options::recursive);
  const std::string main_file =
      dir + "/.velt/refs/" +
      fs::directory_iterator(dir + "/.velt/refs")->path().filename().string();
  auto open = [&] {
    return carrier::Carrier::Open(std::make_shared<store::FS>(dir),
                                  base::AsBytes(std::string_view(kPassphrase)));
  };

  std::mt19937 rng(Seed());
  std::regex write_done("^([0-9a-f]{8})  ");
  Reported reported;
  std::vector<frame::ID> planted;  // heads left in copies of main's reference
  std::vector<std::string> made;   // keys the other device made
  double typical = 0.05;
  int kills = 0, finished = 0;
  auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  for (int i = 0; More(i, 50, 0.4, elapsed()); ++i) {
    std::string number = std::to_string(i);
    SCOPED_TRACE(std::string("run ").append(number));
    std::string stamp = fmt::format("20261215-{:06d}-ABCDEFG", i);
    // The other device granted a key; the engine kept its velt.json beside.
    std::string key = "c" + number;
    ASSERT_EQ(Velt({"grant", other, "--to", key}, pass).status, 0);
    made.push_back(key);
    fs::copy_file(other + "/velt.json", dir + "/velt.sync-conflict-" + stamp + ".json");
    // A head on a branch of its own, also kept in a copy of main's
    // reference.
    Outcome side =
        Velt({"write", dir, "--address", "kill/side", "--message", "", "--branch", "side"}, pass);
    ASSERT_EQ(side.status, 0) << side.err;
    {
      base::Result<carrier::Carrier> car = open();
      ASSERT_TRUE(car.ok()) << car.error().Message();
      frame::ID ours = car->refs().Get("main").value().value();
      frame::ID theirs = car->refs().Get("side").value().value();
      ASSERT_FALSE(car->refs().Set(carrier::BranchName::Main(), theirs));
      fs::copy_file(main_file, main_file + ".sync-conflict-" + stamp);
      ASSERT_FALSE(car->refs().Set(carrier::BranchName::Main(), ours));
      planted.push_back(theirs);
    }

    Options options = pass;
    bool kill = i % 5 != 0;
    if (kill) {
      options.timeout_seconds = std::uniform_real_distribution<double>(0.0005, 1.2 * typical)(rng);
    }
    Outcome r = Velt({"write", dir, "--address", "kill/joined", "--message", number}, options);
    std::smatch m;
    if (std::regex_search(r.out, m, write_done)) {
      reported.events.insert(m[1]);
    }
    if (r.status == 0) {
      ++finished;
      typical = r.seconds;
    } else {
      ASSERT_TRUE(r.timed_out) << "a write failed without being killed: " << r.err;
      ++kills;
    }

    Outcome verify = Velt({"verify", dir}, pass);
    ASSERT_EQ(verify.status, 0) << verify.out << verify.err;
    EXPECT_EQ(verify.out.find("left "), std::string::npos) << verify.out;
    CheckCarrier(dir, reported);
    std::string keys = Velt({"keys", dir}, pass).out;
    for (const std::string& k : made) {
      EXPECT_NE(keys.find("key:" + k + "\n"), std::string::npos) << "the keyring lost " << k;
    }
    // Every planted head is joined into main or still in a copy.
    base::Result<carrier::Carrier> car = open();
    ASSERT_TRUE(car.ok()) << car.error().Message();
    frame::ID head = car->refs().Get("main").value().value();
    base::Result<carrier::Refs::CopyList> copies = car->refs().Copies();
    ASSERT_TRUE(copies.ok()) << copies.error().Message();
    std::set<frame::ID> kept;
    for (const auto& [branch, heads] : copies->heads) {
      for (const carrier::Refs::HeadCopy& c : heads) {
        kept.insert(c.id);
      }
    }
    for (const frame::ID& id : planted) {
      EXPECT_TRUE(kept.contains(id) || Reaches(*car, head, id))
          << id.Short() << " was in a copy of main and is neither there nor joined";
    }
    // A write that finished joined and removed every copy it found.
    if (r.status == 0) {
      EXPECT_TRUE(copies->heads.empty()) << "a finished write left a copy of main";
      for (const auto& f : fs::directory_iterator(dir)) {
        EXPECT_EQ(f.path().filename().string().find("sync-conflict"), std::string::npos)
            << f.path() << " was left by a finished write";
      }
    }
    if (HasFatalFailure() || HasNonfatalFailure()) {
      return;
    }
  }
  std::printf("%d kills and %d finished runs in %.1f s; %zu heads and %zu keys planted\n", kills,
              finished, elapsed(), planted.size(), made.size());
  EXPECT_GT(kills, 0);
  EXPECT_GT(finished, 0);
}

namespace {

// What "open a new ledger named a" said over what a killed one left, by the
// words that begin its reply.
std::string TakenUpAs(const std::string& screen) {
  for (const char* kind :
       {"took up a,", "replaced what a making that stopped left in a:", "made in the folder a,"}) {
    if (screen.find(kind) != std::string::npos) {
      return kind;
    }
  }
  return "made";
}

}  // namespace

TEST(Kill, NewLedgersKilledAtRandomLeaveAVaultTheGateOpensAndTheSentenceFinishes) {
  if (!HaveTmux()) {
    GTEST_SKIP() << "tmux is not installed";
  }
  namespace fs = std::filesystem;
  TempDir tmp;
  std::string vault = tmp / "vault";
  const std::string home = vault + "/ledgers/home";
  const std::string a = vault + "/ledgers/a";
  Options pass = WithPassphrase(kPassphrase);
  ASSERT_EQ(Velt({vault, "-c", "open a new ledger named home"}, pass).status, 0);
  ResealWithRounds(home, 1);
  const std::string home_log = Velt({"log", home}, pass).out;
  const std::string gate =
      "env -u VELT_PASSPHRASE_FILE VELT_PASSPHRASE=" + Terminal::Quote(kPassphrase) + " " +
      std::getenv("VELT_BIN") + " " + Terminal::Quote(vault) + " -plain; echo \"ended $?\"";
  std::regex anchor_re("its anchor is ([0-9a-f]{64})");
  std::mt19937 rng(Seed());
  double typical = 0.2;
  std::map<std::string, int> met;
  int kills = 0;
  auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  for (int i = 0; More(i, 14, 0.4, elapsed()); ++i) {
    SCOPED_TRACE("run " + std::to_string(i));
    fs::remove_all(a);
    Options options = pass;
    options.input = "open a new ledger named a\n";
    const bool kill = i % 5 != 0;
    if (kill) {
      options.timeout_seconds = std::uniform_real_distribution<double>(0.0005, 1.2 * typical)(rng);
    }
    // Half the time the sentence is said again over what the kill left, and
    // killed too, on its way to finishing or replacing it.
    std::string reported;
    for (int again = 0; again < (kill && rng() % 2 == 0 ? 2 : 1); ++again) {
      if (again == 1) {
        options.timeout_seconds =
            std::uniform_real_distribution<double>(0.0005, 1.2 * typical)(rng);
      }
      Outcome r = Velt({vault}, options);
      std::smatch m;
      if (std::regex_search(r.out, m, anchor_re)) {
        reported = m[1];
      }
      if (r.status == 0) {
        typical = r.seconds;
      } else {
        ASSERT_TRUE(r.timed_out) << "a making failed without being killed: " << r.err;
        ++kills;
      }
    }
    std::smatch m;
    // The gate, whatever the kill left; a window wide enough for a reply on
    // one line.
    Terminal term(gate, 400, 40);
    ASSERT_TRUE(term.WaitFor("\"?\" lists the sentences.")) << term.Screen();
    term.Type("open a new ledger named a");
    ASSERT_TRUE(term.WaitFor("its anchor is ")) << term.Screen();
    std::string screen = term.Screen();
    term.Type("go");
    ASSERT_TRUE(term.WaitFor("ended 0")) << term.Screen();
    ASSERT_TRUE(std::regex_search(screen, m, anchor_re)) << screen;
    const std::string anchor = m[1];
    const std::string how = TakenUpAs(screen);
    ++met[how];
    if (!reported.empty()) {
      EXPECT_EQ(how, "took up a,") << "a ledger reported open was not taken up: " << screen;
      EXPECT_EQ(anchor, reported);
    }
    CheckMade(a, anchor, pass);
    EXPECT_TRUE(Leftovers(a).empty());
    EXPECT_EQ(Velt({"log", home}, pass).out, home_log);
    if (HasFatalFailure() || HasNonfatalFailure()) {
      return;
    }
  }
  std::string seen;
  for (const auto& [how, n] : met) {
    seen += fmt::format(" {}×\"{}\"", n, how);
  }
  std::printf("%d kills in %.1f s; the sentence said over what was left:%s\n", kills, elapsed(),
              seen.c_str());
  EXPECT_GT(kills, 0);
}

TEST(Kill, TakingMissingEventsBackKilledAtRandomLosesNothingTakenBack) {
  namespace fs = std::filesystem;
  TempDir tmp;
  std::string dir = tmp / "c";
  Options pass = WithPassphrase(kPassphrase);
  ASSERT_EQ(Velt({"init", dir, "--message", "first page"}, pass).status, 0);
  ResealWithRounds(dir, 1);
  Reported reported;
  std::regex write_done("^([0-9a-f]{8})  ");
  for (int i = 0; i < 40; ++i) {
    Outcome w = Velt({"write", dir, "--address", "kill/" + std::to_string(i % 5), "--message",
                      "kept " + std::to_string(i)},
                     pass);
    ASSERT_EQ(w.status, 0) << w.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(w.out, m, write_done));
    reported.events.insert(m[1]);
  }
  ASSERT_EQ(Velt({"log", dir}, pass).status, 0);  // held here: missing once gone
  // Where they are taken back from: a backup of the carrier, and a sync
  // engine's versions folder holding each object under its name and time.
  std::string backup = tmp / "backup";
  fs::copy(dir, backup, fs::copy_options::recursive);
  std::string versions = tmp / "versions";
  std::vector<frame::ID> ids;
  std::map<frame::ID, std::string> files;  // relative to the carrier
  {
    base::Result<carrier::Carrier> car = carrier::Carrier::Open(
        std::make_shared<store::FS>(dir), base::AsBytes(std::string_view(kPassphrase)));
    ASSERT_TRUE(car.ok());
    ASSERT_FALSE(car->objects().Each([&](const frame::ID& id, base::ByteView) {
      if (id != car->Anchor()) {
        ids.push_back(id);
      }
      return base::Error();
    }));
    for (const frame::ID& id : ids) {
      files[id] = car->objects().File(id).value();
      std::string kept = versions + "/.stversions/" + files[id] + "~20270103-101010";
      fs::create_directories(fs::path(kept).parent_path());
      fs::copy_file(dir + "/" + files[id], kept);
    }
  }
  ASSERT_EQ(ids.size(), 40u);
  // Which of `gone` are stored now; fails on a file that is there and not
  // whole.
  auto present = [&](const std::vector<frame::ID>& gone) {
    std::set<frame::ID> out;
    base::Result<carrier::Carrier> car = carrier::Carrier::Open(
        std::make_shared<store::FS>(dir), base::AsBytes(std::string_view(kPassphrase)));
    if (!car.ok()) {
      ADD_FAILURE() << "the carrier no longer opens: " << car.error().Message();
      return out;
    }
    for (const frame::ID& id : gone) {
      base::Result<base::Bytes> raw = car->objects().Get(id);
      if (raw.ok()) {
        out.insert(id);
      } else {
        EXPECT_TRUE(base::Is(raw.error(), carrier::kNotFound))
            << id.Short() << " is there and not whole: " << raw.error().Message();
      }
    }
    return out;
  };

  std::mt19937 rng(Seed());
  std::regex taken("^taken back ([0-9]+) events? from ");
  double typical = 0.1, typical_on = 0.05;
  int kills = 0, finished = 0, rounds = 0;
  size_t kept_by_killed = 0;
  auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  for (int round = 0; More(round, 30, 0.4, elapsed()); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ++rounds;
    const std::string from = round % 2 == 0 ? backup : versions;
    std::vector<frame::ID> gone = ids;
    std::shuffle(gone.begin(), gone.end(), rng);
    gone.resize(5 + rng() % 20);
    for (const frame::ID& id : gone) {
      fs::remove(dir + "/" + files[id]);
    }
    // Every third round first goes on without them, killed too: main is
    // left where it was or moved, and said again, it leaves writes working.
    const bool going_on = round % 3 == 2;
    if (going_on) {
      for (int attempt = 0; attempt < 4; ++attempt) {
        Options options = pass;
        options.timeout_seconds =
            std::uniform_real_distribution<double>(0.0005, 1.2 * typical_on)(rng);
        Outcome r = Velt({"recover", dir, "--go-on"}, options);
        if (r.status == 0) {
          ++finished;
          typical_on = std::max(r.seconds, 0.002);
        } else {
          ASSERT_TRUE(r.timed_out) << "going on failed without being killed: " << r.err;
          ++kills;
        }
        std::map<std::string, frame::ID> refs = RefsOf(dir);
        ASSERT_TRUE(refs.contains("main"));
        Outcome log = Velt({"log", dir}, pass);
        ASSERT_EQ(log.status, 0) << "log after a killed go-on: " << log.err;
      }
      Outcome on = Velt({"recover", dir, "--go-on"}, pass);
      ASSERT_EQ(on.status, 0) << on.err;
      Outcome w = Velt({"write", dir, "--address", "kill/on", "--message", ""}, pass);
      ASSERT_EQ(w.status, 0) << "a write after going on: " << w.err;
      std::smatch m;
      ASSERT_TRUE(std::regex_search(w.out, m, write_done));
      reported.events.insert(m[1]);
    }
    std::set<frame::ID> back;
    for (int attempt = 0; attempt < 6; ++attempt) {
      Options options = pass;
      options.timeout_seconds = std::uniform_real_distribution<double>(0.0005, 1.2 * typical)(rng);
      Outcome r = Velt({"recover", dir, "--from", from}, options);
      if (r.status == 0) {
        ++finished;
        typical = r.seconds;
      } else {
        ASSERT_TRUE(r.timed_out) << "recover failed without being killed: " << r.err;
        ++kills;
      }
      std::set<frame::ID> now = present(gone);
      for (const frame::ID& id : back) {
        EXPECT_TRUE(now.contains(id)) << id.Short() << " was taken back and is gone again";
      }
      // A report, printed at the end, means everything came back.
      if (std::regex_search(r.out, taken)) {
        EXPECT_EQ(now.size(), gone.size()) << r.out;
        EXPECT_TRUE(Leftovers(dir).empty());
      }
      Outcome log = Velt({"log", dir}, pass);
      ASSERT_EQ(log.status, 0) << "log after a killed recover: " << log.err;
      back = std::move(now);
      if (HasFatalFailure() || HasNonfatalFailure()) {
        return;
      }
    }
    // Said again, it finishes, taking back what is still not here.
    Outcome again = Velt({"recover", dir, "--from", from}, pass);
    ASSERT_EQ(again.status, 0) << again.err;
    typical = std::max(again.seconds, 0.002);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(again.out, m, taken)) << again.out;
    EXPECT_EQ(std::stoul(m[1]), gone.size() - back.size()) << again.out;
    EXPECT_NE(again.out.find("nothing named here is missing now\n"), std::string::npos)
        << again.out;
    kept_by_killed += back.size();
    EXPECT_EQ(present(gone).size(), gone.size());
    EXPECT_TRUE(Leftovers(dir).empty());
    if (going_on) {
      // What came back stands on no branch: the next write on main joins it.
      Outcome w = Velt({"write", dir, "--address", "kill/joined", "--message", ""}, pass);
      ASSERT_EQ(w.status, 0) << w.err;
      std::smatch joined;
      ASSERT_TRUE(std::regex_search(w.out, joined, write_done));
      reported.events.insert(joined[1]);
    }
    Outcome verify = Velt({"verify", dir}, pass);
    ASSERT_EQ(verify.status, 0) << verify.out << verify.err;
    CheckCarrier(dir, reported);
    if (HasFatalFailure() || HasNonfatalFailure()) {
      return;
    }
  }
  std::printf(
      "%d rounds, %d kills and %d finished runs in %.1f s; %zu events taken back by runs "
      "killed later\n",
      rounds, kills, finished, elapsed(), kept_by_killed);
  EXPECT_GT(kills, 0);
  EXPECT_GT(finished, 0);
}

namespace {

// Every file below `dir` but the machine's cache, with its bytes.
std::map<std::string, std::string> TreeOf(const std::string& dir) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string rel = fs::relative(e.path(), dir).string();
    if (e.is_regular_file() && !rel.starts_with(".velt/cache/")) {
      out[rel] = std::string(base::AsText(base::ReadFileLimited(e.path(), 1 << 20).value()));
    }
  }
  return out;
}

}  // namespace

// Another ledger's history, made apart under the same folder name and
// merged in as a sync engine leaves it, moved out by a write or by
// `keys --drop` (which also leaves a drop mark) killed at random, once or
// twice, before a write that is left to finish. After every kill both
// ledgers open (the other one in its own folder, whole, once that folder is
// there) and verify; after the finished write each holds every event and
// key it was made with; a key reported dropped is never back, and one
// missing once stays missing.
TEST(Kill, PartingAndDropsKilledAtRandomKeepBothLedgersAndBringNoKeyBack) {
  namespace fs = std::filesystem;
  TempDir tmp;
  Options pass = WithPassphrase(kPassphrase);
  // The two carriers, made apart; the other's events and keys as shown.
  std::string made = tmp / "made/c", other = tmp / "other/c";
  ASSERT_EQ(Velt({"init", made, "--message", "first page here"}, pass).status, 0);
  ASSERT_EQ(Velt({"grant", made, "--to", "phone"}, pass).status, 0);
  ASSERT_EQ(Velt({"init", other, "--message", "first page there"}, pass).status, 0);
  ASSERT_EQ(Velt({"write", other, "--address", "there", "--message", "x"}, pass).status, 0);
  ASSERT_EQ(Velt({"grant", other, "--to", "tablet"}, pass).status, 0);
  ResealWithRounds(made, 1);
  ResealWithRounds(other, 1);
  const std::string other_log = Velt({"log", other}, pass).out;
  const std::string other_keys = Velt({"keys", other}, pass).out;
  const std::string here_log = Velt({"log", made}, pass).out;
  auto merged = TreeOf(made);
  for (const auto& [name, bytes] : TreeOf(other)) {
    merged[name == "velt.json" ? "velt.sync-conflict-20270103-101010-ABCDEFG.json" : name] = bytes;
  }

  std::mt19937 rng(Seed());
  std::regex dropped_done("dropped \"phone\"");
  double write_time = 0.05, drop_time = 0.05;
  int kills = 0, parted = 0, dropped = 0;
  auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  for (int i = 0; More(i, 20, 0.3, elapsed()); ++i) {
    SCOPED_TRACE(std::string("round ").append(std::to_string(i)));
    std::string dir = tmp / ("r" + std::to_string(i) + "/c");
    for (const auto& [name, bytes] : merged) {
      fs::create_directories(fs::path(dir + "/" + name).parent_path());
      WriteFile(dir + "/" + name, bytes);
    }
    bool phone_gone = false, phone_reported = false;
    auto check = [&](const std::string& when) {
      SCOPED_TRACE(when);
      Outcome v = Velt({"verify", dir}, pass);
      ASSERT_EQ(v.status, 0) << v.out << v.err;
      EXPECT_EQ(v.out.find("\nleft "), std::string::npos) << v.out;
      std::string log = Velt({"log", dir}, pass).out;
      std::istringstream lines(here_log);
      for (std::string line; std::getline(lines, line);) {
        EXPECT_NE(log.find(line + "\n"), std::string::npos) << line << " is gone";
      }
      if (fs::exists(dir + "-2")) {
        Outcome w = Velt({"verify", dir + "-2"}, pass);
        EXPECT_EQ(w.status, 0) << w.out << w.err;
        EXPECT_EQ(Velt({"log", dir + "-2"}, pass).out, other_log);
        EXPECT_EQ(Velt({"keys", dir + "-2"}, pass).out, other_keys);
      }
      // Dropped together: the key and its grant's record, or neither.
      std::string keys = Velt({"keys", dir}, pass).out;
      bool has_phone = keys.find("key:phone\n") != std::string::npos;
      EXPECT_EQ(keys.find("authority:phone\n") != std::string::npos, has_phone) << keys;
      EXPECT_NE(keys.find("root\n"), std::string::npos) << keys;
      EXPECT_FALSE(has_phone && (phone_gone || phone_reported))
          << "\"phone\" is back after it was " << (phone_reported ? "reported dropped" : "gone");
      phone_gone = phone_gone || !has_phone;
    };
    int attempts = 1 + static_cast<int>(rng() % 2);
    for (int k = 0; k < attempts; ++k) {
      bool drop = !phone_gone && rng() % 2 == 0;
      std::vector<std::string> args =
          drop ? std::vector<std::string>{"keys", dir, "--drop", "phone"}
               : std::vector<std::string>{"write", dir, "--address", "kill", "--message", "x"};
      Options options = pass;
      double& typical = drop ? drop_time : write_time;
      options.timeout_seconds = std::uniform_real_distribution<double>(0.0005, 1.2 * typical)(rng);
      Outcome r = Velt(args, options);
      if (r.status == 0) {
        typical = r.seconds;
      } else {
        ASSERT_TRUE(r.timed_out) << args[0] << " failed without being killed: " << r.err;
        ++kills;
      }
      if (drop && std::regex_search(r.out, dropped_done)) {
        phone_reported = true;
        ++dropped;
      }
      check("after " + args[0] + (r.timed_out ? ", killed" : ""));
      if (HasFatalFailure() || HasNonfatalFailure()) {
        return;
      }
    }
    // A writer left to finish finishes the parting.
    Outcome done = Velt({"write", dir, "--address", "kill", "--message", "done"}, pass);
    ASSERT_EQ(done.status, 0) << done.err;
    check("after a finished write");
    ASSERT_TRUE(fs::exists(dir + "-2")) << "the other ledger was not moved out";
    for (const auto& [name, bytes] : TreeOf(dir)) {
      EXPECT_FALSE(name.starts_with(".velt/parting/")) << name << " was left";
      EXPECT_EQ(name.find("sync-conflict"), std::string::npos) << name << " was left";
    }
    ++parted;
    if (HasFatalFailure() || HasNonfatalFailure()) {
      return;
    }
    fs::remove_all(fs::path(dir).parent_path());
  }
  std::printf("%d kills over %d partings in %.1f s; \"phone\" reported dropped %d times\n", kills,
              parted, elapsed(), dropped);
  EXPECT_GT(kills, 0);
  EXPECT_GT(parted, 0);
}

}  // namespace velt::e2e
