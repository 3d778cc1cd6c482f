/*
 * Each duration is counted twice, in a fine bucket for quantile() and in a coarse one for
 * cumulativeCounts(), so neither has to be derived from the other. bucketOf() and bucketMiddle()
 * share one numbering and must change together.
 */
#include "agent/LatencyHistogram.h"

#include <algorithm>
#include <cmath>

namespace Agent {

// For 0.001 s, frexp gives 0.512 and e = -9, so group 20, sub 3 and bucket 1 + 20 * 128 + 3 =
// 2564, whose middle is about 0.0010033 s.
std::size_t LatencyHistogram::bucketOf(double seconds) {
  if (!(seconds >= std::ldexp(1.0, kMinExponent))) return 0;  // also NaN
  if (seconds >= std::ldexp(1.0, kMaxExponent)) return kBuckets - 1;
  int e = 0;
  double const m = std::frexp(seconds, &e);  // seconds = m * 2^e, m in [0.5, 1)
  auto const group = static_cast<std::size_t>(e - 1 - kMinExponent);
  auto const sub = std::min<std::size_t>(
      kSubBuckets - 1, static_cast<std::size_t>((2 * m - 1) * static_cast<double>(kSubBuckets)));
  return 1 + group * kSubBuckets + sub;
}

double LatencyHistogram::bucketMiddle(std::size_t bucket) {
  if (bucket == 0) return 0;
  std::size_t const group = (bucket - 1) / kSubBuckets;
  std::size_t const sub = (bucket - 1) % kSubBuckets;
  int const exponent = kMinExponent + static_cast<int>(group);
  double const width = std::ldexp(1.0 / static_cast<double>(kSubBuckets), exponent);
  return std::ldexp(1.0, exponent) + (static_cast<double>(sub) + 0.5) * width;
}

void LatencyHistogram::add(double seconds) {
  // NaN also becomes 0 here; otherwise it would spoil sum_ for good.
  if (!(seconds > 0)) seconds = 0;
  ++buckets_[bucketOf(seconds)];
  // The first bound not below the duration makes bounds inclusive; past the last bound the index
  // is the extra slot at the end.
  auto const bound = std::lower_bound(kExpositionBounds.begin(), kExpositionBounds.end(), seconds);
  ++exposition_[static_cast<std::size_t>(bound - kExpositionBounds.begin())];
  if (count_ == 0 || seconds < min_) min_ = seconds;
  if (count_ == 0 || seconds > max_) max_ = seconds;
  ++count_;
  sum_ += seconds;
}

double LatencyHistogram::quantile(double p) const {
  if (count_ == 0) return 0;
  if (p >= 1) return max_;
  // Ten samples at p = 0.25 give 2.5, so rank 3; p = 0 is raised to rank 1.
  auto rank = static_cast<std::uint64_t>(std::ceil(p * static_cast<double>(count_)));
  rank = std::clamp<std::uint64_t>(rank, 1, count_);
  std::uint64_t seen = 0;
  for (std::size_t b = 0; b < kBuckets; ++b) {
    seen += buckets_[b];
    if (seen >= rank) return b == kBuckets - 1 ? max_ : std::clamp(bucketMiddle(b), min_, max_);
  }
  return max_;
}

std::array<std::uint64_t, LatencyHistogram::kExpositionBounds.size()>
LatencyHistogram::cumulativeCounts() const {
  std::array<std::uint64_t, kExpositionBounds.size()> out{};
  std::uint64_t sum = 0;
  // The extra slot is left out: durations above the last bound show only in count().
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = sum += exposition_[i];
  return out;
}

}  // namespace Agent
