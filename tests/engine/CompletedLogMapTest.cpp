// The engine's completed-transfer log as a map: any sequence of writes, removals and lookups
// leaves it with the members, in the order, that a std::map keyed by logTime would hold, and
// answers each lookup as the std::map does; the ring under it wraps and grows without losing or
// reordering a member.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <ostream>
#include <random>
#include <vector>

#include "engine/CompletedLogMap.h"

namespace Hardware::Test {
namespace {

using Sand::CmicDmaCompletedLog;
using Sand::CompletedLogMap;
using Model = std::map<Zel::Seconds, CmicDmaCompletedLog>;

CmicDmaCompletedLog entryAt(Zel::Seconds t, Zel::U32 id) {
  return CmicDmaCompletedLog(
      t,
      Sand::CmicDmaRequest(Sand::dmaRead(), 0x1000 + id, Sand::CmicSbusAddr(id, 5), id, 8, false),
      Sand::dmaSucceeded());
}

void expectSame(CompletedLogMap const& log, Model const& model) {
  ASSERT_EQ(log.size(), model.size());
  EXPECT_EQ(log.empty(), model.empty());
  EXPECT_TRUE(log == model);
  auto m = model.begin();
  for (auto const& [t, e] : log) {
    EXPECT_EQ(t, m->first);
    EXPECT_EQ(e, m->second);
    ++m;
  }
  if (!model.empty()) {
    EXPECT_EQ(log.rbegin()->first, model.rbegin()->first);
    EXPECT_EQ(log.begin()->second, model.begin()->second);
  }
}

// One step of a workload: what it does to both maps.
enum class Step { newest, anyTime, sameTime, eraseOldest, eraseAt, eraseIterator, find, clear };

struct Workload {
  char const* name;
  std::vector<std::pair<Step, int>> mix;  // a step and its weight
  int steps;
  // Shown by its name: the default printer would dump its bytes, padding included.
  friend void PrintTo(Workload const& w, std::ostream* os) { *os << w.name; }
};

class AsStdMap : public ::testing::TestWithParam<Workload> {};

// Times on a grid of a few distinct values, so that writes meet members already there.
TEST_P(AsStdMap, EverySequenceEndsWithTheMembersAStdMapHolds) {
  Workload const& w = GetParam();
  std::mt19937 random(20261224);
  std::vector<int> weights;
  for (auto const& [step, weight] : w.mix) weights.push_back(weight);
  std::discrete_distribution<int> pick(weights.begin(), weights.end());
  CompletedLogMap log;
  Model model;
  Zel::Seconds newest = 0;
  for (int i = 0; i < w.steps; ++i) {
    Step const step = w.mix[pick(random)].first;
    Zel::U32 const id = static_cast<Zel::U32>(i);
    Zel::Seconds const anyTime = std::uniform_int_distribution<int>(0, 400)(random) / 4.0;
    switch (step) {
      case Step::newest:
        newest += 0.25;
        log.insert_or_assign(newest, entryAt(newest, id));
        model.insert_or_assign(newest, entryAt(newest, id));
        break;
      case Step::anyTime:
        log.insert_or_assign(anyTime, entryAt(anyTime, id));
        model.insert_or_assign(anyTime, entryAt(anyTime, id));
        break;
      case Step::sameTime:
        if (model.empty()) break;
        log.insert_or_assign(model.rbegin()->first, entryAt(model.rbegin()->first, id));
        model.insert_or_assign(model.rbegin()->first, entryAt(model.rbegin()->first, id));
        break;
      case Step::eraseOldest:
        if (model.empty()) break;
        log.erase(log.begin());
        model.erase(model.begin());
        break;
      case Step::eraseAt:
        EXPECT_EQ(log.erase(anyTime), model.erase(anyTime));
        break;
      case Step::eraseIterator: {
        auto const found = log.find(anyTime);
        auto const modelled = model.find(anyTime);
        ASSERT_EQ(found == log.end(), modelled == model.end());
        if (found != log.end()) {
          auto const after = log.erase(found);
          auto const modelAfter = model.erase(modelled);
          ASSERT_EQ(after == log.end(), modelAfter == model.end());
          if (after != log.end()) {
            EXPECT_EQ(after->first, modelAfter->first);
          }
        }
        break;
      }
      case Step::find: {
        auto const found = log.find(anyTime);
        auto const modelled = model.find(anyTime);
        ASSERT_EQ(found == log.end(), modelled == model.end()) << anyTime;
        if (found != log.end()) {
          EXPECT_EQ(found->second, modelled->second);
        }
        EXPECT_EQ(log.contains(anyTime), model.contains(anyTime));
        EXPECT_EQ(log.count(anyTime), model.count(anyTime));
        break;
      }
      case Step::clear:
        log.clear();
        model.clear();
        break;
    }
    if (::testing::Test::HasFailure()) FAIL() << "after step " << i;
  }
  expectSame(log, model);
}

INSTANTIATE_TEST_SUITE_P(
    Workloads, AsStdMap,
    ::testing::Values(
        // A bounded log of completions: the oldest leaves, the newest joins.
        Workload{"BoundedLog", {{Step::newest, 10}, {Step::eraseOldest, 9}, {Step::find, 2}}, 5000},
        // Growing, then draining, through several ring sizes.
        Workload{"GrowAndDrain", {{Step::newest, 6}, {Step::eraseOldest, 3}}, 3000},
        // The generic interface's writes and removals anywhere, and completions at one time.
        Workload{"Anywhere",
                 {{Step::anyTime, 5},
                  {Step::sameTime, 1},
                  {Step::eraseAt, 2},
                  {Step::eraseIterator, 2},
                  {Step::find, 3},
                  {Step::newest, 2},
                  {Step::clear, 1}},
                 4000}),
    [](auto const& info) { return info.param.name; });

// Order is decided as std::map decides it, including the values a double has beside numbers.
TEST(CompletedLogMapOrder, InfinitiesAndSignedZerosSortAsAStdMapSortsThem) {
  Zel::Seconds const inf = std::numeric_limits<Zel::Seconds>::infinity();
  CompletedLogMap log;
  Model model;
  Zel::U32 id = 0;
  for (Zel::Seconds t : {1.0, -inf, inf, 0.0, -0.0, -1.0, inf, 2.0}) {
    log.insert_or_assign(t, entryAt(t, ++id));
    model.insert_or_assign(t, entryAt(t, id));
  }
  expectSame(log, model);
  EXPECT_EQ(log.size(), 6u);  // -0.0 and 0.0 are one key, and so are the two infinities
}

// Iterators walk both ways, and reverse iteration is the forward one backwards.
TEST(CompletedLogMapOrder, IteratorsWalkBothWaysAcrossTheRingsWrap) {
  CompletedLogMap log;
  // Push the ring's head to the middle of its slots, so that the members wrap around its end.
  for (int i = 0; i < 12; ++i) log.insert_or_assign(i, entryAt(i, 0));
  for (int i = 0; i < 10; ++i) log.erase(log.begin());
  for (int i = 12; i < 24; ++i) log.insert_or_assign(i, entryAt(i, 0));
  std::vector<Zel::Seconds> forward;
  for (auto it = log.begin(); it != log.end(); ++it) forward.push_back(it->first);
  std::vector<Zel::Seconds> backward;
  for (auto it = log.rbegin(); it != log.rend(); ++it) backward.push_back(it->first);
  std::vector<Zel::Seconds> want;
  for (int i = 10; i < 24; ++i) want.push_back(i);
  EXPECT_EQ(forward, want);
  EXPECT_EQ(std::vector<Zel::Seconds>(backward.rbegin(), backward.rend()), want);
  auto last = log.end();
  --last;
  EXPECT_EQ(last->first, 23.0);
}

}  // namespace
}  // namespace Hardware::Test
