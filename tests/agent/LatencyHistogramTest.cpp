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

// Prometheus reads a quantile from the exported buckets by linear interpolation inside the
// bucket that holds it: from 10 us to 100 ms the buckets are narrow enough that it lands within
// 10 % of the agent's own quantile, for any shape of the durations.
TEST(LatencyHistogram, ExposedBucketsResolveQuantilesWithinTenPercent) {
  auto const& b = LatencyHistogram::kExpositionBounds;
  for (std::size_t i = 1; i < b.size(); ++i) {
    EXPECT_GT(b[i], b[i - 1]);
    if (b[i - 1] >= LatencyHistogram::kFineFrom && b[i] <= LatencyHistogram::kFineTo) {
      EXPECT_LE(b[i] / b[i - 1], 1.09 + 1e-9) << b[i - 1] << " to " << b[i];
    }
  }
  struct Shape {
    char const* name;
    double (*draw)(std::mt19937_64&);
  };
  Shape const shapes[] = {
      {"logUniform",
       [](std::mt19937_64& g) {
         return std::pow(10.0, std::uniform_real_distribution<>(-5, -1)(g));
       }},
      {"narrowWithATail",
       [](std::mt19937_64& g) {
         return std::bernoulli_distribution(0.97)(g)
                    ? std::normal_distribution<>(150e-6, 10e-6)(g)
                    : std::uniform_real_distribution<>(3e-4, 5e-4)(g);
       }},
      {"twoModes",
       [](std::mt19937_64& g) {
         return std::bernoulli_distribution(0.5)(g) ? std::normal_distribution<>(40e-6, 2e-6)(g)
                                                    : std::normal_distribution<>(2e-3, 1e-4)(g);
       }},
  };
  for (Shape const& s : shapes) {
    std::mt19937_64 g(11);
    LatencyHistogram h;
    for (int i = 0; i < 20000; ++i) h.add(s.draw(g));
    auto const cumulative = h.cumulativeCounts();
    for (double q : {0.5, 0.9, 0.99, 0.999}) {
      // histogram_quantile(q): the bucket holding rank q * count, linear inside it.
      double const rank = q * static_cast<double>(h.count());
      std::size_t k = 0;
      while (k < cumulative.size() && static_cast<double>(cumulative[k]) < rank) ++k;
      ASSERT_LT(k, cumulative.size()) << s.name;
      double const lo = k == 0 ? 0 : b[k - 1];
      double const below = k == 0 ? 0 : static_cast<double>(cumulative[k - 1]);
      double const scraped =
          lo + (b[k] - lo) * (rank - below) / (static_cast<double>(cumulative[k]) - below);
      EXPECT_NEAR(scraped, h.quantile(q), 0.1 * h.quantile(q)) << s.name << " q " << q;
    }
  }
}

}  // namespace
}  // namespace Agent
