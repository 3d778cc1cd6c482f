// The paired measurement and the suite's paired ratios.
#include "PairedRatios.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "EngineRig.h"

namespace Bench {

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Takes its vector by value, so sorting leaves the caller's order alone. An even count averages
// the two middle values: {4, 1, 3, 2} sorts to 1, 2, 3, 4 and gives (2 + 3) / 2 = 2.5. The vector
// must hold at least one value.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::size_t const n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Units per block: as many as make a block of the denominator last `blockSeconds`.
std::uint64_t blockUnits(PairedWorkload& w, double blockSeconds) {
  // Doubling from one makes the result a power of two. At 150 ns a unit and a block of 0.0002 s,
  // 1024 units take about 154 us and fall short, so 2048 is returned. The cap of 2^24 ends the
  // search for a denominator too quick to reach the block time.
  std::uint64_t units = 1;
  for (;;) {
    Clock::time_point const start = Clock::now();
    w.denominator(units);
    if (seconds(Clock::now() - start) >= blockSeconds || units >= (1u << 24)) return units;
    units *= 2;
  }
}

struct Repetition {
  double ratio;
  double numeratorNs;
  double denominatorNs;
};

// Sums each side's time over all its blocks and divides once at the end, so a single short block
// carries little weight in the ratio.
Repetition repetition(PairedWorkload& w, std::uint64_t units, PairedSettings const& s) {
  Clock::duration num{};
  Clock::duration den{};
  std::uint64_t blocks = 0;
  // Only the denominator's time ends the loop: with 0.1 s per side, a numerator three times as
  // slow runs for about 0.3 s. At least two blocks run, so that each side has gone first once.
  while (seconds(den) < s.secondsPerSide || blocks < 2) {
    bool const numeratorFirst = blocks % 2 == 0;
    for (int turn = 0; turn < 2; ++turn) {
      // On even blocks turn 0 is the numerator's; on odd blocks turn 0 compares true with false
      // and goes to the denominator, leaving turn 1 to the numerator.
      bool const isNumerator = (turn == 0) == numeratorFirst;
      Clock::time_point const start = Clock::now();
      if (isNumerator) {
        w.numerator(units);
      } else {
        w.denominator(units);
      }
      (isNumerator ? num : den) += Clock::now() - start;
    }
    ++blocks;
  }
  // Both sides ran `units` in every block, so one count serves both per-unit figures.
  double const n = static_cast<double>(blocks * units);
  return {seconds(num) / seconds(den), seconds(num) * 1e9 / n, seconds(den) * 1e9 / n};
}

// A workload of two loops, each with a one() per unit.
template <class Num, class Den>
class LoopPair : public PairedWorkload {
 public:
  LoopPair(Num& num, Den& den) : num_(num), den_(den) {}
  void numerator(std::uint64_t units) override {
    for (std::uint64_t i = 0; i < units; ++i) num_.one();
  }
  void denominator(std::uint64_t units) override {
    for (std::uint64_t i = 0; i < units; ++i) den_.one();
  }

 private:
  Num& num_;
  Den& den_;
};

// The floor's requests, counting those that did not succeed.
class CheckedFloor {
 public:
  void one() {
    if (floor_.one() != Hardware::Sand::dmaSucceeded()) ++failed_;
  }
  bool healthy() const { return failed_ == 0; }

 private:
  FloorRig floor_;
  std::uint64_t failed_ = 0;
};

// The engine's requests against the floor's.
class EngineAgainstFloor : public PairedWorkload {
 public:
  // The baseline is read after the warm-up, so that `healthy` compares only the requests
  // `numerator` counted in `served_`.
  explicit EngineAgainstFloor(bool blocking) : loop_(rig_, 1, blocking) {
    for (int i = 0; i < 300; ++i) loop_.one();  // the log full, the queue's ring sized
    before_ = rig_.succeeded();
  }
  void numerator(std::uint64_t units) override {
    for (std::uint64_t i = 0; i < units; ++i) loop_.one();
    // Added once per block, which keeps the bookkeeping out of the request loop.
    served_ += units;
  }
  void denominator(std::uint64_t units) override {
    for (std::uint64_t i = 0; i < units; ++i) floor_.one();
  }
  bool healthy() const override {
    return floor_.healthy() && rig_.succeeded() - before_ == served_;
  }

 private:
  EngineRig rig_;
  RequestLoop loop_;
  CheckedFloor floor_;
  Zel::U64 before_ = 0;
  Zel::U64 served_ = 0;
};

// Two rigs on one virtual time: the deeper queue (or the larger log) against the smaller.
template <class Loop>
class TwoRigs : public PairedWorkload {
 public:
  template <class Make>
  explicit TwoRigs(Make make)
      : large_(Chip::fe1600, 1, &time_),
        small_(Chip::fe1600, 1, &time_),
        largeLoop_(make(large_, true)),
        smallLoop_(make(small_, false)) {}
  void numerator(std::uint64_t units) override {
    for (std::uint64_t i = 0; i < units; ++i) largeLoop_.one();
  }
  void denominator(std::uint64_t units) override {
    for (std::uint64_t i = 0; i < units; ++i) smallLoop_.one();
  }

 protected:
  // Declared ahead of the rigs, which are given its address, and so destroyed after them; the
  // loops follow the rigs they are made on for the same reason.
  Zel::VirtualTime time_{100.0};
  EngineRig large_;
  EngineRig small_;
  Loop largeLoop_;
  Loop smallLoop_;
};

class DepthPair : public TwoRigs<DepthLoop> {
 public:
  explicit DepthPair(U32 depth)
      : TwoRigs([depth](EngineRig& rig, bool large) {
          // For a depth of 1000 the large rig gets DepthLoop(rig, 1000, 300) and the small one
          // DepthLoop(rig, 1, 300).
          return DepthLoop(rig, large ? depth : 1, 300);
        }) {}
  bool healthy() const override { return largeLoop_.depthHeld() && smallLoop_.depthHeld(); }
};

class LogPair : public TwoRigs<LogLoop> {
 public:
  // The lambda copies the parameters, not the members: the base constructor calls it before
  // `largeMax_` and `smallMax_` are initialised.
  LogPair(U32 largeMax, U32 smallMax)
      : TwoRigs(
            [=](EngineRig& rig, bool large) { return LogLoop(rig, large ? largeMax : smallMax); }),
        largeMax_(largeMax),
        smallMax_(smallMax) {}
  // Both logs must stand exactly at their maximum, otherwise the ratio would not compare the sizes
  // its name gives.
  bool healthy() const override {
    return large_.engine->dmaCompletedLogs() == largeMax_ &&
           small_.engine->dmaCompletedLogs() == smallMax_;
  }

 private:
  U32 largeMax_;
  U32 smallMax_;
};

// Every level of both facilities on, into a sink that drops the lines, against every level off:
// the cost of composing. The levels are switched for each turn.
class NullSink : public Zel::TraceSink {
 public:
  void line(Zel::TraceRecord const&) override {}
};

class TracePair : public PairedWorkload {
 public:
  TracePair() : on_(onRig_, 1, false), off_(offRig_, 1, false) {
    for (int i = 0; i < 300; ++i) {
      on_.one();
      off_.one();
    }
  }
  void numerator(std::uint64_t units) override {
    // The sink is set before `all` exists, and the inner scope destroys `all` before the sink is
    // taken away, so the sink is in place for as long as `all` lives.
    Zel::traceSinkIs(&sink_);
    {
      TraceLevels all{0x3FF};
      for (std::uint64_t i = 0; i < units; ++i) on_.one();
    }
    Zel::traceSinkIs(nullptr);
  }
  void denominator(std::uint64_t units) override {
    for (std::uint64_t i = 0; i < units; ++i) off_.one();
  }

 private:
  Zel::VirtualTime time_{100.0};
  EngineRig onRig_{Chip::fe1600, 1, &time_};
  EngineRig offRig_{Chip::fe1600, 1, &time_};
  RequestLoop on_;
  RequestLoop off_;
  NullSink sink_;
};

}  // namespace

// Each attempt overwrites the result, so the last one is what the caller gets, with no averaging
// across attempts. `repetitions` must be at least 1, since the medians need a value.
PairedResult measurePaired(PairedRatio const& ratio, PairedSettings const& settings) {
  PairedResult result;
  for (int attempt = 1; attempt <= settings.attempts; ++attempt) {
    // A new workload for each attempt, with its own warm-up and its own block size, so nothing
    // carries over from an unsteady one.
    std::unique_ptr<PairedWorkload> const w = ratio.make();
    std::uint64_t const units = blockUnits(*w, settings.blockSeconds);
    std::vector<double> ratios;
    std::vector<double> num;
    std::vector<double> den;
    for (int r = 0; r < settings.repetitions; ++r) {
      Repetition const rep = repetition(*w, units, settings);
      ratios.push_back(rep.ratio);
      num.push_back(rep.numeratorNs);
      den.push_back(rep.denominatorNs);
    }
    // The median of the ratios, not the ratio of the medians: it need not equal `numeratorNs /
    // denominatorNs`.
    result.ratio = median(ratios);
    auto const [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
    // Ratios from 1.96 to 2.04 around a median of 2.00 give 0.08 / 2.00 = 0.04, which is within
    // the default limit of 0.05.
    result.spread = (*hi - *lo) / result.ratio;
    result.numeratorNs = median(num);
    result.denominatorNs = median(den);
    result.attempts = attempt;
    result.healthy = w->healthy();
    result.steady = result.spread <= settings.spreadLimit;
    // An unhealthy workload ends the attempts at once, even when its spread is too wide.
    if (result.steady || !result.healthy) break;
  }
  return result;
}

// Only the factories are built here; a workload and its rigs come into being when `measurePaired`
// calls `make`, and are gone before the next attempt.
std::vector<PairedRatio> pairedRatios() {
  return {
      {"engine_vs_floor", [] { return std::make_unique<EngineAgainstFloor>(false); }},
      {"engine_blocking_vs_floor", [] { return std::make_unique<EngineAgainstFloor>(true); }},
      {"depth_1k_vs_1", [] { return std::make_unique<DepthPair>(1000); }},
      {"depth_100k_vs_1", [] { return std::make_unique<DepthPair>(100000); }},
      {"log_65536_vs_256", [] { return std::make_unique<LogPair>(65536, 256); }},
      {"trace_on_vs_off", [] { return std::make_unique<TracePair>(); }},
  };
}

}  // namespace Bench
