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
  // Upper bounds of the exported buckets (seconds); +Inf follows them.
  static constexpr std::array<double, 22> kExpositionBounds = {
      1e-6, 2.5e-6, 5e-6,   1e-5, 2.5e-5, 5e-5, 1e-4, 2.5e-4, 5e-4, 1e-3, 2.5e-3,
      5e-3, 1e-2,   2.5e-2, 5e-2, 0.1,    0.25, 0.5,  1.0,    2.5,  5.0,  10.0};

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
