// Shared by the benchmark programs: each benchmark runs its whole workload
// once per iteration, repeated; the fastest repetition counts, and ratios to
// a baseline measured in the same run are printed at the end.
#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace velt::bench {

// Starts Google Benchmark with the repetitions of different benchmarks
// interleaved, so that a machine whose speed drifts during the run (shared
// hosts do) affects a measurement and its baseline alike.
// The per-machine caches velt keeps (the checkpoint) go to a folder of the
// run's own, removed when it ends, so that a run leaves nothing behind.
inline void PrivateCache() {
  static std::string folder =
      (std::filesystem::temp_directory_path() / "velt-bench-cache-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) {
    std::perror("mkdtemp");
    return;
  }
  ::setenv("XDG_CACHE_HOME", folder.c_str(), 1);
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  });
}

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
