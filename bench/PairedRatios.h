// Paired ratios: the time of one workload against another's, measured side by side.
//
// Within a repetition the two workloads take turns, a block of units each (whose turn comes
// first alternates), so that whatever slows the machine down meanwhile slows both; the
// repetition's ratio is the numerator's time over the denominator's for the same number of
// units. A ratio is the median over the repetitions and its spread the range of the
// repetitions' ratios over that median. A ratio whose spread is over the limit is measured
// again; one that stays over it is reported as unsteady and not published.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Bench {

// Two workloads run by units. A unit of each is one request (or one log entry); `healthy` says
// afterwards whether every unit did what it should.
class PairedWorkload {
 public:
  virtual ~PairedWorkload() = default;
  virtual void numerator(std::uint64_t units) = 0;
  virtual void denominator(std::uint64_t units) = 0;
  virtual bool healthy() const { return true; }
};

struct PairedRatio {
  char const* name;
  std::function<std::unique_ptr<PairedWorkload>()> make;
};

struct PairedSettings {
  double secondsPerSide = 0.1;  // per repetition
  double blockSeconds = 0.0002;
  int repetitions = 9;
  int attempts = 3;
  double spreadLimit = 0.05;
};

struct PairedResult {
  double ratio = 0;   // the median of the repetitions' ratios
  double spread = 0;  // (largest - smallest) / median
  double numeratorNs = 0;
  double denominatorNs = 0;  // per unit, medians
  int attempts = 0;
  bool steady = false;
  bool healthy = true;
};

// Measures `ratio` until its spread is within the limit or the attempts are used up.
PairedResult measurePaired(PairedRatio const& ratio, PairedSettings const& settings);

// The suite's ratios: the engine against its floor, queue depth, log size, tracing.
std::vector<PairedRatio> pairedRatios();

}  // namespace Bench
