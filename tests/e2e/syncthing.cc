/*
 * Runs real Syncthing processes on this machine and waits until their folders agree, so that tests
 * can see what the engine leaves behind. An Engine gets its device id and two ports when built;
 * Configure then writes a config naming the other engines' ids and ports, so engines that share a
 * folder must be built before one is configured, and configured before they start. From Start on,
 * the state of an engine is read through its REST interface on loopback. Connected and Settled
 * poll that interface against a deadline and return false when it passes. Devices and TwoDevices
 * carry out this sequence for a group and for a pair.
 */
#include "syncthing.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "run.h"

// POSIX leaves it to the program to declare environ; no header has to.
extern char** environ;

namespace velt::e2e::sync {

namespace fs = std::filesystem;

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A file that cannot be opened reads as "", so a log not yet written is simply empty.
std::string Slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Starts argv[0], looked up on PATH, with no input and with both output streams appended to `log`.
// Gives the pid, which the caller must Reap, or -1 when the spawn fails.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // File actions run in the order they were added, so descriptor 1 is already the log when 2
  // becomes a copy of it.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<std::string> env = {"STNOUPGRADE=1", "STNODEFAULTFOLDER=1"};
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv = *e;
    // Variables whose names begin this way stay out of the engine's environment; the rest of ours
    // is passed on.
    if (!kv.starts_with("VELT_PASSPHRASE")) {
      env.push_back(kv);
    }
  }
  // Pointers are taken only once `env` is complete: a later push_back could move the strings and
  // leave envp dangling. Both arrays must end in a null pointer.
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

// Polls every 50 ms until the child has ended and been collected. ECHILD counts as ended, since
// there is then no such child left to wait for. On false the child still runs and still has to be
// reaped; nothing is killed here.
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

namespace {

// Runs `argv` to its end (at most 60 s); its output.
std::string Output(const std::vector<std::string>& argv, const std::string& scratch) {
  // Spawn appends, so an earlier run's output would otherwise be read as part of this one.
  fs::remove(scratch);
  pid_t pid = Spawn(argv, scratch);
  if (pid < 0 || !Reap(pid, 60)) {
    // The timeout case: the child is killed and reaped before giving up. A failed spawn has pid -1
    // and must not get here, as kill(-1) signals every process we may signal.
    if (pid > 0) {
      kill(pid, SIGKILL);
      Reap(pid, 5);
    }
    return "";
  }
  return Slurp(scratch);
}

// Binds to port 0, which makes the kernel choose an unused port, and reads the choice back with
// getsockname. Gives -1 if either call fails.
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
  // Bounds each blocking send and recv to 10 s. The polling loops look at their deadline only
  // between requests, so a silent engine would otherwise hold them forever.
  timeval timeout{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    // HTTP/1.0 without keep-alive has the server close the connection after its reply, and that
    // close is what ends the recv loop below.
    std::string request = method + " " + path +
                          " HTTP/1.0\r\nHost: 127.0.0.1\r\nX-API-Key: " + key +
                          "\r\nContent-Length: 0\r\n\r\n";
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
  // The status must follow the first space: in "HTTP/1.1 200 OK" both searches give 8, while a 404
  // whose body happens to contain " 200 " gives two different positions and is refused.
  if (!reply.starts_with("HTTP/1.") || reply.find(" 200 ") != reply.find(' ') ||
      body == std::string::npos) {
    return nullptr;
  }
  return json::parse(reply.substr(body + 4), nullptr, /*allow_exceptions=*/false);
}

}  // namespace

// When the program cannot be run, Output gives "" or text without the version mark, and both come
// out as false.
bool Installed(const std::string& scratch) {
  return Output({"syncthing", "--version"}, scratch).find("syncthing v") != std::string::npos;
}

// The id comes from the certificate that `generate` puts in the home folder, so that step has to
// precede the `--device-id` query. If either fails, id_ stays empty; the constructor reports
// nothing itself, and callers check id() before they configure. The .stfolder marker is made here
// because Syncthing refuses to sync a folder that lacks it.
Engine::Engine(const std::string& name, const std::string& root)
    : name_(name), home_(root + "/" + name + "-home"), vault_(root + "/" + name + "-vault") {
  fs::create_directories(vault_ + "/.stfolder");
  Output({"syncthing", "generate", "--home=" + home_, "--no-default-folder", "--skip-port-probing"},
         home_ + ".out");
  std::smatch m;
  std::string shown =
      Output({"syncthing", "serve", "--home=" + home_, "--device-id"}, home_ + ".out");
  // Eight groups of seven base32 characters joined by dashes, 63 characters in all; any other
  // output around the id is passed over.
  if (std::regex_search(shown, m, std::regex("[A-Z2-7]{7}(-[A-Z2-7]{7}){7}"))) {
    id_ = m[0];
  }
  listen_ = FreePort();
  gui_ = FreePort();
  key_ = "velt-test-" + name;
}

// Replaces the generated config.xml whole, so call it before Start, which is when Syncthing reads
// it. `others` must already have their ids and ports. Each device is listed twice: at the top
// level with its address, and inside the folder as one that shares it.
void Engine::Configure(const std::vector<const Engine*>& others, bool keep_versions) {
  std::string shared = "    <device id=\"" + id_ + "\"></device>\n";
  std::string devices = "  <device id=\"" + id_ + "\" name=\"" + name_ +
                        "\" compression=\"metadata\"><address>dynamic</address></device>\n";
  for (const Engine* other : others) {
    shared += "    <device id=\"" + other->id_ + "\"></device>\n";
    devices +=
        "  <device id=\"" + other->id_ + "\" name=\"" + other->name_ +
        "\" compression=\"metadata\"><address>tcp://127.0.0.1:" + std::to_string(other->listen_) +
        "</address></device>\n";
  }
  std::string versioning =
      keep_versions ? "    <versioning type=\"simple\"><param key=\"keep\" val=\"10\"></param>"
                      "</versioning>\n"
                    : "";
  std::string folder = "  <folder id=\"" + std::string(kFolder) + "\" label=\"vault\" path=\"" +
                       vault_ +
                       "\" type=\"sendreceive\" rescanIntervalS=\"1\" fsWatcherEnabled=\"true\" "
                       "fsWatcherDelayS=\"1\" ignorePerms=\"false\" autoNormalize=\"true\">\n"
                       "    <filesystemType>basic</filesystemType>\n" +
                       shared + versioning +
                       "    <minDiskFree unit=\"%\">0</minDiskFree>\n"
                       "    <pullerPauseS>1</pullerPauseS>\n"
                       "    <maxConflicts>10</maxConflicts>\n"
                       "  </folder>\n";
  // Discovery, relays and NAT traversal are off, so the fixed loopback addresses above are the
  // only way the engines find each other, and nothing is announced outside. The one-second
  // reconnect interval keeps a test from waiting long after an engine is stopped and started
  // again.
  std::string options =
      "  <gui enabled=\"true\" tls=\"false\"><address>127.0.0.1:" + std::to_string(gui_) +
      "</address><apikey>" + key_ +
      "</apikey></gui>\n"
      "  <options>\n"
      "    <listenAddress>tcp://127.0.0.1:" +
      std::to_string(listen_) +
      "</listenAddress>\n"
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
  // What the README says to keep out of sync: velt's files while it writes
  // them.
  WriteFile(vault_ + "/.stignore", "(?d).velt-tmp-*\n");
}

// True once the REST interface answers, which says nothing yet about connections to other engines.
// On false the process may still be running with pid_ set, so Stop and Kill still apply. The log
// is appended to, so it covers earlier runs of this engine too.
bool Engine::Start() {
  pid_ = Spawn(
      {"syncthing", "serve", "--home=" + home_, "--no-browser", "--no-restart", "--no-upgrade"},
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

// Asks for an orderly shutdown and falls back to SIGKILL after 20 s. Clearing pid_ makes a second
// Stop or Kill do nothing, and keeps a signal from reaching a pid the system has since reused.
void Engine::Stop() {
  if (pid_ > 0) {
    Post("/rest/system/shutdown");
    if (!Reap(pid_, 20)) {
      Kill();
    }
    pid_ = -1;
  }
}

void Engine::Kill() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    Reap(pid_, 20);
    pid_ = -1;
  }
}

void Engine::Scan() const { Post(std::string("/rest/db/scan?folder=") + kFolder); }

json Engine::Get(const std::string& path) const { return Rest(gui_, "GET", path, key_); }
json Engine::Post(const std::string& path) const { return Rest(gui_, "POST", path, key_); }

// This engine's own view only; Connected asks both sides.
bool Engine::ConnectedTo(const Engine& other) const {
  json c = Get("/rest/system/connections");
  return !c.is_null() && c["connections"].contains(other.id_) &&
         c["connections"][other.id_].value("connected", false);
}

json Engine::Status() const { return Get(std::string("/rest/db/status?folder=") + kFolder); }

// True when this engine is idle with nothing left to fetch and also believes that `other` has
// everything. The defaults are chosen to fail: a missing count reads as -1, never 0, and missing
// localBytes and globalBytes read as -1 and -2, which do not match.
bool Engine::Done(const Engine& other) const {
  json s = Status();
  json c = Get(std::string("/rest/db/completion?folder=") + kFolder + "&device=" + other.id_);
  return !s.is_null() && !c.is_null() && s.value("state", "") == "idle" &&
         s.value("needTotalItems", -1) == 0 && s.value("pullErrors", -1) == 0 &&
         s.value("localBytes", -1) == s.value("globalBytes", -2) &&
         c.value("completion", 0.0) == 100.0 && c.value("needItems", -1) == 0;
}

std::string Engine::Log() const { return Slurp(home_ + "/serve.log"); }

// Goes in three passes, since configuring one engine needs the ids and ports of all. Engines are
// named a, b, c and so on. A failure is not thrown: it is put in failure_ and the remaining steps
// are dropped.
Devices::Devices(int count, const std::string& root, bool keep_versions) {
  for (int i = 0; i < count; ++i) {
    engines_.push_back(std::make_unique<Engine>(std::string(1, char('a' + i)), root));
    if (engines_.back()->id().empty()) {
      failure_ = "no device id for " + engines_.back()->name();
      return;
    }
  }
  for (auto& e : engines_) {
    std::vector<const Engine*> others;
    for (auto& o : engines_) {
      if (o != e) {
        others.push_back(o.get());
      }
    }
    e->Configure(others, keep_versions);
  }
  for (auto& e : engines_) {
    if (!e->Start()) {
      failure_ = e->name() + " did not start";
      return;
    }
  }
  if (!Connected(All())) {
    failure_ = "the engines did not connect";
  }
}

std::vector<const Engine*> Devices::All() const {
  std::vector<const Engine*> out;
  for (const auto& e : engines_) {
    out.push_back(e.get());
  }
  return out;
}

std::string Devices::Logs() const {
  std::string out;
  for (const auto& e : engines_) {
    out += "--- " + e->name() + " ---\n" + e->Log() + "\n";
  }
  return out;
}

// Checks every ordered pair, so a link counts only when both ends report it.
bool Connected(const std::vector<const Engine*>& engines) {
  auto start = Clock::now();
  while (Since(start) < kStartSeconds) {
    bool all = true;
    for (const Engine* a : engines) {
      for (const Engine* b : engines) {
        all = all && (a == b || a->ConnectedTo(*b));
      }
    }
    if (all) {
      return true;
    }
    Pause(200);
  }
  return false;
}

// Wants four agreeing rounds in a row, 400 ms apart, because a single idle moment may fall between
// a change on disk and its discovery. One disagreeing round starts the count again: yes, yes, no,
// yes gives 1, 2, 0, 1.
bool Settled(const std::vector<const Engine*>& engines) {
  auto start = Clock::now();
  int steady = 0;
  while (Since(start) < kSettleSeconds) {
    // Scans are requested only at the start and after a disagreement, so that a scan does not
    // disturb a run of agreeing rounds.
    if (steady == 0) {
      for (const Engine* e : engines) {
        e->Scan();
      }
    }
    std::vector<json> status;
    for (const Engine* e : engines) {
      status.push_back(e->Status());
    }
    bool agree = true;
    for (const json& s : status) {
      // The null test must come first: if status[0] is null, `agree` turns false on the first pass
      // and value() is never called on it. Comparing -1 with -2 makes a missing count disagree
      // even with itself. Deletions are compared too, since file and byte totals do not show them.
      agree = agree && !s.is_null() &&
              s.value("globalBytes", -1) == status[0].value("globalBytes", -2) &&
              s.value("globalFiles", -1) == status[0].value("globalFiles", -2) &&
              s.value("globalDeleted", -1) == status[0].value("globalDeleted", -2);
    }
    for (const Engine* a : engines) {
      for (const Engine* b : engines) {
        agree = agree && (a == b || a->Done(*b));
      }
    }
    steady = agree ? steady + 1 : 0;
    if (steady >= 4) {
      return true;
    }
    Pause(400);
  }
  return false;
}

// Looks at names at every depth, so a copy moved into a version folder inside `dir` counts as
// well.
size_t ConflictCopies(const std::string& dir) {
  size_t n = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    n += e.path().filename().string().find("sync-conflict") != std::string::npos;
  }
  return n;
}

// A skip or a failed ASSERT leaves SetUp at once and the test body does not run, but TearDown
// still does.
void TwoDevices::SetUp() {
  if (!Installed(tmp_ / "version")) {
    GTEST_SKIP() << "syncthing is not installed (make test installs it)";
  }
  a_ = std::make_unique<Engine>("a", tmp_.path());
  b_ = std::make_unique<Engine>("b", tmp_.path());
  ASSERT_FALSE(a_->id().empty()) << "no device id for a";
  ASSERT_FALSE(b_->id().empty()) << "no device id for b";
  a_->Configure({b_.get()});
  b_->Configure({a_.get()});
  ASSERT_TRUE(a_->Start()) << a_->Log();
  ASSERT_TRUE(b_->Start()) << b_->Log();
  ASSERT_TRUE(Connected({a_.get(), b_.get()})) << a_->Log() << b_->Log();
}

void TwoDevices::TearDown() {
  // a_ is null when SetUp skipped the test. The logs are printed before the resets, as they are
  // read through the engines.
  if (HasFailure() && a_ != nullptr) {
    std::printf("--- a ---\n%s\n--- b ---\n%s\n", a_->Log().c_str(), b_->Log().c_str());
  }
  a_.reset();
  b_.reset();
}

}  // namespace velt::e2e::sync
