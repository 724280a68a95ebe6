// What a long history costs the everyday commands, now that they open
// through the checkpoint: each whole command on a 100,000-event ledger
// against the same on a 1-event ledger; `velt log` against verifying every
// signature on one core; `velt verify` against PBKDF2 plus that; the memory
// a command holds per event; and what writing the checkpoint's base costs
// per event.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <thread>

#include "base/io.h"
#include "bench_util.h"
#include "carrier/carrier.h"
#include "crypto/kdf.h"
#include "histories.h"
#include "load/checkpoint.h"
#include "load/loaded.h"
#include "store/fs.h"

namespace velt::bench {
namespace {

// Times whole runs of the velt program as child processes, and a few in-process pieces, on ledgers
// with a long history and on ledgers with almost none. Both() builds one shared set of ledgers and
// vaults, runs velt once on each so that a checkpoint is there, and hands the same set to the
// benchmarks. main then turns the collected times into ratios by benchmark name, measures peak
// memory in separate runs, and deletes the set last, because the folders go with it. The same
// executable also serves as its own helper when started with --spawn.
constexpr char kPassphrase[] = "correct horse battery staple";

// Looks beside the running benchmark, not in the working directory or PATH, so velt must be built
// into the same folder.
std::string VeltBinary() {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "velt").string();
}

// A carrier with `h`'s events, "main" at its head, the root key in its
// keyring.
void MakeCarrier(const std::string& dir, const History& h, const Key& root) {
  auto store = std::make_shared<store::FS>(dir, base::Durable::kNo);
  std::map<std::string, base::Secret> keyring;
  keyring.emplace("root", base::Secret(root.priv));
  auto car = carrier::Carrier::Create(store, base::AsBytes(kPassphrase), h.genesis.id, keyring);
  if (!car.ok()) {
    std::fprintf(stderr, "cannot make the carrier: %s\n", car.error().Message().c_str());
    std::exit(1);
  }
  std::ignore = car->objects().Put(h.genesis.raw);
  for (const auto& s : h.events) {
    std::ignore = car->objects().Put(s.raw);
  }
  std::ignore =
      car->refs().Set(carrier::BranchName::Main(), h.heads.empty() ? h.genesis.id : h.heads[0]);
}

// Runs velt with `args`, output to nowhere; its exit status and peak memory.
struct Ran {
  // The exit code, 127 if velt could not be executed, or -1 if it ended by a signal.
  int status = -1;
  long max_rss_kb = 0;
};
// `input` is the path of a file to use as standard input, not the text itself; when empty, velt
// reads end of file at once. The call returns after the child has ended, so a benchmark around it
// times fork, exec, the command and its exit.
Ran Velt(const std::vector<std::string>& args, const std::string& input = "") {
  pid_t pid = fork();
  if (pid == 0) {
    // A new session has no controlling terminal, so velt cannot stop the benchmark by asking for
    // something on /dev/tty.
    setsid();
    int in = ::open(input.empty() ? "/dev/null" : input.c_str(), O_RDONLY);
    dup2(in, 0);
    int null = ::open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    // Set after the fork, so only the child's environment changes.
    setenv("VELT_PASSPHRASE", kPassphrase, 1);
    std::string bin = VeltBinary();
    std::vector<char*> argv{bin.data()};
    // execv wants mutable strings. The pointers in argv point into `copy`, so it must stay alive
    // and unchanged until the exec.
    std::vector<std::string> copy = args;
    for (std::string& a : copy) {
      argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    execv(bin.c_str(), argv.data());
    // Reached only if execv fails. _exit leaves out the exit handlers and the flushing of output
    // buffers inherited from the parent, which would otherwise print their contents twice.
    _exit(127);
  }
  int status = 0;
  struct rusage use {};
  // wait4 gives the usage of this one child. getrusage with RUSAGE_CHILDREN would give the largest
  // peak among the children waited for so far, so a small run after a big one would show the big
  // one's figure.
  wait4(pid, &status, 0, &use);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, use.ru_maxrss};
}

// The peak memory of velt run with `args`, in kilobytes. A child forked from
// this process starts with its pages and keeps their count as its peak
// across exec, so velt is started from a fresh copy of this program that
// holds nothing (main's --spawn), which reports the peak through a pipe.
long PeakKb(const std::vector<std::string>& args) {
  int report[2];
  if (pipe(report) != 0) {
    // Zero stands for "not measured"; main then leaves out the memory line.
    return 0;
  }
  pid_t pid = fork();
  if (pid == 0) {
    ::close(report[0]);
    // Spawn writes to descriptor 3 by number, so the pipe's writing end has to sit there before
    // the exec.
    dup2(report[1], 3);
    int null = ::open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    setenv("VELT_PASSPHRASE", kPassphrase, 1);
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string bin = VeltBinary();
    std::string spawn = "--spawn";
    // The new process sees "--spawn" as argv[1] and velt's path as argv[2], followed by velt's own
    // arguments; main passes everything from argv[2] on to Spawn.
    std::vector<char*> argv{self.data(), spawn.data(), bin.data()};
    std::vector<std::string> copy = args;
    for (std::string& a : copy) {
      argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    execv(self.c_str(), argv.data());
    _exit(127);
  }
  ::close(report[1]);
  long kb = 0;
  // The parent has closed its writing end, so if the helper dies without reporting, the read meets
  // end of file instead of waiting for good, and kb becomes 0.
  if (FILE* in = fdopen(report[0], "r")) {
    if (std::fscanf(in, "%ld", &kb) != 1) {
      kb = 0;
    }
    std::fclose(in);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // The peak of a failed run is thrown away, since a command that stopped early would report too
  // little. Spawn passes velt's own failure on as its exit status.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? kb : 0;
}

// main's --spawn PROGRAM ARGS: runs it, writes its peak memory to fd 3 and
// exits with its status.
int Spawn(char** argv) {
  pid_t pid = fork();
  if (pid == 0) {
    ::close(3);
    // argv is main's array from its third entry on, so argv[0] is the program's path and the
    // closing null is already in place.
    execv(argv[0], argv);
    _exit(127);
  }
  int status = 0;
  struct rusage use {};
  wait4(pid, &status, 0, &use);
  dprintf(3, "%ld\n", use.ru_maxrss);
  // Death by a signal becomes 1, so that PeakKb does not take it for success.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// A vault with one ledger made by sentence, and `events` notes added to it
// under the root key the vault keeps.
std::string SentenceVault(int events) {
  std::string vault = TempFolder("velt-bench-history-vault");
  if (Velt({vault, "-c", "open a new ledger named l"}).status != 0) {
    std::fprintf(stderr, "cannot make a ledger in %s\n", vault.c_str());
    std::exit(1);
  }
  auto car =
      carrier::Carrier::Open(std::make_shared<store::FS>(vault + "/ledgers/l", base::Durable::kNo),
                             base::AsBytes(kPassphrase))
          .value();
  std::optional<base::Secret> secret = car.keyring().Get("root");
  if (!secret.has_value()) {
    std::fprintf(stderr, "the vault's ledger keeps no root key\n");
    std::exit(1);
  }
  Key root;
  root.priv.assign(secret->view().begin(), secret->view().end());
  event::Signed genesis = event::Parse(car.objects().Get(car.Anchor()).value()).value();
  frame::ID parent = car.refs().Get("main").value().value_or(genesis.id);
  for (int i = 0; i < events; ++i) {
    event::Signed s = Note(genesis, {parent}, root, std::nullopt, "home/kitchen");
    std::ignore = car.objects().Put(s.raw);
    parent = s.id;
  }
  std::ignore = car.refs().Set(carrier::BranchName::Main(), parent);
  return vault;
}

// Open, write at, write, go: one sentence write in a session of its own.
const std::string& SentenceScript() {
  static const std::string path = [] {
    std::string file = TempFolder("velt-bench-history-script") + "/script";
    std::ignore = base::WriteFile(
        file,
        base::AsBytes(std::string_view("open the ledger l\nwrite at notes: descaled\nwrite\n")),
        base::Replace::kYes);
    return file;
  }();
  return path;
}

struct Ledgers {
  Key root = NewKey();
  History big_h = Chain(root);
  History small_h{ledger::testing::Genesis(root), {}, {}};
  std::string big = TempFolder("velt-bench-history-big");
  std::string small = TempFolder("velt-bench-history-small");
  std::string big_vault = SentenceVault(kEvents);
  std::string small_vault = SentenceVault(0);
  Ledgers() {
    MakeCarrier(big, big_h, root);
    MakeCarrier(small, small_h, root);
    // The first command reads every object and leaves the checkpoint.
    Write(big);
    Write(small);
    Say(big_vault);
    Say(small_vault);
  }
  static Ran Say(const std::string& vault) { return Velt({vault}, SentenceScript()); }
  static Ran Write(const std::string& dir) {
    return Velt({"write", dir, "--address", "home/kitchen", "--message", "descaled"});
  }
};

Ledgers& Both() {
  static Ledgers l;
  return l;
}

// Each run adds to the same folder, so the ledger grows a little from one repetition to the next.
// A failed command marks the benchmark as failed, so its short time is not taken for a result.
void WriteOn(benchmark::State& state, const std::string& dir) {
  for (auto _ : state) {
    Ran r = Ledgers::Write(dir);
    if (r.status != 0) {
      state.SkipWithError("velt write failed");
      return;
    }
  }
}
void WriteBig(benchmark::State& state) { WriteOn(state, Both().big); }
void WriteSmall(benchmark::State& state) { WriteOn(state, Both().small); }

void SentenceOn(benchmark::State& state, const std::string& vault) {
  for (auto _ : state) {
    if (Ledgers::Say(vault).status != 0) {
      state.SkipWithError("the sentence session failed");
      return;
    }
  }
}
void SentenceBig(benchmark::State& state) { SentenceOn(state, Both().big_vault); }
void SentenceSmall(benchmark::State& state) { SentenceOn(state, Both().small_vault); }

// Runs velt with `args` once per iteration; a failure ends the benchmark.
void VeltEach(benchmark::State& state, const std::vector<std::string>& args) {
  for (auto _ : state) {
    if (Velt(args).status != 0) {
      std::string ran = "velt";
      for (const std::string& a : args) {
        ran += " " + a;
      }
      state.SkipWithError((ran + " failed").c_str());
      return;
    }
  }
}

void LogBig(benchmark::State& state) { VeltEach(state, {"log", Both().big}); }

void VerifyBig(benchmark::State& state) {
  for (auto _ : state) {
    // Fails only for a reason the benchmark does not make.
    benchmark::DoNotOptimize(Velt({"verify", Both().big}).status);
  }
}

// Runs on the benchmark's one thread over the events without the genesis. It is the divisor for
// `velt log` and one of the two parts that `velt verify` is held against.
void VerifySignatures(benchmark::State& state) {
  const History& h = Both().big_h;
  for (auto _ : state) {
    for (const auto& s : h.events) {
      benchmark::DoNotOptimize(event::VerifySignature(s));
    }
  }
}

void Pbkdf2(benchmark::State& state) {
  base::Bytes salt(32, 1);
  for (auto _ : state) {
    base::Result<base::Secret> key =
        crypto::Pbkdf2Sha256(base::AsBytes(kPassphrase), salt, carrier::kDefaultIter);
    benchmark::DoNotOptimize(key.ok());
  }
}

// From starting `velt daemon` to the reply of its first `status`.
void DaemonStart(benchmark::State& state, const std::string& dir) {
  std::string sock = dir + "/bench.sock";
  for (auto _ : state) {
    pid_t pid = fork();
    if (pid == 0) {
      int null = ::open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      setenv("VELT_PASSPHRASE", kPassphrase, 1);
      std::string bin = VeltBinary();
      execl(bin.c_str(), bin.c_str(), "daemon", dir.c_str(), "--socket", sock.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    Leftovers::Get().Started(pid);
    std::string reply;
    for (int i = 0; i < 60000 && reply.empty(); ++i) {
      int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
      if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        std::string ask = "{\"op\":\"status\"}\n";
        if (write(fd, ask.data(), ask.size()) == static_cast<ssize_t>(ask.size())) {
          char buf[4096];
          ssize_t n = read(fd, buf, sizeof buf);
          if (n > 0) {
            reply.assign(buf, static_cast<size_t>(n));
          }
        }
      } else {
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
      ::close(fd);
    }
    state.PauseTiming();
    kill(pid, SIGTERM);
    int status;
    waitpid(pid, &status, 0);
    Leftovers::Get().Stopped(pid);
    state.ResumeTiming();
    if (reply.empty()) {
      state.SkipWithError("no reply from the daemon");
      return;
    }
  }
}
void DaemonStartBig(benchmark::State& state) { DaemonStart(state, Both().big); }
void DaemonStartSmall(benchmark::State& state) { DaemonStart(state, Both().small); }

// The everyday reads, which cost what they show: the newest 20 events,
// the sentence that finds a word every note holds (the newest 40 of them
// shown), and the full screen's first frame.
void LogLimitBig(benchmark::State& state) { VeltEach(state, {"log", Both().big, "--limit", "20"}); }
void LogLimitSmall(benchmark::State& state) {
  VeltEach(state, {"log", Both().small, "--limit", "20"});
}
void FindBig(benchmark::State& state) {
  VeltEach(state, {Both().big_vault, "-c", "find descaled"});
}
void FindSmall(benchmark::State& state) {
  VeltEach(state, {Both().small_vault, "-c", "find descaled"});
}

// From starting velt on a terminal (a pseudo-terminal of 200 x 60) to the
// end of the first frame it draws; Ctrl-C then ends it, off the clock.
void FirstFrame(benchmark::State& state, const std::string& vault) {
  for (auto _ : state) {
    base::Fd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master.valid() || ::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0) {
      state.SkipWithError("no pseudo-terminal");
      return;
    }
    std::string name = ::ptsname(master.get());
    struct winsize size {};
    size.ws_row = 60;
    size.ws_col = 200;
    ::ioctl(master.get(), TIOCSWINSZ, &size);
    pid_t pid = fork();
    if (pid == 0) {
      setsid();
      int tty = ::open(name.c_str(), O_RDWR);
      dup2(tty, 0);
      dup2(tty, 1);
      dup2(tty, 2);
      setenv("VELT_PASSPHRASE", kPassphrase, 1);
      setenv("TERM", "xterm-256color", 1);
      unsetenv("DISPLAY");
      unsetenv("WAYLAND_DISPLAY");
      std::string bin = VeltBinary();
      execl(bin.c_str(), bin.c_str(), vault.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // A frame ends by clearing what is below it.
    std::string seen;
    bool drawn = false;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!drawn && std::chrono::steady_clock::now() < until) {
      struct pollfd p {
        master.get(), POLLIN, 0
      };
      if (::poll(&p, 1, 100) <= 0) {
        continue;
      }
      char buf[65536];
      ssize_t n = ::read(master.get(), buf, sizeof buf);
      if (n <= 0) {
        break;
      }
      seen.append(buf, static_cast<size_t>(n));
      drawn = seen.find("\x1b[J") != std::string::npos;
    }
    state.PauseTiming();
    std::ignore = base::WriteAll(master.get(), "\x03", "the terminal");
    char buf[65536];
    for (int i = 0; i < 100; ++i) {
      struct pollfd p {
        master.get(), POLLIN, 0
      };
      if (::poll(&p, 1, 100) > 0 && ::read(master.get(), buf, sizeof buf) <= 0) {
        break;
      }
      if (waitpid(pid, nullptr, WNOHANG) == pid) {
        pid = 0;
        break;
      }
    }
    if (pid != 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    state.ResumeTiming();
    if (!drawn) {
      state.SkipWithError("no frame was drawn");
      return;
    }
  }
}
void FirstFrameBig(benchmark::State& state) { FirstFrame(state, Both().big_vault); }
void FirstFrameSmall(benchmark::State& state) { FirstFrame(state, Both().small_vault); }

// Writing the checkpoint's base of the 100k ledger, in process.
void CheckpointBase(benchmark::State& state) {
  auto car =
      carrier::Carrier::Open(std::make_shared<store::FS>(Both().big), base::AsBytes(kPassphrase))
          .value();
  auto bodies = load::Bodies::New(car).value();
  load::Loaded loaded = load::LoadStore(car, bodies, load::Through::kCheckpoint).value();
  for (auto _ : state) {
    base::Bytes base = load::EncodeBase({}, loaded.stamps, loaded.files, {}, loaded.led);
    benchmark::DoNotOptimize(car.checkpoint().WriteBase(base));
  }
}

// One iteration for each repetition: the benchmark function is entered five times, so code before
// its loop, such as the loading in CheckpointBase, runs again each time, untimed.
void Configure(benchmark::internal::Benchmark* b) {
  b->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);
}

BENCHMARK(WriteBig)->Apply(Configure);
BENCHMARK(WriteSmall)->Apply(Configure);
BENCHMARK(SentenceBig)->Apply(Configure);
BENCHMARK(SentenceSmall)->Apply(Configure);
BENCHMARK(LogBig)->Apply(Configure);
BENCHMARK(VerifyBig)->Apply(Configure);
BENCHMARK(VerifySignatures)->Apply(Configure);
BENCHMARK(Pbkdf2)->Apply(Configure);
BENCHMARK(DaemonStartBig)->Apply(Configure);
BENCHMARK(DaemonStartSmall)->Apply(Configure);
BENCHMARK(CheckpointBase)->Apply(Configure);
BENCHMARK(LogLimitBig)->Apply(Configure);
BENCHMARK(LogLimitSmall)->Apply(Configure);
BENCHMARK(FindBig)->Apply(Configure);
BENCHMARK(FindSmall)->Apply(Configure);
BENCHMARK(FirstFrameBig)->Apply(Configure);
BENCHMARK(FirstFrameSmall)->Apply(Configure);

}  // namespace
}  // namespace velt::bench

int main(int argc, char** argv) {
  using velt::bench::Both;
  if (argc > 2 && std::string_view(argv[1]) == "--spawn") {
    return velt::bench::Spawn(argv + 2);
  }
  velt::bench::Initialize(&argc, argv);
  Both();
  velt::bench::Collector c;
  benchmark::RunSpecifiedBenchmarks(&c);
  std::printf("\na long history: 100,001 events against 1\n");
  c.Ratio("velt write, 100k / 1:", "WriteBig", "WriteSmall", "target <= 1.3");
  c.Ratio("a sentence write (open, write at, write, go), 100k / 1:", "SentenceBig", "SentenceSmall",
          "target <= 1.3");
  c.Ratio("daemon start to first reply, 100k / 1:", "DaemonStartBig", "DaemonStartSmall",
          "target <= 1.5");
  c.Ratio("velt log --limit 20, 100k / 1:", "LogLimitBig", "LogLimitSmall", "target <= 1.2");
  c.Ratio("the full screen's first frame, 100k / 1:", "FirstFrameBig", "FirstFrameSmall",
          "target <= 1.2");
  c.Ratio("find of a word in the newest events, 100k / 1:", "FindBig", "FindSmall",
          "target <= 1.3");
  c.Ratio("velt log of 100k / one-core verification:", "LogBig", "VerifySignatures",
          "target <= 0.35");
  double base = c.seconds("Pbkdf2") + c.seconds("VerifySignatures");
  double verify = c.seconds("VerifyBig");
  if (base > 0 && verify > 0) {
    std::printf("%-58s %6.3fx  (target <= 0.55; %.1f ms / %.1f ms)\n",
                "velt verify / (PBKDF2 + one-core verification):", verify / base, verify * 1e3,
                base * 1e3);
  }
  auto write = [](const std::string& dir) {
    return std::vector<std::string>{"write", dir, "--address", "home/kitchen", "--message", "m"};
  };
  long rss_big = velt::bench::PeakKb(write(Both().big));
  long rss_small = velt::bench::PeakKb(write(Both().small));
  if (rss_big > 0 && rss_small > 0) {
    double per = static_cast<double>(rss_big - rss_small) * 1024.0 / velt::bench::kEvents;
    std::printf("%-58s %6.0f B   (target <= 600; peak %ld KB against %ld KB)\n",
                "memory of velt write per held event:", per, rss_big, rss_small);
  }
  if (double s = c.seconds("CheckpointBase"); s > 0) {
    std::printf("%-58s %6.2f us  (%.1f ms for the base of 100k events)\n",
                "checkpoint base written, per event:", s * 1e6 / velt::bench::kEvents, s * 1e3);
  }
  benchmark::Shutdown();
  return 0;
}
