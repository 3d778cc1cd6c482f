// The clock and the activity loop under virtual time: due reactors run one at a time, earliest
// first and ties in arming order; a handler may re-arm its own clock; infinity never wakes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "runtime/Clock.h"

namespace {

using Zel::kNever;
using Zel::Ptr;
using Zel::Seconds;

struct Fired {
  std::string name;
  Seconds at;
  bool operator==(Fired const&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so a failed log comparison prints entries
// such as early@101 rather than raw bytes.
void PrintTo(Fired const& f, std::ostream* os) {
  *os << f.name << "@" << f.at;
}

// Logs its name and the current time at each wakeup. The log is held by plain pointer and must
// outlive the reactor; the fixture's log does, since the tests keep their reactors in locals.
class Sleeper : public Zel::Clock::NotifieeConst {
 public:
  Sleeper(std::string name, std::vector<Fired>* log) : name_(std::move(name)), log_(log) {}
  void onTime() override {
    log_->push_back({name_, Zel::now()});
    // Calls a copy, so an action may replace `then` while it runs.
    if (auto act = then) {
      act();
    } else {
      // Left armed, the reactor would still be due and would run again in the same pass.
      timeMinIs(kNever);
    }
  }
  // Runs in onTime() instead of disarming; it must re-arm or disarm the reactor itself.
  std::function<void()> then;

 private:
  std::string name_;
  std::vector<Fired>* log_;
};

class ClockTest : public ::testing::Test {
 protected:
  Ptr<Sleeper> sleeper(std::string name, Seconds timeMin) {
    Ptr<Sleeper> s(new Sleeper(std::move(name), &fired));
    s->notifierIs(clock);
    s->timeMinIs(timeMin);
    return s;
  }

  // Declared first, so virtual time is in force before the clock and loop are built and until both
  // are destroyed.
  Zel::VirtualTime time{100.0};
  Ptr<Zel::Clock> clock = Zel::Clock::ClockIs();
  Zel::ActivityLoop loop{clock};
  std::vector<Fired> fired;
};

using Log = std::vector<Fired>;

TEST_F(ClockTest, VirtualTimeIsTheOnlyTimeWhileInstalled) {
  EXPECT_EQ(Zel::now(), 100.0);
  time.advance(0.25);
  EXPECT_EQ(Zel::now(), 100.25);
  time.set(7.0);
  EXPECT_EQ(Zel::now(), 7.0);
}

TEST_F(ClockTest, RunsEarliestFirstAndTiesInArmingOrder) {
  auto late = sleeper("late", 103);
  auto tieB = sleeper("tieB", 102);
  auto tieA = sleeper("tieA", 102);
  auto early = sleeper("early", 101);
  auto never = sleeper("never", kNever);
  auto beyond = sleeper("beyond", 200);
  EXPECT_EQ(clock->nextWakeup(), 101);

  // The result counts handler runs: the reactors at 101, 102, 102 and 103 ran, while those at 200
  // and infinity did not. Time still ends at 150, not at the last wakeup.
  EXPECT_EQ(loop.advanceTo(150), 4u);
  EXPECT_EQ(fired, (Log{{"early", 101}, {"tieB", 102}, {"tieA", 102}, {"late", 103}}));
  EXPECT_EQ(Zel::now(), 150);
  EXPECT_EQ(clock->nextWakeup(), 200);
}

TEST_F(ClockTest, RearmingATieMovesTheReactorBehindTheOthers) {
  auto a = sleeper("a", 101);
  auto b = sleeper("b", 101);
  a->timeMinIs(101);  // set again: now armed after b
  loop.advanceTo(101);
  EXPECT_EQ(fired, (Log{{"b", 101}, {"a", 101}}));
}

TEST_F(ClockTest, InfinityNeverWakes) {
  auto s = sleeper("s", kNever);
  EXPECT_EQ(clock->nextWakeup(), kNever);
  // 1e300 is huge but finite, so it stays below infinity.
  EXPECT_EQ(loop.advanceTo(1e300), 0u);
  EXPECT_EQ(loop.runDue(), 0u);
  EXPECT_EQ(fired, Log{});
}

TEST_F(ClockTest, HandlerRearmsItsOwnClock) {
  auto tick = sleeper("tick", 101);
  int ticks = 0;
  // Runs at 101 and 102 re-arm one second ahead; the third, at 103, disarms. With the single run
  // of `other` at 102.5 that makes four.
  tick->then = [&] { tick->timeMinIs(++ticks < 3 ? Zel::now() + 1 : kNever); };
  auto other = sleeper("other", 102.5);
  EXPECT_EQ(loop.advanceTo(110), 4u);
  EXPECT_EQ(fired, (Log{{"tick", 101}, {"tick", 102}, {"other", 102.5}, {"tick", 103}}));
}

TEST_F(ClockTest, HandlerRearmedAtOrBeforeNowRunsAgainInTheSamePass) {
  auto s = sleeper("s", 100);
  int runs = 0;
  // Each of the first two runs re-arms at 95 while time stays at 100, so the reactor is due again
  // at once. The third must disarm, or the pass would not end.
  s->then = [&] { s->timeMinIs(++runs < 3 ? Zel::now() - 5 : kNever); };
  EXPECT_EQ(loop.runDue(), 3u);
  EXPECT_EQ(fired, (Log{{"s", 100}, {"s", 100}, {"s", 100}}));
}

TEST_F(ClockTest, HandlerMayArmAnotherReactorEarlierThanTheRest) {
  auto first = sleeper("first", 101);
  auto helper = sleeper("helper", kNever);
  auto last = sleeper("last", 104);
  first->then = [&] {
    first->timeMinIs(kNever);
    // The new deadline, 101.5, falls before 104, so the loop has to look for the earliest reactor
    // afresh after each handler.
    helper->timeMinIs(Zel::now() + 0.5);
  };
  loop.advanceTo(105);
  EXPECT_EQ(fired, (Log{{"first", 101}, {"helper", 101.5}, {"last", 104}}));
}

TEST_F(ClockTest, RunDueRunsOnlyWhatIsDueNow) {
  auto due = sleeper("due", 99);
  auto later = sleeper("later", 100.5);
  EXPECT_EQ(loop.runDue(), 1u);
  // The log shows the time of the run, 100, not the missed deadline of 99.
  EXPECT_EQ(fired, (Log{{"due", 100}}));
  EXPECT_EQ(Zel::now(), 100);  // runDue never moves time
}

TEST_F(ClockTest, SuspendedZombieAndDroppedReactorsDoNotRun) {
  auto asleep = sleeper("asleep", 101);
  auto zombie = sleeper("zombie", 101);
  auto dropped = sleeper("dropped", 102);
  auto dropper = sleeper("dropper", 101.5);
  asleep->hasNotificationActiveIs(false);
  zombie->zelDoZombieReactors(true);
  dropper->then = [&] {
    dropper->timeMinIs(kNever);
    // Runs at 101.5, ahead of the 102 deadline of `dropped`, which therefore loses its clock
    // before its turn.
    dropped->notifierIs(nullptr);
  };
  EXPECT_EQ(clock->nextWakeup(), 101.5);  // the silent ones do not count either
  loop.advanceTo(110);
  EXPECT_EQ(fired, (Log{{"dropper", 101.5}}));
}

TEST_F(ClockTest, RunUntilStopsWhenThePredicateHolds) {
  auto s = sleeper("s", 100);
  loop.runUntil([&] { return !fired.empty(); });
  EXPECT_EQ(fired, (Log{{"s", 100}}));
  // A deadline already passed runs nothing.
  s->timeMinIs(100);
  // Time is 100, past the limit of 50, so the call returns with `s` still due although the
  // predicate never holds.
  loop.runUntil([] { return false; }, 50);
  EXPECT_EQ(fired.size(), 1u);
}

}  // namespace
