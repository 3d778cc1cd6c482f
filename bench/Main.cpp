// The benchmark driver: runs the registered benchmarks and prints their figures, then measures
// the suite's ratios side by side (bench/PairedRatios.h), one per line, as
// "figure <name> <value> <unit>" and "ratio <name> <value>".
//
// Absolute times on shared machines are noise; a ratio pairs its two workloads in the same
// repetitions, and "figure <ratio>_spread" says how far its repetitions lay apart. A ratio whose
// spread stays over 5 % after three attempts is not printed; a line on stderr says so. With
// --cmicdma_out=DIR the per-request costs against queue depth and against transfer size are also
// written to DIR/depth.dat and DIR/size.dat for plotting. --cmicdma_pair_seconds=S sets each
// side's time per repetition (0 measures no ratio). --cmicdma_workload=engine:N (or floor:N) runs
// no benchmark, only the fixed workload of N requests that tools/bench-instructions counts under
// callgrind. With --benchmark_repetitions the figures use each benchmark's median.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "PairedRatios.h"
#include "Workload.h"

namespace {

struct Result {
  double realNs = 0;  // per iteration
  std::map<std::string, double> counters;
};

class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  // Colour only on a terminal: the figure and ratio lines must start their lines in a pipe.
  explicit CollectingReporter(bool colour) : ConsoleReporter(colour ? OO_Defaults : OO_Tabular) {}
  void ReportRuns(std::vector<Run> const& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (Run const& run : runs) {
      if (run.error_occurred) continue;
      // Repetitions report their aggregates after the runs: the median replaces the last run.
      bool const median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type != Run::RT_Iteration && !median) continue;
      Result r;
      r.realNs = run.GetAdjustedRealTime() * nanosecondsPer(run.time_unit);
      for (auto const& [name, counter] : run.counters) r.counters[name] = counter.value;
      results[median ? run.run_name.str() : run.benchmark_name()] = r;
    }
  }
  std::map<std::string, Result> results;

 private:
  static double nanosecondsPer(benchmark::TimeUnit unit) {
    switch (unit) {
      case benchmark::kNanosecond:
        return 1;
      case benchmark::kMicrosecond:
        return 1e3;
      case benchmark::kMillisecond:
        return 1e6;
      case benchmark::kSecond:
        return 1e9;
    }
    return 1;
  }
};

// A figure is either the time of a benchmark or one of its counters.
struct Figure {
  char const* name;
  char const* bench;
  char const* counter;  // null: the time per iteration
  char const* unit;
};

constexpr Figure kFigures[] = {
    {"floor_ns", "BM_floor", nullptr, "ns"},
    {"engine_nonblocking_ns", "BM_engine_nonblocking", nullptr, "ns"},
    {"engine_blocking_ns", "BM_engine_blocking", nullptr, "ns"},
    {"trace_off_ns", "BM_trace_off", nullptr, "ns"},
    {"ravelog_ns", "BM_ravelog", nullptr, "ns"},
    {"ravelog_dropped_ns", "BM_ravelog_dropped", nullptr, "ns"},
    {"log_256_ns", "BM_log/256", nullptr, "ns"},
    {"log_65536_ns", "BM_log/65536", nullptr, "ns"},
    {"poll_ns", "BM_poll", nullptr, "ns"},
    {"depth_1_ns", "BM_depth/1", nullptr, "ns"},
    {"depth_100k_ns", "BM_depth/100000", nullptr, "ns"},
    {"allocs_per_request", "BM_engine_nonblocking", "allocs_per_request", "allocations"},
    {"allocs_per_blocking_request", "BM_engine_blocking", "allocs_per_request", "allocations"},
    {"allocs_per_poll", "BM_poll", "allocs_per_poll", "allocations"},
    {"allocs_per_log", "BM_log/256", "allocs_per_log", "allocations"},
};

// Writes "<arg> <ns per request>" for every benchmark of the family `prefix/<arg>`, in
// increasing order of the argument (the names sort as text: 16 after 1048576).
void writeSeries(std::map<std::string, Result> const& results, std::string const& prefix,
                 std::string const& path) {
  std::vector<std::pair<double, double>> points;
  for (auto const& [name, r] : results) {
    if (name.rfind(prefix + "/", 0) != 0) continue;
    points.emplace_back(std::strtod(name.c_str() + prefix.size() + 1, nullptr), r.realNs);
  }
  std::sort(points.begin(), points.end());
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return;
  }
  for (auto const& [arg, ns] : points) std::fprintf(f, "%.0f %.3f\n", arg, ns);
  std::fclose(f);
}

// "engine:N" or "floor:N".
int runWorkload(char const* workload) {
  char const* colon = std::strchr(workload, ':');
  std::string const kind = colon ? std::string(workload, colon) : std::string();
  char* end = nullptr;
  unsigned long long const n = colon ? std::strtoull(colon + 1, &end, 10) : 0;
  if ((kind != "engine" && kind != "floor") || end == colon + 1 || *end != '\0' || n == 0) {
    std::fprintf(stderr, "--cmicdma_workload: '%s' is not engine:N or floor:N (N > 0)\n", workload);
    return 2;
  }
  return (kind == "engine" ? Bench::engineWorkload(n) : Bench::floorWorkload(n)) ? 0 : 1;
}

}  // namespace

// The suite's ratios, each paired, with its spread; an unsteady one goes to stderr instead.
static int printPairedRatios(Bench::PairedSettings const& settings) {
  int failed = 0;
  for (Bench::PairedRatio const& ratio : Bench::pairedRatios()) {
    Bench::PairedResult const r = Bench::measurePaired(ratio, settings);
    std::printf("figure %s_spread %.3g %%\n", ratio.name, r.spread * 100);
    if (!r.healthy) {
      std::fprintf(stderr, "ratio %s: a workload did not do what it should\n", ratio.name);
      ++failed;
    } else if (r.steady) {
      std::printf("ratio %s %.4g\n", ratio.name, r.ratio);
    } else {
      std::fprintf(stderr,
                   "ratio %s not published: spread %.3g %% (over %.3g %%) in each of %d attempts; "
                   "last median %.4g\n",
                   ratio.name, r.spread * 100, settings.spreadLimit * 100, r.attempts, r.ratio);
    }
    std::fflush(stdout);
  }
  return failed == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
  std::string outDir;
  Bench::PairedSettings pairs;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--cmicdma_pair_seconds=", 23) == 0) {
      char* end = nullptr;
      pairs.secondsPerSide = std::strtod(argv[i] + 23, &end);
      if (end == argv[i] + 23 || *end != '\0' || !(pairs.secondsPerSide >= 0)) {
        std::fprintf(stderr, "--cmicdma_pair_seconds: '%s' is not a number of seconds\n",
                     argv[i] + 23);
        return 2;
      }
    } else if (std::strncmp(argv[i], "--cmicdma_out=", 14) == 0) {
      outDir = argv[i] + 14;
    } else if (std::strncmp(argv[i], "--cmicdma_workload=", 19) == 0) {
      return runWorkload(argv[i] + 19);
    } else {
      args.push_back(argv[i]);
    }
  }
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 2;
  CollectingReporter reporter(::isatty(::fileno(stdout)) != 0);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  auto const& results = reporter.results;
  for (Figure const& f : kFigures) {
    auto it = results.find(f.bench);
    if (it == results.end()) continue;
    double value = it->second.realNs;
    if (f.counter) {
      auto c = it->second.counters.find(f.counter);
      if (c == it->second.counters.end()) continue;
      value = c->second;
    }
    std::printf("figure %s %.4g %s\n", f.name, value, f.unit);
  }
  if (!outDir.empty()) {
    writeSeries(results, "BM_depth", outDir + "/depth.dat");
    writeSeries(results, "BM_size", outDir + "/size.dat");
  }
  std::fflush(stdout);
  return pairs.secondsPerSide > 0 ? printPairedRatios(pairs) : 0;
}
