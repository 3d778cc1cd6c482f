// Delivery to an entity that exactly one reactor watches, the common case that the walk serves
// without a snapshot guard: every rule of the delivery model holds for it as for a longer list.
// A callback may drop the entity's last reference, unbind its reactor, bind another one (which
// gets the next notification, not this one), notify again from inside, or throw; a suspended,
// dropped or other-typed reactor gets nothing; a list that shrinks to one reactor is served
// the same way.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "runtime/Notifier.h"

namespace {

using Zel::Ptr;
using Lines = std::vector<std::string>;

int gaugesAlive = 0;

class Gauge : public Zel::Entity {
 public:
  class NotifieeConst : public Zel::BasicNotifieeConst<Gauge> {
   public:
    virtual void onValue() {}
  };

  static Ptr<Gauge> GaugeIs() { return Ptr<Gauge>(new Gauge()); }
  ~Gauge() override { --gaugesAlive; }

  int value() const { return value_; }
  // The setter form the library's entities use on their roads (the callback named when
  // compiled) and the one with a pointer to a member: both deliver through the same walk.
  void valueIs(int v) { attributeIs<&NotifieeConst::onValue>(value_, v); }
  void valueThroughPointerIs(int v) { attributeIs(value_, v, &NotifieeConst::onValue); }

 private:
  Gauge() { ++gaugesAlive; }
  int value_ = 0;
};

// Notes each value it is told of under its name, then runs its action, if any.
class Reader : public Gauge::NotifieeConst {
 public:
  Reader(std::string name, Lines& log) : name_(std::move(name)), log_(log) {}
  void onValue() override {
    log_.push_back(name_ + std::to_string(notifier()->value()));
    if (auto act = action) act();
  }
  std::function<void()> action;

 private:
  std::string name_;
  Lines& log_;
};

// Bound to a gauge without being one of its NotifieeConst: never delivered to.
class Stranger : public Zel::BasicNotifieeConst<Gauge> {};

class SingleReactorDelivery : public ::testing::TestWithParam<bool> {
 protected:
  void set(Gauge& gauge, int v) {
    if (GetParam()) {
      gauge.valueIs(v);
    } else {
      gauge.valueThroughPointerIs(v);
    }
  }
  Lines take() { return std::exchange(log, {}); }

  Lines log;
  Ptr<Gauge> gauge = Gauge::GaugeIs();
};

TEST_P(SingleReactorDelivery, ACallbackMayDropTheEntitysLastReference) {
  int const before = gaugesAlive;
  Gauge* const raw = gauge.ptr();
  {
    Reader reader("r", log);
    reader.notifierIs(gauge);
    gauge = nullptr;  // the reader's binding holds it now
    // The reader lets the gauge go from inside its own callback; the walk touches neither the
    // gauge nor its list after it.
    reader.action = [&] { reader.notifierIs(nullptr); };
    set(*raw, 1);
    EXPECT_EQ(gaugesAlive, before - 1);
  }
  EXPECT_EQ(take(), (Lines{"r1"}));
}

TEST_P(SingleReactorDelivery, AReactorBoundInsideACallbackGetsTheNextNotificationOnly) {
  Reader first("a", log);
  Reader second("b", log);
  first.notifierIs(gauge);
  first.action = [&] {
    first.action = nullptr;
    second.notifierIs(gauge);
  };
  set(*gauge, 1);
  EXPECT_EQ(take(), (Lines{"a1"}));
  set(*gauge, 2);
  EXPECT_EQ(take(), (Lines{"a2", "b2"}));
}

TEST_P(SingleReactorDelivery, AReactorThatUnbindsItselfIsGoneAtOnce) {
  Reader reader("r", log);
  Reader other("o", log);
  reader.notifierIs(gauge);
  reader.action = [&] { reader.notifierIs(nullptr); };
  set(*gauge, 1);
  EXPECT_EQ(gauge->notifiees(), 0u);
  set(*gauge, 2);
  EXPECT_EQ(take(), (Lines{"r1"}));
  // Another reactor bound afterwards is served alone.
  other.notifierIs(gauge);
  set(*gauge, 3);
  EXPECT_EQ(take(), (Lines{"o3"}));
}

TEST_P(SingleReactorDelivery, ANotificationFromInsideACallbackIsDeliveredInPlace) {
  Reader reader("r", log);
  reader.notifierIs(gauge);
  reader.action = [&] {
    if (gauge->value() < 3) set(*gauge, gauge->value() + 1);
  };
  set(*gauge, 1);
  EXPECT_EQ(take(), (Lines{"r1", "r2", "r3"}));
}

TEST_P(SingleReactorDelivery, ASuspendedDroppedOrOtherTypedReactorGetsNothing) {
  {
    Reader reader("r", log);
    reader.notifierIs(gauge);
    reader.hasNotificationActiveIs(false);
    set(*gauge, 1);
    reader.hasNotificationActiveIs(true);
    set(*gauge, 2);
    reader.zelDoZombieReactors(true);
    set(*gauge, 3);
  }
  Stranger stranger;
  stranger.notifierIs(gauge);
  set(*gauge, 4);
  EXPECT_EQ(take(), (Lines{"r2"}));
}

TEST_P(SingleReactorDelivery, AThrowingCallbackLeavesNoWalkBehind) {
  Reader reader("r", log);
  reader.notifierIs(gauge);
  reader.action = [] { throw std::runtime_error("reader fault"); };
  EXPECT_THROW(set(*gauge, 1), std::runtime_error);
  EXPECT_EQ(gauge->value(), 1);
  // No walk is left under way: the reactor leaves the list at once, and the next one bound is
  // served alone.
  reader.notifierIs(nullptr);
  EXPECT_EQ(gauge->notifiees(), 0u);
  Reader next("n", log);
  next.notifierIs(gauge);
  set(*gauge, 2);
  EXPECT_EQ(take(), (Lines{"r1", "n2"}));
}

TEST_P(SingleReactorDelivery, AListThatShrinksToOneReactorIsServedAlike) {
  Reader first("a", log);
  Reader second("b", log);
  first.notifierIs(gauge);
  second.notifierIs(gauge);
  // The first drops the second mid-walk, which leaves a hole that the walk's end closes.
  first.action = [&] {
    first.action = nullptr;
    second.notifierIs(nullptr);
  };
  set(*gauge, 1);
  EXPECT_EQ(gauge->notifiees(), 1u);
  first.action = [&] { first.notifierIs(nullptr); };
  set(*gauge, 2);
  set(*gauge, 3);
  EXPECT_EQ(take(), (Lines{"a1", "a2"}));
}

INSTANTIATE_TEST_SUITE_P(BothSetterForms, SingleReactorDelivery, ::testing::Bool(),
                         [](::testing::TestParamInfo<bool> const& info) {
                           return std::string(info.param ? "CallbackNamed" : "PointerToMember");
                         });

}  // namespace
