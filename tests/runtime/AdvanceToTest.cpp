// How ActivityLoop::advanceTo moves virtual time: each handler runs with now() at its reactor's
// timeMin, or at the current time when that lies behind (time never goes back); after the pass
// the time is the target, or stays where it was when the target is behind it; a handler that
// moves the time itself is seen by the reactors after it and by the end of the pass.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "runtime/Clock.h"

namespace {

using Zel::Seconds;
using Lines = std::vector<std::string>;

// Notes the time it runs at, disarms itself, then runs its action.
class Alarm : public Zel::Clock::NotifieeConst {
 public:
  Alarm(std::string name, Lines& log) : name_(std::move(name)), log_(log) {}
  void onTime() override {
    std::ostringstream os;
    os << name_ << "@" << Zel::now();
    log_.push_back(os.str());
    timeMinIs(Zel::kNever);
    if (auto act = action) act();
  }
  std::function<void()> action;

 private:
  std::string name_;
  Lines& log_;
};

struct Arming {
  char const* name;
  Seconds at;
};

struct Case {
  char const* name;
  Seconds start;
  std::vector<Arming> armings;
  Seconds target;
  Lines runs;          // each alarm that ran, with now() as it ran
  Seconds end;         // now() after the pass
  Seconds moveTo = 0;  // when not 0, the first alarm to run sets the time there
  friend void PrintTo(Case const& c, std::ostream* os) { *os << c.name; }
};

class AdvanceTo : public ::testing::TestWithParam<Case> {};

TEST_P(AdvanceTo, RunsEachAlarmAtItsTimeAndEndsAtTheTarget) {
  Case const& c = GetParam();
  Zel::VirtualTime time(c.start);
  Zel::Ptr<Zel::Clock> const clock = Zel::Clock::ClockIs();
  Zel::ActivityLoop loop(clock);
  Lines log;
  std::vector<std::unique_ptr<Alarm>> alarms;
  for (Arming const& a : c.armings) {
    alarms.push_back(std::make_unique<Alarm>(a.name, log));
    alarms.back()->notifierIs(clock);
    alarms.back()->timeMinIs(a.at);
  }
  if (c.moveTo != 0) {
    for (auto& a : alarms)
      a->action = [&] {
        for (auto& b : alarms) b->action = nullptr;
        time.set(c.moveTo);
      };
  }
  EXPECT_EQ(loop.advanceTo(c.target), c.runs.size());
  EXPECT_EQ(log, c.runs);
  EXPECT_EQ(Zel::now(), c.end);
}

INSTANTIATE_TEST_SUITE_P(
    Passes, AdvanceTo,
    ::testing::Values(
        Case{"EachAtItsOwnTime",
             10,
             {{"a", 12}, {"b", 11}, {"c", 13}},
             15,
             {"b@11", "a@12", "c@13"},
             15},
        Case{"TheTargetItselfIsDue", 10, {{"a", 15}}, 15, {"a@15"}, 15},
        Case{"LaterThanTheTargetWaits", 10, {{"a", 16}}, 15, {}, 15},
        Case{"ArmedInThePastRunsNow", 10, {{"a", 5}, {"b", 12}}, 12, {"a@10", "b@12"}, 12},
        Case{"ATargetBehindLeavesTheTime", 10, {{"a", 4}}, 8, {"a@10"}, 10},
        Case{"ATargetBehindWithNothingDue", 10, {}, 3, {}, 10},
        // The first alarm sets the time past the second's timeMin and past the target.
        Case{"AHandlerMovesTheTimeOn", 10, {{"a", 11}, {"b", 12}}, 13, {"a@11", "b@20"}, 20, 20}),
    [](::testing::TestParamInfo<Case> const& info) { return std::string(info.param.name); });

}  // namespace
