// The fixed-size latency histogram against exact answers: percentiles within 1 % of the
// nearest-rank sample for distributions spanning nanoseconds to minutes, exact count, sum,
// minimum and maximum, and exposition buckets that count exactly and only grow.
#include "agent/LatencyHistogram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace Agent {
namespace {

double exactQuantile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(v.size())));
  rank = std::clamp<std::size_t>(rank, 1, v.size());
  return v[rank - 1];
}

struct Distribution {
  char const* name;
  std::size_t samples;
  double (*draw)(std::mt19937_64&);
};

Distribution const kDistributions[] = {
    {"transfers", 20000,
     [](std::mt19937_64& g) {
       return std::lognormal_distribution<double>(std::log(2e-4), 0.8)(g);
     }},
    {"nanosecondsToMinutes", 20000,
     [](std::mt19937_64& g) {
       return std::pow(10.0, std::uniform_real_distribution<>(-8.5, 2)(g));
     }},
    {"uniformMillisecond", 5000,
     [](std::mt19937_64& g) { return std::uniform_real_distribution<>(0.001, 0.002)(g); }},
    {"fewDistinct", 1000,
     [](std::mt19937_64& g) { return 1e-5 * static_cast<double>(1 + g() % 3); }},
    {"one", 1, [](std::mt19937_64&) { return 0.0123; }},
};

class LatencyHistogramQuantiles : public ::testing::TestWithParam<Distribution> {};

TEST_P(LatencyHistogramQuantiles, AreWithinOnePercentOfTheNearestRankSample) {
  Distribution const& d = GetParam();
  std::mt19937_64 g(42);
  std::vector<double> samples;
  LatencyHistogram h;
  double sum = 0;
  for (std::size_t i = 0; i < d.samples; ++i) {
    double const v = d.draw(g);
    samples.push_back(v);
    sum += v;
    h.add(v);
  }
  EXPECT_EQ(h.count(), samples.size());
  EXPECT_DOUBLE_EQ(h.sum(), sum);
  EXPECT_EQ(h.min(), *std::min_element(samples.begin(), samples.end()));
  EXPECT_EQ(h.max(), *std::max_element(samples.begin(), samples.end()));
  EXPECT_EQ(h.quantile(1.0), h.max());
  for (double p : {0.0, 0.01, 0.25, 0.5, 0.9, 0.99, 0.999}) {
    double const want = exactQuantile(samples, p);
    EXPECT_NEAR(h.quantile(p), want, 0.01 * want) << "p " << p;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LatencyHistogramQuantiles, ::testing::ValuesIn(kDistributions),
                         [](auto const& info) { return std::string(info.param.name); });

TEST(LatencyHistogram, EveryBucketStandsForItsValuesWithinOnePercent) {
  for (double v = 1e-9; v < 1e4; v *= 1.0037) {
    std::size_t const b = LatencyHistogram::bucketOf(v);
    ASSERT_LT(b, LatencyHistogram::kBuckets);
    EXPECT_NEAR(LatencyHistogram::bucketMiddle(b), v, 0.01 * v) << v;
    // Buckets are ordered as the values are.
    EXPECT_LE(LatencyHistogram::bucketOf(v / 1.0037), b);
  }
}

TEST(LatencyHistogram, EmptyAnswersZeroAndOddValuesLandAtTheEnds) {
  LatencyHistogram h;
  EXPECT_EQ(h.quantile(0.5), 0.0);
  EXPECT_EQ(h.max(), 0.0);
  EXPECT_EQ(LatencyHistogram::bucketOf(-1.0), 0u);
  EXPECT_EQ(LatencyHistogram::bucketOf(std::nan("")), 0u);
  EXPECT_EQ(LatencyHistogram::bucketOf(1e9), LatencyHistogram::kBuckets - 1);
  h.add(-0.5);  // a clock step backwards counts as no time
  h.add(3e4);
  EXPECT_EQ(h.min(), 0.0);
  EXPECT_EQ(h.quantile(0.5), 0.0);
  EXPECT_EQ(h.quantile(0.99), 3e4);
}

TEST(LatencyHistogram, ExpositionBucketsCountExactlyAndAreCumulative) {
  std::mt19937_64 g(7);
  std::vector<double> samples;
  LatencyHistogram h;
  for (int i = 0; i < 5000; ++i) {
    double const v = std::pow(10.0, std::uniform_real_distribution<>(-7, 1.5)(g));
    samples.push_back(v);
    h.add(v);
  }
  // A value on a bound counts in that bound's bucket (le is inclusive).
  for (double bound : {1e-4, 0.25}) {
    samples.push_back(bound);
    h.add(bound);
  }
  auto const counts = h.cumulativeCounts();
  std::uint64_t previous = 0;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    double const le = LatencyHistogram::kExpositionBounds[i];
    auto const want = static_cast<std::uint64_t>(
        std::count_if(samples.begin(), samples.end(), [&](double v) { return v <= le; }));
    EXPECT_EQ(counts[i], want) << "le " << le;
    EXPECT_GE(counts[i], previous);
    previous = counts[i];
  }
  EXPECT_LT(counts.back(), h.count());  // some above 10 s: only the +Inf bucket holds them
}

}  // namespace
}  // namespace Agent
