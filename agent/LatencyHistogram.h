// LatencyHistogram: durations of any number of requests in a fixed amount of memory, for the
// summary's percentiles and the metrics' histogram.
//
// Buckets are log-linear: each power of two of seconds, from 2^-30 s (about 1 ns) to 2^14 s
// (about 4.5 hours), is cut into kSubBuckets equal buckets, so a bucket is at most 1/128 of
// its lower bound wide. A quantile is answered by nearest rank with the middle of its bucket,
// clamped to the exact minimum and maximum: within 0.4 % of the sample it stands for.
// Durations below the first bucket share one bucket (answered as the minimum), above the last
// the last one (answered as the maximum). Count, sum, minimum and maximum are exact, and so
// are the counts per exposition bound (Prometheus' `le`, seconds, inclusive), kept beside the
// buckets for export.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>

namespace Agent {

class LatencyHistogram {
 public:
  static constexpr int kSubBits = 7;
  static constexpr std::size_t kSubBuckets = std::size_t{1} << kSubBits;
  static constexpr int kMinExponent = -30;  // values of [2^-30, 2^-29) s fill the first group
  static constexpr int kMaxExponent = 14;   // the last group is [2^13, 2^14) s
  static constexpr std::size_t kBuckets =
      1 + static_cast<std::size_t>(kMaxExponent - kMinExponent) * kSubBuckets;
  // Upper bounds of the exported buckets (seconds); +Inf follows them. From 10 us to 100 ms,
  // where the engine's requests end, each bound is at most 1.09 times the one before, so that
  // Prometheus' histogram_quantile() (linear within a bucket) lands within 9 % of any quantile
  // there; 1-2.5-5 steps below and above.
  static constexpr double kDecadeSteps[] = {
      1.0, 1.09, 1.18, 1.28, 1.39, 1.5, 1.6, 1.7, 1.8, 1.9, 2.0, 2.18, 2.3, 2.5, 2.7, 2.9,
      3.1, 3.3,  3.5,  3.8,  4.1,  4.4, 4.7, 5.1, 5.5, 5.9, 6.4, 6.9,  7.5, 8.1, 8.8, 9.5};
  static constexpr double kFineFrom = 1e-5, kFineTo = 0.1;
  static constexpr double kCoarseBelow[] = {1e-6, 2.5e-6, 5e-6};
  static constexpr double kCoarseAbove[] = {0.25, 0.5, 1.0, 2.5, 5.0, 10.0};
  static constexpr std::size_t kFineDecades = 4;
  static constexpr std::size_t kExpositionBoundCount = std::size(kCoarseBelow) +
                                                       kFineDecades * std::size(kDecadeSteps) + 1 +
                                                       std::size(kCoarseAbove);
  static constexpr std::array<double, kExpositionBoundCount> kExpositionBounds = [] {
    std::array<double, kExpositionBoundCount> b{};
    std::size_t n = 0;
    for (double v : kCoarseBelow) b[n++] = v;
    for (double decade : {1e-5, 1e-4, 1e-3, 1e-2})
      for (double m : kDecadeSteps) b[n++] = m * decade;
    b[n++] = kFineTo;
    for (double v : kCoarseAbove) b[n++] = v;
    return b;
  }();

  // Adds one duration in seconds (a negative one counts as 0).
  void add(double seconds);

  std::uint64_t count() const { return count_; }
  double sum() const { return sum_; }
  double min() const { return count_ == 0 ? 0 : min_; }
  double max() const { return count_ == 0 ? 0 : max_; }
  // The p-quantile (0..1) by nearest rank; 0 when empty, the exact maximum for p = 1.
  double quantile(double p) const;
  // Cumulative counts of durations <= each of kExpositionBounds, in order; the count of all
  // durations is the +Inf bucket.
  std::array<std::uint64_t, kExpositionBounds.size()> cumulativeCounts() const;

  // The bucket a duration falls in, and the value a bucket stands for (for tests).
  static std::size_t bucketOf(double seconds);
  static double bucketMiddle(std::size_t bucket);

 private:
  std::array<std::uint64_t, kBuckets> buckets_{};
  std::array<std::uint64_t, kExpositionBounds.size() + 1> exposition_{};  // not cumulative
  std::uint64_t count_ = 0;
  double sum_ = 0;
  double min_ = 0;
  double max_ = 0;
};

}  // namespace Agent
