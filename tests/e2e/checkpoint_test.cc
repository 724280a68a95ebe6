// The checkpoint this machine keeps of a carrier, against the carrier it
// stands for. Damage to an object file that leaves the folder's listing as
// the checkpoint knows it (written over in place, cut short, a bit flipped,
// or removed and made again under the same file number), to the genesis or
// to the head, gives the answers a load of every object gives, and a write
// is refused as such a load refuses it. Readers leave the carrier byte for
// byte as it was, an old cache folder in the carrier included, which the
// next write removes; a carrier that cannot be written opens, lists and
// keeps a checkpoint all the same; a copy of a carrier folder keeps a
// checkpoint of its own.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "base/bytes.h"
#include "carrier/carrier.h"
#include "daemon/client_test_util.h"
#include "run.h"
#include "store/fs.h"

namespace velt::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr char kPass[] = "checked against the carrier";

// The passphrase, with `cache` as the user's cache folder.
Options In(const std::string& cache) {
  Options o = WithPassphrase(kPass);
  o.env.emplace_back("XDG_CACHE_HOME", cache);
  return o;
}

std::string Slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The files of the checkpoint in the cache folder `cache`.
std::vector<std::string> CacheFiles(const std::string& cache) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(cache + "/velt", ec)) {
    out.push_back(e.path().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A folder made again with the content `from` has (files and folders).
void CopyInto(const std::string& from, const std::string& to) {
  fs::remove_all(to);
  fs::create_directories(to);
  fs::copy(from, to, fs::copy_options::recursive);
}

// The object file of an event, and the head of main, through the carrier.
struct Facts {
  std::string genesis_file;
  std::string head_file;
  std::string other_file;  // an event's that is neither
};

Facts FactsOf(const std::string& dir) {
  base::Result<carrier::Carrier> car = carrier::Carrier::Open(
      std::make_shared<store::FS>(dir), base::AsBytes(std::string_view(kPass)));
  EXPECT_TRUE(car.ok()) << car.error().Message();
  if (!car.ok()) {
    return {};
  }
  frame::ID head = car->refs().Get("main").value().value();
  Facts out;
  out.genesis_file = dir + "/" + car->objects().File(car->Anchor()).value();
  out.head_file = dir + "/" + car->objects().File(head).value();
  for (const auto& e : fs::recursive_directory_iterator(dir + "/.velt/objects")) {
    std::string p = e.path().string();
    if (e.is_regular_file() && p != out.genesis_file && p != out.head_file) {
      out.other_file = p;
    }
  }
  return out;
}

enum class Damage { kOverwrite, kTruncate, kBitFlip, kRecreate };

const char* Named(Damage d) {
  switch (d) {
    case Damage::kOverwrite:
      return "written over in place";
    case Damage::kTruncate:
      return "cut short";
    case Damage::kBitFlip:
      return "a bit flipped";
    case Damage::kRecreate:
      return "made again with the same file number";
  }
  return "";
}

// Damages `path` in place: the folder's listing keeps its name and file
// number. A file made again takes another object's bytes; when the file
// system gives the new file another number every time (bounded tries), it
// is written in place and an entry made and removed beside it, which is how
// the listing sees a file made again under the same number. False then.
bool DamageFile(const std::string& path, Damage d, const std::string& other) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  const auto size = static_cast<size_t>(st.st_size);
  auto writeAt = [&](const std::string& bytes, off_t at) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  };
  switch (d) {
    case Damage::kOverwrite:
      writeAt(std::string(size, 'x'), 0);
      return true;
    case Damage::kTruncate:
      EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(size / 2)), 0);
      return true;
    case Damage::kBitFlip: {
      std::string bytes = Slurp(path);
      writeAt(std::string(1, static_cast<char>(bytes[size / 2] ^ 0x10)),
              static_cast<off_t>(size / 2));
      return true;
    }
    case Damage::kRecreate: {
      const std::string bytes = Slurp(other);
      for (int tries = 0; tries < 50; ++tries) {
        ::unlink(path.c_str());
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        struct stat now;
        ::fstat(fd, &now);
        ::close(fd);
        if (now.st_ino == st.st_ino) {
          return true;
        }
      }
      // Another number: the listing would see a file replaced. The same
      // listing as a file made again under the old number, then.
      std::string folder = fs::path(path).parent_path().string();
      std::string kept = folder + "/kept";
      fs::rename(path, kept);
      WriteFile(path, "");
      ::unlink(path.c_str());
      fs::rename(kept, path);
      return false;
    }
  }
  return true;
}

// What a checkpoint may say beside a full load's answer: that it was set
// aside, and that what it held is missing (held here once), where a load
// with no memory of it counts it as waiting.
std::string Remembering(const std::string& text) {
  std::string out;
  std::stringstream ss(text);
  for (std::string line; std::getline(ss, line);) {
    if (line.starts_with("note: the checkpoint disagreed with the carrier (") ||
        std::regex_match(line,
                         std::regex("missing   [0-9]+ events? held here once and gone since"))) {
      continue;
    }
    out += line + "\n";
  }
  return out;
}

class Checkpoint : public ::testing::Test {
 protected:
  // A carrier of a genesis and three notes, with its checkpoint in the
  // cache folder `cache`, which is kept in `kept`.
  void Make(const std::string& dir, const std::string& cache, const std::string& kept) {
    ASSERT_EQ(Velt({"init", dir, "--message", "first page"}, In(cache)).status, 0);
    for (int i = 1; i <= 3; ++i) {
      Outcome w =
          Velt({"write", dir, "--address", "notes", "--message", fmt::format("n{}", i)}, In(cache));
      ASSERT_EQ(w.status, 0) << w.err;
    }
    Outcome log = Velt({"log", dir}, In(cache));
    ASSERT_EQ(log.status, 0) << log.err;
    ASSERT_FALSE(CacheFiles(cache).empty()) << "no checkpoint was kept";
    CopyInto(cache, kept);
  }
  TempDir tmp_;
};

TEST_F(Checkpoint, DamageItCannotSeeGivesTheAnswersOfALoadOfEveryObject) {
  struct Case {
    Damage damage;
    bool genesis;  // else the head of main
  };
  std::vector<Case> cases;
  for (Damage d : {Damage::kOverwrite, Damage::kTruncate, Damage::kBitFlip, Damage::kRecreate}) {
    cases.push_back({d, true});
    cases.push_back({d, false});
  }
  int same_number = 0, recreations = 0;
  for (size_t n = 0; n < cases.size(); ++n) {
    const Case& c = cases[n];
    SCOPED_TRACE(std::string(c.genesis ? "the genesis " : "the head ") + Named(c.damage));
    const std::string base = tmp_ / ("case" + std::to_string(n));
    const std::string dir = base + "/c", copy = base + "/copy";
    const std::string cache = base + "/with", kept = base + "/kept", none = base + "/none";
    Make(dir, cache, kept);
    if (HasFatalFailure()) {
      return;
    }
    Facts facts = FactsOf(dir);
    bool same =
        DamageFile(c.genesis ? facts.genesis_file : facts.head_file, c.damage, facts.other_file);
    if (c.damage == Damage::kRecreate) {
      ++recreations;
      same_number += same ? 1 : 0;
    }
    // Byte for byte the same carrier: the copy is another folder, with no
    // checkpoint of its own.
    CopyInto(dir, copy);
    auto with = [&](const std::vector<std::string>& args) {
      CopyInto(kept, cache);  // the checkpoint as it was before the damage
      std::vector<std::string> a = args;
      a.insert(a.begin() + 1, dir);
      return Velt(a, In(cache));
    };
    auto without = [&](const std::vector<std::string>& args) {
      fs::remove_all(none);
      fs::create_directories(none);
      std::vector<std::string> a = args;
      a.insert(a.begin() + 1, copy);
      return Velt(a, In(none));
    };

    Outcome log_with = with({"log"}), log_without = without({"log"});
    EXPECT_EQ(log_with.status, log_without.status) << log_with.err << log_without.err;
    EXPECT_EQ(log_with.out, log_without.out) << log_with.err << log_without.err;
    if (log_without.status != 0) {
      EXPECT_EQ(log_with.err, log_without.err);
    }
    Outcome json_with = with({"log", "--json", "--long"});
    Outcome json_without = without({"log", "--json", "--long"});
    EXPECT_EQ(json_with.out, json_without.out);

    Outcome verify_with = with({"verify"}), verify_without = without({"verify"});
    EXPECT_EQ(verify_with.status, verify_without.status);
    EXPECT_EQ(Remembering(verify_with.out), verify_without.out) << verify_with.out;
    EXPECT_EQ(verify_with.err, verify_without.err);

    Outcome doc_with = with({"verify", "--json"}), doc_without = without({"verify", "--json"});
    EXPECT_EQ(doc_with.status, doc_without.status);
    json a = json::parse(doc_with.out, nullptr, false);
    json b = json::parse(doc_without.out, nullptr, false);
    ASSERT_TRUE(a.is_object() && b.is_object()) << doc_with.out << doc_without.out;
    // Missing (held here once) with the checkpoint is waiting without.
    for (json* d : {&a, &b}) {
      if ((*d)["missing"].is_number()) {
        (*d)["waiting"] = (*d)["waiting"].get<int>() + (*d)["missing"].get<int>();
        (*d)["missing"] = 0;
      }
      d->erase("checkpoint");
    }
    EXPECT_EQ(a, b) << doc_with.out << doc_without.out;

    // A write: refused, storing nothing, on both alike.
    const std::vector<std::string> write = {"write", "--address", "after", "--message", "m"};
    auto before_with = Snapshot(dir), before_without = Snapshot(copy);
    Outcome write_with = with(write), write_without = without(write);
    EXPECT_EQ(write_with.status, write_without.status) << write_with.out << write_without.out;
    EXPECT_NE(write_without.status, 0);
    EXPECT_EQ(write_with.out, write_without.out);
    EXPECT_EQ(Snapshot(dir), before_with) << "a refused write changed the carrier";
    EXPECT_EQ(Snapshot(copy), before_without);
    if (write_with.err != write_without.err) {
      // The checkpoint may name what the write stands on as missing.
      EXPECT_EQ(write_without.err,
                "error: event pending; not stored: an ancestor has not arrived\n");
      EXPECT_EQ(write_with.err,
                "error: event pending; not stored: an ancestor is missing: it was here once and "
                "is gone; take it back from a copy, or go on without it\n");
    }
    if (HasFatalFailure()) {
      return;
    }
  }
  std::printf("%d of %d files made again took the same file number\n", same_number, recreations);
}

// Runs every reader on `dir`, the daemon serving reads among them; their
// outputs, for comparing one round with the next.
std::string ReadAll(const std::string& dir, const Options& options, const std::string& sock) {
  std::string seen;
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"log", dir},
                                             {"log", dir, "--json", "--long"},
                                             {"verify", dir},
                                             {"verify", dir, "--json"},
                                             {"keys", dir},
                                             {"keys", dir, "--public"},
                                             {"show", dir}}) {
    Outcome r = Velt(args, options);
    EXPECT_EQ(r.status, 0) << args[0] << ": " << r.err;
    seen += r.out;
  }
  Running daemon({"daemon", dir, "--socket", sock}, options);
  bool up = false;
  for (int i = 0; i < 400 && !up; ++i) {
    up = daemon::testing::Client(sock).connected();
    if (!up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  EXPECT_TRUE(up) << daemon.Err();
  daemon::testing::Client c(sock);
  json log = c.AskJSON({{"op", "log"}});
  EXPECT_TRUE(log.value("ok", false)) << log.dump();
  for (const char* op : {"status", "announce"}) {
    EXPECT_TRUE(c.AskJSON({{"op", op}}).value("ok", false)) << op;
  }
  if (log.contains("events") && !log["events"].empty()) {
    json got = c.AskJSON({{"op", "get"}, {"id", log["events"][0]["id"]}});
    EXPECT_TRUE(got.value("ok", false)) << got.dump();
  }
  seen += log.dump();
  EXPECT_EQ(daemon.Stop(SIGINT, 10).status, 0);
  return seen;
}

// What earlier versions kept in the carrier: the cache folder, with a
// sync engine's copy of a file in it.
void PlantOldCache(const std::string& dir) {
  fs::create_directories(dir + "/.velt/cache");
  WriteFile(dir + "/.velt/cache/0123456789abcdef0123456789abcdef", "an old sealed base");
  WriteFile(
      dir + "/.velt/cache/0123456789abcdef0123456789abcdef.sync-conflict-20270101-101010-ABCDEFG",
      "another device's");
}

TEST_F(Checkpoint, ReadersLeaveTheCarrierAsItWasOldCacheFolderAndAll) {
  const std::string dir = tmp_ / "c", cache = tmp_ / "cache", sock = tmp_ / "s.sock";
  ASSERT_EQ(Velt({"init", dir, "--message", "first page"}, In(cache)).status, 0);
  ASSERT_EQ(Velt({"grant", dir, "--to", "phone"}, In(cache)).status, 0);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(Velt({"write", dir, "--address", "notes", "--message", "n"}, In(cache)).status, 0);
  }
  PlantOldCache(dir);
  const auto before = Snapshot(dir);
  // With no checkpoint (every object read, and a checkpoint kept), with
  // the one kept, and once the folders have settled (their stamps taken).
  fs::remove_all(cache);
  std::string first = ReadAll(dir, In(cache), sock);
  EXPECT_EQ(Snapshot(dir), before) << "a reader changed the carrier";
  EXPECT_FALSE(CacheFiles(cache).empty()) << "a reader that read every object kept no checkpoint";
  EXPECT_EQ(ReadAll(dir, In(cache), sock), first);
  EXPECT_EQ(Snapshot(dir), before) << "a reader changed the carrier";
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  EXPECT_EQ(ReadAll(dir, In(cache), sock), first);
  EXPECT_EQ(Snapshot(dir), before) << "a reader changed the carrier";
}

// What earlier versions kept in the carrier goes with the first write.
TEST_F(Checkpoint, TheNextWriteRemovesAnOldCacheFolder) {
  const std::string dir = tmp_ / "c", cache = tmp_ / "cache";
  ASSERT_EQ(Velt({"init", dir, "--message", "first page"}, In(cache)).status, 0);
  PlantOldCache(dir);
  ASSERT_EQ(Velt({"log", dir}, In(cache)).status, 0);
  EXPECT_TRUE(fs::exists(dir + "/.velt/cache"));
  Outcome w = Velt({"write", dir, "--address", "notes", "--message", "after"}, In(cache));
  ASSERT_EQ(w.status, 0) << w.err;
  EXPECT_FALSE(fs::exists(dir + "/.velt/cache")) << "the write left the old cache folder";
  Outcome verify = Velt({"verify", dir}, In(cache));
  EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
  EXPECT_EQ(verify.out.find("note:"), std::string::npos) << verify.out;
}

// A carrier on a medium this user cannot write (as root: one that only
// root may write, read by another user): it opens, lists and verifies,
// keeps its checkpoint in the user's own cache folder and uses it the next
// time; a write is refused with nothing changed.
TEST_F(Checkpoint, ACarrierThatCannotBeWrittenOpensListsAndKeepsACheckpoint) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root, to read as another user a carrier only root may write";
  }
  const int nobody = 65534;
  const std::string dir = tmp_ / "c", cache = tmp_ / "cache", mine = tmp_ / "nobody-cache";
  ASSERT_EQ(Velt({"init", dir, "--message", "first page"}, In(cache)).status, 0);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(Velt({"write", dir, "--address", "notes", "--message", "n"}, In(cache)).status, 0);
  }
  const std::string listed = Velt({"log", dir}, In(cache)).out;
  // Readable by all, writable by root alone, down from the test's folder.
  fs::permissions(tmp_.path(), fs::perms::others_read | fs::perms::others_exec,
                  fs::perm_options::add);
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    fs::permissions(
        e.path(),
        e.is_directory() ? fs::perms::others_read | fs::perms::others_exec : fs::perms::others_read,
        fs::perm_options::add);
  }
  fs::permissions(dir, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  fs::create_directories(mine);
  ASSERT_EQ(::chown(mine.c_str(), nobody, nobody), 0);
  Options as = In(mine);
  as.uid = nobody;
  as.cwd = mine;
  // The build may sit where only root can reach it (a private temporary
  // folder, as a fresh clone's is): the user runs a copy beside the carrier.
  as.bin = tmp_ / "velt";
  std::error_code ec;
  fs::copy_file(std::getenv("VELT_BIN"), as.bin, ec);
  ASSERT_FALSE(ec) << ec.message();
  fs::permissions(as.bin, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  const auto before = Snapshot(dir);

  Outcome first = Velt({"log", dir}, as);
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, listed);
  std::vector<std::string> kept = CacheFiles(mine);
  ASSERT_FALSE(kept.empty()) << "no checkpoint was kept in the user's cache folder";
  std::map<std::string, std::string> contents;
  for (const std::string& f : kept) {
    contents[f] = Slurp(f);
  }
  // The next opening reads through it: it stays as it was (a load of every
  // object would have replaced it, each base having an id of its own).
  Outcome second = Velt({"log", dir}, as);
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out, listed);
  EXPECT_EQ(second.err, "");
  EXPECT_EQ(CacheFiles(mine), kept);
  for (const std::string& f : kept) {
    EXPECT_EQ(Slurp(f), contents[f]) << "the checkpoint was not used but replaced";
  }
  Outcome verify = Velt({"verify", dir}, as);
  EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
  EXPECT_EQ(verify.out.find("note:"), std::string::npos) << verify.out;

  Outcome write = Velt({"write", dir, "--address", "notes", "--message", "no"}, as);
  EXPECT_EQ(write.status, 1);
  EXPECT_TRUE(write.err.starts_with("error: ")) << write.err;
  EXPECT_EQ(write.err.find('\n'), write.err.size() - 1) << write.err;
  EXPECT_EQ(Snapshot(dir), before) << "reading or a refused write changed the carrier";
}

// A copy of a carrier folder is another carrier here, with a checkpoint of
// its own: neither it nor the original finds its checkpoint disagreeing.
TEST_F(Checkpoint, ACopyOfTheFolderKeepsACheckpointOfItsOwn) {
  const std::string dir = tmp_ / "c", copy = tmp_ / "copy", cache = tmp_ / "cache";
  ASSERT_EQ(Velt({"init", dir, "--message", "first page"}, In(cache)).status, 0);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(Velt({"write", dir, "--address", "notes", "--message", "n"}, In(cache)).status, 0);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  ASSERT_EQ(Velt({"log", dir}, In(cache)).status, 0);
  ASSERT_EQ(std::system(("cp -a '" + dir + "' '" + copy + "'").c_str()), 0);
  const std::string listed = Velt({"log", dir}, In(cache)).out;
  auto quiet = [&](const std::string& d, const std::string& expected) {
    SCOPED_TRACE(d);
    Outcome log = Velt({"log", d}, In(cache));
    EXPECT_EQ(log.status, 0) << log.err;
    EXPECT_EQ(log.err, "");
    if (!expected.empty()) {
      EXPECT_EQ(log.out, expected);
    }
    Outcome verify = Velt({"verify", d}, In(cache));
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
    EXPECT_EQ(verify.out.find("note:"), std::string::npos) << verify.out;
    Outcome doc = Velt({"verify", d, "--json"}, In(cache));
    EXPECT_EQ(json::parse(doc.out, nullptr, false).value("checkpoint", json()), json()) << doc.out;
  };
  quiet(copy, listed);
  quiet(dir, listed);
  // Each goes its own way.
  ASSERT_EQ(
      Velt({"write", copy, "--address", "notes", "--message", "on the copy"}, In(cache)).status, 0);
  ASSERT_EQ(
      Velt({"write", dir, "--address", "notes", "--message", "on the original"}, In(cache)).status,
      0);
  quiet(copy, "");
  quiet(dir, "");
  EXPECT_EQ(Velt({"log", dir}, In(cache)).out.find("on the copy"), std::string::npos);
  EXPECT_NE(Velt({"log", copy}, In(cache)).out.find("on the copy"), std::string::npos);
}

}  // namespace
}  // namespace velt::e2e
