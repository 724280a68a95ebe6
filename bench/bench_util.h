// Shared by the benchmark programs: each benchmark runs its whole workload
// once per iteration, repeated; the fastest repetition counts, and ratios to
// a baseline measured in the same run are printed at the end. What a run
// makes in the temporary folder and the processes it starts go when it ends.
#pragma once

#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace velt::bench {

// What a run made and started, undone when it ends (by returning from main
// or by std::exit, also after a benchmark failed part-way): the processes it
// started are stopped first, then its folders are removed, unless
// VELT_BENCH_KEEP is set, which names them instead.
class Leftovers {
 public:
  static Leftovers& Get() {
    static Leftovers* leftovers = [] {
      auto* l = new Leftovers;
      std::atexit([] { Get().clear(); });
      return l;
    }();
    return *leftovers;
  }
  void Folder(const std::string& path) { folders_.push_back(path); }
  void Started(pid_t pid) { pids_.push_back(pid); }
  // A process stopped and waited for by whoever started it.
  void Stopped(pid_t pid) { std::erase(pids_, pid); }

 private:
  void clear() {
    for (pid_t pid : pids_) {
      ::kill(pid, SIGTERM);
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
    pids_.clear();
    bool keep = std::getenv("VELT_BENCH_KEEP") != nullptr;
    for (const std::string& path : folders_) {
      if (keep) {
        std::fprintf(stderr, "kept %s\n", path.c_str());
        continue;
      }
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
    folders_.clear();
  }
  std::vector<std::string> folders_;
  std::vector<pid_t> pids_;
};

// A new folder of the run's own in the temporary folder, named after
// `what`, removed when the run ends.
inline std::string TempFolder(const std::string& what) {
  std::string tmpl = (std::filesystem::temp_directory_path() / what).string() + "-XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  Leftovers::Get().Folder(tmpl);
  return tmpl;
}

// The per-machine caches velt keeps (the checkpoint) go to a folder of the
// run's own, so that a run leaves nothing behind.
inline void PrivateCache() {
  ::setenv("XDG_CACHE_HOME", TempFolder("velt-bench-cache").c_str(), 1);
}

// Starts Google Benchmark with the repetitions of different benchmarks
// interleaved, so that a machine whose speed drifts during the run (shared
// hosts do) affects a measurement and its baseline alike.
inline void Initialize(int* argc, char** argv) {
  PrivateCache();
  static std::string interleave = "--benchmark_enable_random_interleaving=true";
  static std::vector<char*> args;
  args.assign(argv, argv + *argc);
  args.insert(args.begin() + 1, interleave.data());
  args.push_back(nullptr);
  *argc += 1;
  benchmark::Initialize(argc, args.data());
}

// Collects the fastest repetition of every benchmark by name.
class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration) {
        continue;
      }
      double seconds = r.real_accumulated_time / static_cast<double>(r.iterations);
      std::string name =
          r.run_name.function_name + (r.run_name.args.empty() ? "" : "/" + r.run_name.args);
      auto it = best_.find(name);
      if (it == best_.end() || seconds < it->second) {
        best_[name] = seconds;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double seconds(const std::string& name) const {
    auto it = best_.find(name);
    return it == best_.end() ? 0 : it->second;
  }
  // Prints "what: ratio (target; the two times, naming the baseline)" for a
  // measured pair.
  void Ratio(const std::string& what, const std::string& num, const std::string& den,
             const std::string& target) const {
    double n = seconds(num);
    double d = seconds(den);
    if (n == 0 || d == 0) {
      std::printf("%-58s missing (%s / %s)\n", what.c_str(), num.c_str(), den.c_str());
      return;
    }
    std::printf("%-58s %6.3fx  (%s; %s against %s of %s)\n", what.c_str(), n / d, target.c_str(),
                Shown(n).c_str(), Shown(d).c_str(), den.c_str());
  }
  // A time in milliseconds, or in microseconds when under one.
  static std::string Shown(double seconds) {
    char text[32];
    if (seconds < 1e-3) {
      std::snprintf(text, sizeof text, "%.2f us", seconds * 1e6);
    } else {
      std::snprintf(text, sizeof text, "%.1f ms", seconds * 1e3);
    }
    return text;
  }

 private:
  std::map<std::string, double> best_;
};

}  // namespace velt::bench
