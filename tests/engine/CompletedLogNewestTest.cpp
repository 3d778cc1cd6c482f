// The log's operations of a completion, emplaceNewest, eraseOldest and the two in one step
// (replaceOldest), against what they stand for (insert_or_assign of the entry made from its
// parts, erase(begin())): on every run of
// times a completion can bring (later, equal to the newest, earlier, equal to an older member),
// in an empty, partly filled and full ring, across the ring's wrap and its growth, the two
// logs hold the same members in the same order.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "engine/CompletedLogMap.h"

namespace Hardware::Test {
namespace {

using Sand::CmicDmaCompletedLog;
using Sand::CmicDmaOperResult;
using Sand::CmicDmaRequest;
using Sand::CompletedLogMap;

CmicDmaRequest requestOf(Zel::U32 id) {
  return CmicDmaRequest(Sand::dmaRead(), 0x1000 + id, Sand::CmicSbusAddr(id, 5), id, 8, false);
}

void expectSameMembers(CompletedLogMap const& got, CompletedLogMap const& want) {
  ASSERT_EQ(got.size(), want.size());
  auto w = want.begin();
  for (auto const& [t, entry] : got) {
    EXPECT_EQ(t, w->first);
    EXPECT_EQ(entry, w->second);
    ++w;
  }
}

struct Run {
  char const* name;
  std::vector<double> times;  // the logTime of each completion, in turn
  std::size_t keep;           // the log's limit: the oldest leaves once it holds this many
  friend void PrintTo(Run const& r, std::ostream* os) { *os << r.name; }
};

class NewestAndOldest : public ::testing::TestWithParam<Run> {};

TEST_P(NewestAndOldest, HoldWhatInsertOrAssignAndEraseOfTheFirstHold) {
  CompletedLogMap log;       // eraseOldest, then emplaceNewest
  CompletedLogMap replaced;  // replaceOldest once full
  CompletedLogMap model;
  Zel::U32 id = 0;
  for (double const t : GetParam().times) {
    SCOPED_TRACE(testing::Message() << "time " << t << ", completion " << id);
    CmicDmaOperResult const result = id % 3 == 0 ? Sand::dmaFailed() : Sand::dmaSucceeded();
    if (replaced.size() >= GetParam().keep && !replaced.empty()) {
      replaced.replaceOldest(t, requestOf(id), result);
    } else {
      replaced.emplaceNewest(t, requestOf(id), result);
    }
    if (log.size() >= GetParam().keep && !log.empty()) {
      log.eraseOldest();
      model.erase(model.begin());
    }
    log.emplaceNewest(t, requestOf(id), result);
    model.insert_or_assign(t, CmicDmaCompletedLog(t, requestOf(id), result));
    ++id;
    expectSameMembers(log, model);
    expectSameMembers(replaced, model);
  }
}

std::vector<double> rising(int n, double from = 1.0) {
  std::vector<double> out;
  for (int i = 0; i < n; ++i) out.push_back(from + i);
  return out;
}

std::vector<double> concat(std::vector<double> a, std::vector<double> const& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, NewestAndOldest,
    ::testing::Values(
        // Each newer than the last, in a ring of 16 kept full: it wraps many times.
        Run{"RisingKeptFullWraps", rising(100), 16},
        // The limit above the first ring's size: the ring grows while members come and go.
        Run{"RisingGrowsPastTheFirstRing", rising(120), 40},
        // A completion logged at the newest member's time overwrites it.
        Run{"SameTimeAsTheNewest", {1, 2, 2, 3, 3, 3, 4}, 3},
        // A clock set back: earlier than the newest, between members, equal to an older one.
        Run{"EarlierTimes", concat(rising(10, 10.0), {5, 12.5, 13, 30, 0.5, 19}), 6},
        // An earlier time into a full ring that has wrapped.
        Run{"EarlierIntoAWrappedFullRing", concat(rising(40), {20.5, 41, 3, 42}), 16},
        // A limit of one: each completion replaces the only member.
        Run{"KeepOne", {1, 2, 2, 1.5, 3}, 1}),
    [](::testing::TestParamInfo<Run> const& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Hardware::Test
