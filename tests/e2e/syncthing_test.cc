// One vault on two devices kept in step by two real Syncthing instances on
// 127.0.0.1: each with its own home and generated keys, static addresses,
// no global or local discovery, relays or NAT, its GUI and REST interface on
// loopback with an API key, the vault folder rescanned every second and
// watched, as the README's set-up has it. The test starts and stops both
// and waits for them only so long.
//
// Both devices write and grant while one engine is stopped, and again
// while both run (where the engine makes conflict copies); one engine is
// killed while it receives. After each, when the engines have settled:
// every event either device reported is on both, both keys are in both
// keyrings, `velt verify` passes on both, and the next write leaves one
// head.
//
// The checks marked [every stored event] need the ledger to be every sound
// object in the store, not only what the references reach: an engine that
// keeps one device's reference over the other's leaves the other's events
// stored on no reference.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <thread>

#include "run.h"

extern char** environ;

namespace velt::e2e {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

const char kPass[] = "one vault, two devices";
const char kFolder[] = "vault";
// How long the engines get to settle after a change, and to start.
constexpr double kSettleSeconds = 90;
constexpr double kStartSeconds = 30;

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string Slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Runs `argv` with its output going to `log`; its process id.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<std::string> env = {"STNOUPGRADE=1", "STNODEFAULTFOLDER=1"};
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv = *e;
    if (!kv.starts_with("VELT_PASSPHRASE")) {
      env.push_back(kv);
    }
  }
  std::vector<char*> args, envp;
  for (const std::string& a : argv) {
    args.push_back(const_cast<char*>(a.c_str()));
  }
  args.push_back(nullptr);
  for (std::string& e : env) {
    envp.push_back(e.data());
  }
  envp.push_back(nullptr);
  pid_t pid = -1;
  int err = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return err == 0 ? pid : -1;
}

// Waits up to `seconds` for `pid` to end; whether it did.
bool Reap(pid_t pid, double seconds) {
  auto start = Clock::now();
  while (Since(start) < seconds) {
    int status = 0;
    pid_t got = waitpid(pid, &status, WNOHANG);
    if (got == pid || (got < 0 && errno == ECHILD)) {
      return true;
    }
    Pause(50);
  }
  return false;
}

// Runs `argv` to its end (at most 60 s); its output.
std::string Output(const std::vector<std::string>& argv, const std::string& scratch) {
  fs::remove(scratch);
  pid_t pid = Spawn(argv, scratch);
  if (pid < 0 || !Reap(pid, 60)) {
    if (pid > 0) {
      kill(pid, SIGKILL);
      Reap(pid, 5);
    }
    return "";
  }
  return Slurp(scratch);
}

int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  close(fd);
  return port;
}

// One HTTP request to 127.0.0.1:`port`; the body of a 200 reply read as
// JSON, or null.
json Rest(int port, const std::string& method, const std::string& path, const std::string& key) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  timeval timeout{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    std::string request = method + " " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\nX-API-Key: " +
                          key + "\r\nContent-Length: 0\r\n\r\n";
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
      char buf[8192];
      for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) {
        reply.append(buf, static_cast<size_t>(n));
      }
    }
  }
  close(fd);
  size_t body = reply.find("\r\n\r\n");
  if (!reply.starts_with("HTTP/1.") || reply.find(" 200 ") != reply.find(' ') ||
      body == std::string::npos) {
    return nullptr;
  }
  return json::parse(reply.substr(body + 4), nullptr, /*allow_exceptions=*/false);
}

// One Syncthing instance: its home, its vault folder, its ports.
class Engine {
 public:
  Engine(const std::string& name, const std::string& root)
      : name_(name), home_(root + "/" + name + "-home"), vault_(root + "/" + name + "-vault") {
    fs::create_directories(vault_ + "/.stfolder");
    Output({"syncthing", "generate", "--home=" + home_, "--no-default-folder",
            "--skip-port-probing"},
           home_ + ".out");
    std::smatch m;
    std::string shown =
        Output({"syncthing", "serve", "--home=" + home_, "--device-id"}, home_ + ".out");
    if (std::regex_search(shown, m, std::regex("[A-Z2-7]{7}(-[A-Z2-7]{7}){7}"))) {
      id_ = m[0];
    }
    listen_ = FreePort();
    gui_ = FreePort();
    key_ = "velt-test-" + name;
  }
  ~Engine() { Kill(); }

  const std::string& id() const { return id_; }
  const std::string& vault() const { return vault_; }
  const std::string& name() const { return name_; }
  int listen() const { return listen_; }

  // The whole configuration: this device, the other at its static address,
  // the vault folder shared with both, and nothing that reaches beyond
  // loopback.
  void Configure(const Engine& other) {
    std::string folder =
        "  <folder id=\"" + std::string(kFolder) + "\" label=\"vault\" path=\"" + vault_ +
        "\" type=\"sendreceive\" rescanIntervalS=\"1\" fsWatcherEnabled=\"true\" "
        "fsWatcherDelayS=\"1\" ignorePerms=\"false\" autoNormalize=\"true\">\n"
        "    <filesystemType>basic</filesystemType>\n"
        "    <device id=\"" + id_ + "\"></device>\n"
        "    <device id=\"" + other.id_ + "\"></device>\n"
        "    <minDiskFree unit=\"%\">0</minDiskFree>\n"
        "    <pullerPauseS>1</pullerPauseS>\n"
        "    <maxConflicts>10</maxConflicts>\n"
        "  </folder>\n";
    std::string devices =
        "  <device id=\"" + id_ + "\" name=\"" + name_ +
        "\" compression=\"metadata\"><address>dynamic</address></device>\n"
        "  <device id=\"" + other.id_ + "\" name=\"" + other.name_ +
        "\" compression=\"metadata\"><address>tcp://127.0.0.1:" +
        std::to_string(other.listen_) + "</address></device>\n";
    std::string options =
        "  <gui enabled=\"true\" tls=\"false\"><address>127.0.0.1:" + std::to_string(gui_) +
        "</address><apikey>" + key_ + "</apikey></gui>\n"
        "  <options>\n"
        "    <listenAddress>tcp://127.0.0.1:" + std::to_string(listen_) + "</listenAddress>\n"
        "    <globalAnnounceEnabled>false</globalAnnounceEnabled>\n"
        "    <localAnnounceEnabled>false</localAnnounceEnabled>\n"
        "    <relaysEnabled>false</relaysEnabled>\n"
        "    <natEnabled>false</natEnabled>\n"
        "    <startBrowser>false</startBrowser>\n"
        "    <urAccepted>-1</urAccepted>\n"
        "    <crashReportingEnabled>false</crashReportingEnabled>\n"
        "    <autoUpgradeIntervalH>0</autoUpgradeIntervalH>\n"
        "    <reconnectionIntervalS>1</reconnectionIntervalS>\n"
        "    <minHomeDiskFree unit=\"%\">0</minHomeDiskFree>\n"
        "  </options>\n";
    WriteFile(home_ + "/config.xml",
              "<configuration version=\"36\">\n" + folder + devices + options + "</configuration>\n");
    // What the README says to keep out of sync: velt's files being written.
    // velt's files while it writes them, and what a device keeps to open
    // faster (both devices here share one machine's name for it).
    WriteFile(vault_ + "/.stignore", "(?d).velt-tmp-*\n(?d)**/.velt/cache\n");
  }

  bool Start() {
    pid_ = Spawn({"syncthing", "serve", "--home=" + home_, "--no-browser", "--no-restart",
                  "--no-upgrade"},
                 home_ + "/serve.log");
    auto start = Clock::now();
    while (Since(start) < kStartSeconds) {
      if (!Get("/rest/system/ping").is_null()) {
        return true;
      }
      Pause(100);
    }
    return false;
  }
  // Stopped as a person stops it: asked, and waited for.
  void Stop() {
    if (pid_ > 0) {
      Post("/rest/system/shutdown");
      if (!Reap(pid_, 20)) {
        Kill();
      }
      pid_ = -1;
    }
  }
  // Killed at once, whatever it was doing.
  void Kill() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      Reap(pid_, 20);
      pid_ = -1;
    }
  }

  json Get(const std::string& path) const { return Rest(gui_, "GET", path, key_); }
  json Post(const std::string& path) const { return Rest(gui_, "POST", path, key_); }
  bool ConnectedTo(const Engine& other) const {
    json c = Get("/rest/system/connections");
    return !c.is_null() && c["connections"].contains(other.id_) &&
           c["connections"][other.id_].value("connected", false);
  }
  json Status() const { return Get(std::string("/rest/db/status?folder=") + kFolder); }
  // Whether this side holds all it knows of and the other side holds all of
  // this side's.
  bool Done(const Engine& other) const {
    json s = Status();
    json c = Get(std::string("/rest/db/completion?folder=") + kFolder + "&device=" + other.id_);
    return !s.is_null() && !c.is_null() && s.value("state", "") == "idle" &&
           s.value("needTotalItems", -1) == 0 && s.value("pullErrors", -1) == 0 &&
           s.value("localBytes", -1) == s.value("globalBytes", -2) &&
           c.value("completion", 0.0) == 100.0 && c.value("needItems", -1) == 0;
  }

  std::string Log() const { return Slurp(home_ + "/serve.log"); }

 private:
  std::string name_;
  std::string home_;
  std::string vault_;
  std::string id_;
  std::string key_;
  int listen_ = -1;
  int gui_ = -1;
  pid_t pid_ = -1;
};

bool Connected(const Engine& a, const Engine& b) {
  auto start = Clock::now();
  while (Since(start) < kStartSeconds) {
    if (a.ConnectedTo(b) && b.ConnectedTo(a)) {
      return true;
    }
    Pause(200);
  }
  return false;
}

// Both sides scanned, then done and agreeing on the whole folder for a
// second and more.
bool Settled(const Engine& a, const Engine& b) {
  auto start = Clock::now();
  int steady = 0;
  while (Since(start) < kSettleSeconds) {
    if (steady == 0) {
      a.Post(std::string("/rest/db/scan?folder=") + kFolder);
      b.Post(std::string("/rest/db/scan?folder=") + kFolder);
    }
    json sa = a.Status(), sb = b.Status();
    bool agree = !sa.is_null() && !sb.is_null() &&
                 sa.value("globalBytes", -1) == sb.value("globalBytes", -2) &&
                 sa.value("globalFiles", -1) == sb.value("globalFiles", -2) &&
                 sa.value("globalDeleted", -1) == sb.value("globalDeleted", -2);
    steady = agree && a.Done(b) && b.Done(a) ? steady + 1 : 0;
    if (steady >= 4) {
      return true;
    }
    Pause(400);
  }
  return false;
}

// Every file a sync engine made as a conflict copy, below `dir`.
size_t ConflictCopies(const std::string& dir) {
  size_t n = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    n += e.path().filename().string().find("sync-conflict") != std::string::npos;
  }
  return n;
}

class Syncthing : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Output({"syncthing", "--version"}, tmp_ / "version").find("syncthing v") ==
        std::string::npos) {
      GTEST_SKIP() << "syncthing is not installed (make setup installs it)";
    }
    a_ = std::make_unique<Engine>("a", tmp_.path());
    b_ = std::make_unique<Engine>("b", tmp_.path());
    ASSERT_FALSE(a_->id().empty()) << "no device id for a";
    ASSERT_FALSE(b_->id().empty()) << "no device id for b";
    a_->Configure(*b_);
    b_->Configure(*a_);
    ASSERT_TRUE(a_->Start()) << a_->Log();
    ASSERT_TRUE(b_->Start()) << b_->Log();
    ASSERT_TRUE(Connected(*a_, *b_)) << a_->Log() << b_->Log();
  }
  void TearDown() override {
    if (HasFailure() && a_ != nullptr) {
      std::printf("--- a ---\n%s\n--- b ---\n%s\n", a_->Log().c_str(), b_->Log().c_str());
    }
    a_.reset();
    b_.reset();
  }

  static std::string Ledger(const Engine& e) { return e.vault() + "/ledgers/home"; }
  static Outcome Run(const std::vector<std::string>& args) {
    return Velt(args, WithPassphrase(kPass));
  }
  // Runs a writing command on a device, tried again as a person would
  // while it is refused because what another device wrote is still
  // arriving (a reference here before the events it names): refused, it
  // stores nothing. Bounded in tries.
  Outcome Writing(const std::vector<std::string>& args) {
    Outcome r;
    for (int i = 0; i < 40; ++i) {
      r = Run(args);
      if (r.status == 0) {
        break;
      }
      std::lock_guard hold(mu_);
      ++refusals_;
      Pause(250);
    }
    return r;
  }
  // Writes on the device's ledger; the short id it reports, kept.
  void Write(const Engine& e, const std::string& text) {
    Outcome r = Writing({"write", Ledger(e), "--address", "notes/" + e.name(), "--message", text});
    ASSERT_EQ(r.status, 0) << r.err;
    std::lock_guard hold(mu_);
    reported_.insert(r.out.substr(0, 8));
  }
  void Grant(const Engine& e, const std::string& to) {
    Outcome r = Writing({"grant", Ledger(e), "--to", to});
    ASSERT_EQ(r.status, 0) << r.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("grant ([0-9a-f]{8})")));
    std::lock_guard hold(mu_);
    reported_.insert(m[1]);
    keys_.insert(to);
  }
  // Three notes and a grant, as a person does on one device.
  void Session(const Engine& e, const std::string& tag) {
    for (int i = 1; i <= 3; ++i) {
      Write(e, tag + " note " + std::to_string(i));
    }
    Grant(e, tag);
  }

  // On both devices: `velt verify` passes and every key is kept (and, with
  // every stored event loaded, every event is there).
  void CheckBoth(const std::string& when) {
    SCOPED_TRACE(when);
    for (const Engine* e : {a_.get(), b_.get()}) {
      SCOPED_TRACE(e->name());
      Outcome verify = Run({"verify", Ledger(*e)});
      EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
      EXPECT_EQ(verify.out.find("left "), std::string::npos) << verify.out;
      std::string keys = Run({"keys", Ledger(*e)}).out;
      for (const std::string& key : keys_) {
        EXPECT_NE(keys.find("key:" + key + "\n"), std::string::npos)
            << "the keyring lost " << key << ":\n"
            << keys;
      }
      std::string log = Run({"log", Ledger(*e)}).out;
      for (const std::string& id : reported_) {
        EXPECT_NE(log.find(id + "  "), std::string::npos)
            << "[every stored event] " << id << " was reported written and is not shown";
      }
    }
  }
  // The next write on one device, once settled on both, leaves one head.
  void OneHeadAfterTheNextWrite(const Engine& on) {
    Write(on, "the next write");
    ASSERT_TRUE(Settled(*a_, *b_)) << "the engines did not settle";
    for (const Engine* e : {a_.get(), b_.get()}) {
      Outcome verify = Run({"verify", Ledger(*e)});
      std::smatch m;
      ASSERT_TRUE(std::regex_search(verify.out, m, std::regex("heads     ([^\n]*)\n")));
      EXPECT_TRUE(std::regex_match(m[1].str(), std::regex("[0-9a-f]{8} ")))
          << "[every stored event] " << e->name() << " has heads " << m[1];
      EXPECT_EQ(verify.out.find("copy "), std::string::npos)
          << "[every stored event] " << verify.out;
    }
  }

  TempDir tmp_;
  std::unique_ptr<Engine> a_, b_;
  std::mutex mu_;
  std::set<std::string> reported_;
  std::set<std::string> keys_;
  int refusals_ = 0;  // writes refused while another device's were arriving
};

TEST_F(Syncthing, TwoDevicesWritingApartAndTogetherLoseNoEventAndNoKey) {
  auto start = Clock::now();
  Outcome made = Run({"init", Ledger(*a_), "--message", "first page"});
  ASSERT_EQ(made.status, 0) << made.err;
  ASSERT_TRUE(Settled(*a_, *b_));
  ASSERT_EQ(Run({"verify", Ledger(*b_)}).status, 0);

  // One engine stopped: each device writes and grants on its own.
  b_->Stop();
  Session(*a_, "a1");
  Session(*b_, "b1");
  ASSERT_TRUE(b_->Start()) << b_->Log();
  ASSERT_TRUE(Connected(*a_, *b_));
  ASSERT_TRUE(Settled(*a_, *b_)) << "the engines did not settle";
  CheckBoth("after writing while one engine was stopped");
  OneHeadAfterTheNextWrite(*a_);

  // Both running: both devices write and grant at the same moments.
  std::thread other([&] { Session(*b_, "b2"); });
  Session(*a_, "a2");
  other.join();
  ASSERT_TRUE(Settled(*a_, *b_)) << "the engines did not settle";
  std::printf("conflict copies made while both ran: %zu on a, %zu on b; %d writes refused "
              "while the other's were arriving\n",
              ConflictCopies(a_->vault()), ConflictCopies(b_->vault()), refusals_);
  CheckBoth("after writing while both ran");
  // A copy of velt.json is absorbed by the next write on its device; an
  // engine may make a new one from a change that crosses that write, which
  // the write after absorbs in turn.
  std::vector<fs::path> before;
  for (const auto& f : fs::directory_iterator(Ledger(*b_))) {
    if (f.path().filename().string().find("sync-conflict") != std::string::npos) {
      before.push_back(f.path());
    }
  }
  OneHeadAfterTheNextWrite(*b_);
  for (const fs::path& copy : before) {
    EXPECT_FALSE(fs::exists(copy)) << copy << " was left after a write on " << b_->name();
  }

  // The vault opens on the other device through its sentences, too.
  Options see = WithPassphrase(kPass, "see the ledger\n");
  Outcome seen = Velt({b_->vault()}, see);
  EXPECT_EQ(seen.status, 0) << seen.err;
  EXPECT_NE(seen.out.find("all verified."), std::string::npos) << seen.out;
  std::printf("two devices settled three times in %.1f s\n", Since(start));
}

TEST_F(Syncthing, AnEngineKilledWhileItReceivesLosesNothing) {
  Outcome made = Run({"init", Ledger(*a_), "--message", "first page"});
  ASSERT_EQ(made.status, 0) << made.err;
  ASSERT_TRUE(Settled(*a_, *b_));
  Grant(*a_, "before");
  for (int i = 0; i < 40; ++i) {
    Write(*a_, "burst " + std::to_string(i));
  }
  // Killed once it has begun to take the burst in.
  a_->Post(std::string("/rest/db/scan?folder=") + kFolder);
  auto start = Clock::now();
  while (Since(start) < 20) {
    json s = b_->Status();
    if (!s.is_null() && (s.value("state", "") == "syncing" || s.value("needTotalItems", 0) > 0)) {
      break;
    }
    Pause(20);
  }
  b_->Kill();
  // Whatever arrived so far: the ledger there still opens and reads. Verify
  // passes, or fails only for events named and not here yet: nothing arrived
  // damaged.
  Outcome partial = Run({"verify", Ledger(*b_)});
  if (partial.status != 0) {
    EXPECT_TRUE(std::regex_match(partial.err,
                                 std::regex("error: waiting for [0-9]+ events from another "
                                            "device: they are named here and not here yet\n")))
        << "[every stored event] " << partial.out << partial.err;
  }
  Outcome read = Run({"log", Ledger(*b_)});
  EXPECT_EQ(read.status, 0) << "[every stored event] " << read.err;
  // Then it takes the rest in, and writes on.
  ASSERT_TRUE(b_->Start()) << b_->Log();
  ASSERT_TRUE(Connected(*a_, *b_));
  ASSERT_TRUE(Settled(*a_, *b_)) << "the engines did not settle";
  CheckBoth("after a kill while receiving");
  Session(*b_, "after");
  ASSERT_TRUE(Settled(*a_, *b_)) << "the engines did not settle";
  CheckBoth("after writing on the side that was killed");
  OneHeadAfterTheNextWrite(*a_);
}

}  // namespace
}  // namespace velt::e2e
