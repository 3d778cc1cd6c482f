// The delivery rules of entities and reactors: synchronous, in bind order, only on a real
// change, over a snapshot of the reactor list, and never to a reactor that is suspended or
// marked for deletion.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/Notifier.h"

namespace {

using Zel::Ptr;

int widgetsAlive = 0;

// A small entity with two attributes, the way the library's entities are written.
class Widget : public Zel::Entity {
 public:
  class NotifieeConst : public Zel::BasicNotifieeConst<Widget> {
   public:
    virtual void onLevel() {}
    virtual void onColour() {}
  };
  using Notifiee = Zel::BasicNotifiee<Widget, NotifieeConst>;

  static Ptr<Widget> WidgetIs(Zel::Name const& name) { return Ptr<Widget>(new Widget(name)); }
  ~Widget() override { --widgetsAlive; }

  int level() const { return level_; }
  void levelIs(int v) { attributeIs(level_, v, &NotifieeConst::onLevel); }
  int colour() const { return colour_; }
  void colourIs(int v) { attributeIs(colour_, v, &NotifieeConst::onColour); }

 private:
  explicit Widget(Zel::Name const& name) : Entity(name) { ++widgetsAlive; }
  int level_ = 0;
  int colour_ = 0;
};

// Records what it sees in a shared log and runs an optional action inside onLevel().
class Watcher : public Widget::NotifieeConst {
 public:
  static Ptr<Watcher> WatcherIs(std::string name, std::vector<std::string>* log) {
    return Ptr<Watcher>(new Watcher(std::move(name), log));
  }
  void onLevel() override {
    log_->push_back(name_ + std::to_string(notifier()->level()));
    // A copy, so that an action may replace or clear itself while it runs.
    if (auto act = action) act();
  }
  void onColour() override { log_->push_back(name_ + "c"); }
  std::function<void()> action;

 private:
  Watcher(std::string name, std::vector<std::string>* log) : name_(std::move(name)), log_(log) {}
  std::string name_;
  std::vector<std::string>* log_;
};

class NotifierTest : public ::testing::Test {
 protected:
  Ptr<Watcher> watcher(std::string name) {
    Ptr<Watcher> w = Watcher::WatcherIs(std::move(name), &log);
    w->notifierIs(widget);
    return w;
  }
  std::vector<std::string> take() { return std::exchange(log, {}); }

  std::vector<std::string> log;
  Ptr<Widget> widget = Widget::WidgetIs("w");
};

using Lines = std::vector<std::string>;

TEST_F(NotifierTest, DeliversInBindOrderOnlyOnARealChange) {
  auto a = watcher("a");
  auto b = watcher("b");
  widget->levelIs(1);
  widget->levelIs(1);
  widget->colourIs(4);
  EXPECT_EQ(take(), (Lines{"a1", "b1", "ac", "bc"}));
  EXPECT_EQ(widget->notifiees(), 2u);
}

// What each reactor of a, b, c sees of two changes when one of them acts during the first.
struct SnapshotCase {
  char const* name;
  char const* actor;  // the reactor whose onLevel() acts, the first time only
  enum Action { dropSelf, dropOther, destroyOther, bindNew, rebindOtherAway } action;
  char const* other;  // the reactor acted upon (for the *Other actions)
  Lines want;
};

class SnapshotDelivery : public NotifierTest, public ::testing::WithParamInterface<SnapshotCase> {};

TEST_P(SnapshotDelivery, BindingOrDroppingDuringDeliveryIsSafe) {
  SnapshotCase const& c = GetParam();
  std::vector<Ptr<Watcher>> ws{watcher("a"), watcher("b"), watcher("c")};
  Ptr<Watcher> added;
  auto find = [&](std::string const& n) -> Ptr<Watcher>& { return ws[n[0] - 'a']; };
  Watcher* actor = find(c.actor).ptr();
  actor->action = [&, actor] {
    actor->action = nullptr;
    switch (c.action) {
      case SnapshotCase::dropSelf:
        actor->notifierIs(nullptr);
        break;
      case SnapshotCase::dropOther:
        find(c.other)->notifierIs(nullptr);
        break;
      case SnapshotCase::destroyOther:
        find(c.other) = nullptr;
        break;
      case SnapshotCase::bindNew:
        added = watcher("n");
        break;
      case SnapshotCase::rebindOtherAway:
        find(c.other)->notifierIs(Widget::WidgetIs("elsewhere"));
        break;
    }
  };
  widget->levelIs(1);
  widget->levelIs(2);
  EXPECT_EQ(take(), c.want);
}

// Log entries: reactor name and the level it saw ("b2" is b seeing level 2).
INSTANTIATE_TEST_SUITE_P(Cases, SnapshotDelivery,
                         ::testing::Values(SnapshotCase{.name = "DropSelf",
                                                        .actor = "b",
                                                        .action = SnapshotCase::dropSelf,
                                                        .other = "",
                                                        .want = {"a1", "b1", "c1", "a2", "c2"}},
                                           SnapshotCase{.name = "DropLaterOne",
                                                        .actor = "a",
                                                        .action = SnapshotCase::dropOther,
                                                        .other = "c",
                                                        .want = {"a1", "b1", "a2", "b2"}},
                                           SnapshotCase{.name = "DropEarlierOne",
                                                        .actor = "c",
                                                        .action = SnapshotCase::dropOther,
                                                        .other = "a",
                                                        .want = {"a1", "b1", "c1", "b2", "c2"}},
                                           SnapshotCase{.name = "DestroySelf",
                                                        .actor = "b",
                                                        .action = SnapshotCase::destroyOther,
                                                        .other = "b",
                                                        .want = {"a1", "b1", "c1", "a2", "c2"}},
                                           SnapshotCase{.name = "DestroyLaterOne",
                                                        .actor = "a",
                                                        .action = SnapshotCase::destroyOther,
                                                        .other = "b",
                                                        .want = {"a1", "c1", "a2", "c2"}},
                                           SnapshotCase{
                                               .name = "BindNewOne",
                                               .actor = "b",
                                               .action = SnapshotCase::bindNew,
                                               .other = "",
                                               .want = {"a1", "b1", "c1", "a2", "b2", "c2", "n2"}},
                                           SnapshotCase{.name = "RebindLaterOneElsewhere",
                                                        .actor = "a",
                                                        .action = SnapshotCase::rebindOtherAway,
                                                        .other = "b",
                                                        .want = {"a1", "c1", "a2", "c2"}}),
                         [](auto const& info) { return std::string(info.param.name); });

TEST_F(NotifierTest, DropAndRebindInNestedDeliveryKeepsTheOuterWalkSound) {
  auto a = watcher("a");
  auto b = watcher("b");
  auto c = watcher("c");
  // a's onLevel changes colour (a nested walk) and, inside it, b leaves and comes back, so it
  // now sits after c: the outer walk must skip it, and the next change reaches it last.
  a->action = [&] {
    a->action = nullptr;
    b->notifierIs(nullptr);
    widget->colourIs(1);
    b->notifierIs(widget);
  };
  widget->levelIs(1);
  EXPECT_EQ(take(), (Lines{"a1", "ac", "cc", "c1"}));
  widget->levelIs(2);
  EXPECT_EQ(take(), (Lines{"a2", "c2", "b2"}));
  EXPECT_EQ(widget->notifiees(), 3u);
}

TEST_F(NotifierTest, SuspendedAndZombieReactorsDeliverNothingAndNothingIsReplayed) {
  auto a = watcher("a");
  auto b = watcher("b");
  a->hasNotificationActiveIs(false);
  b->zelDoZombieReactors(true);
  widget->levelIs(1);
  widget->colourIs(1);
  EXPECT_EQ(take(), Lines{});
  EXPECT_FALSE(a->deliverable());
  EXPECT_TRUE(b->isZombie());

  a->hasNotificationActiveIs(true);
  EXPECT_EQ(take(), Lines{});  // the missed changes are not replayed
  widget->levelIs(2);
  EXPECT_EQ(take(), Lines{"a2"});
  // A zombie stays bound (it still counts) but silent while active.
  EXPECT_TRUE(b->notificationActive());
  EXPECT_EQ(widget->notifiees(), 2u);
}

TEST_F(NotifierTest, ReactorMarkedForDeletionMidDeliveryGetsNothingMore) {
  auto a = watcher("a");
  auto b = watcher("b");
  a->action = [&] { b->zelDoZombieReactors(true); };
  widget->levelIs(1);
  EXPECT_EQ(take(), Lines{"a1"});
}

TEST_F(NotifierTest, RebindingDropsTheEarlierBinding) {
  Ptr<Widget> other = Widget::WidgetIs("other");
  auto a = watcher("a");
  a->notifierIs(other);
  EXPECT_EQ(widget->notifiees(), 0u);
  EXPECT_EQ(other->notifiees(), 1u);
  EXPECT_TRUE(a->notifier() == other);
  widget->levelIs(1);
  other->levelIs(7);
  EXPECT_EQ(take(), Lines{"a7"});

  a->notifierIs(other);  // binding to the same entity again is not a second binding
  other->levelIs(8);
  EXPECT_EQ(take(), Lines{"a8"});

  a->notifierIs(nullptr);
  other->levelIs(9);
  EXPECT_EQ(take(), Lines{});
  EXPECT_EQ(other->notifiees(), 0u);
}

TEST_F(NotifierTest, ThrowingCallbackEndsTheWalkAndReachesTheSetter) {
  auto a = watcher("a");
  auto b = watcher("b");
  auto c = watcher("c");
  a->action = [&] { c->notifierIs(nullptr); };  // leaves a hole in the list mid-walk
  b->action = [&] {
    b->action = nullptr;
    throw std::runtime_error("callback failed");
  };
  EXPECT_THROW(widget->levelIs(1), std::runtime_error);
  EXPECT_EQ(widget->level(), 1);  // the attribute keeps its new value
  EXPECT_EQ(take(), (Lines{"a1", "b1"}));

  // The walk's bookkeeping was undone on the way out: c re-binds and everyone hears the next
  // change once.
  a->action = nullptr;
  c->notifierIs(widget);
  widget->levelIs(2);
  EXPECT_EQ(take(), (Lines{"a2", "b2", "c2"}));
  EXPECT_EQ(widget->notifiees(), 3u);
}

// A reactor that raises the attribute it watches while it is being built, as a request
// reactor raises its config's version.
class RaisingWatcher : public Widget::NotifieeConst {
 public:
  explicit RaisingWatcher(Ptr<Widget> const& w) {
    notifierIs(w);
    w->levelIs(w->level() + 1);
  }
  void onLevel() override { ++seen; }
  int seen = 0;
};

TEST_F(NotifierTest, ChangeMadeDuringConstructionReachesTheNewReactorOnce) {
  auto a = watcher("a");
  Ptr<RaisingWatcher> r(new RaisingWatcher(widget));
  EXPECT_EQ(r->seen, 1);
  EXPECT_EQ(take(), Lines{"a1"});
}

TEST_F(NotifierTest, EntityReleasedDuringItsOwnDeliveryLivesUntilTheWalkEnds) {
  int const before = widgetsAlive;
  Widget* raw = widget.ptr();
  auto a = watcher("a");
  auto b = watcher("b");
  widget = nullptr;  // from here the reactors hold the only references
  a->action = [&] {
    a->notifierIs(nullptr);
    b->notifierIs(nullptr);
  };
  raw->levelIs(5);
  // b was dropped before its turn; the entity died only after the walk had finished.
  EXPECT_EQ(take(), Lines{"a5"});
  EXPECT_EQ(widgetsAlive, before - 1);
}

TEST_F(NotifierTest, WritableNotifieeReachesItsEntityForWriting) {
  struct Writer : Widget::Notifiee {
    void onColour() override { notifier()->levelIs(notifier()->colour() * 10); }
  };
  auto a = watcher("a");
  Ptr<Writer> w(new Writer);
  w->notifierIs(widget);
  widget->colourIs(3);
  EXPECT_EQ(widget->level(), 30);
  EXPECT_EQ(take(), (Lines{"ac", "a30"}));
}

// An entity type derived from another, with its own reactor type: a change of the derived
// attribute reaches only reactors of the derived type, however often the base's changes have
// reached all of them before.
class Gadget : public Zel::Entity {
 public:
  class NotifieeConst : public Zel::BasicNotifieeConst<Gadget> {
   public:
    virtual void onLevel() {}
  };
  class SizedNotifieeConst : public NotifieeConst {
   public:
    virtual void onSize() {}
  };
  void levelIs(int v) { attributeIs(level_, v, &NotifieeConst::onLevel); }
  void sizeIs(int v) { attributeIs(size_, v, &SizedNotifieeConst::onSize); }

 private:
  int level_ = 0;
  int size_ = 0;
};

// A first, polymorphic base puts the reactor part of the object at an offset from its start.
struct Tagged {
  virtual ~Tagged() = default;
  int tag = 7;
};

template <class Base>
class GadgetWatcher : public Tagged, public Base {
 public:
  GadgetWatcher(std::string name, std::vector<std::string>* log)
      : name_(std::move(name)), log_(log) {}
  void onLevel() override { log_->push_back(name_ + "l" + std::to_string(tag)); }
  void logSize() { log_->push_back(name_ + "s" + std::to_string(tag)); }

 private:
  std::string name_;
  std::vector<std::string>* log_;
};

TEST_F(NotifierTest, EachChangeReachesOnlyReactorsOfItsType) {
  struct Sized : GadgetWatcher<Gadget::SizedNotifieeConst> {
    using GadgetWatcher::GadgetWatcher;
    void onSize() override { this->logSize(); }
  };
  Ptr<Gadget> gadget(new Gadget);
  Ptr<GadgetWatcher<Gadget::NotifieeConst>> plain(
      new GadgetWatcher<Gadget::NotifieeConst>("p", &log));
  Ptr<Sized> sized(new Sized("s", &log));
  plain->notifierIs(gadget);
  sized->notifierIs(gadget);
  for (int i = 1; i <= 2; ++i) {
    gadget->levelIs(i);
    gadget->sizeIs(i);
  }
  EXPECT_EQ(take(), (Lines{"pl7", "sl7", "ss7", "pl7", "sl7", "ss7"}));

  // Re-bound, each still hears what its type hears.
  Ptr<Gadget> other(new Gadget);
  plain->notifierIs(other);
  sized->notifierIs(other);
  other->sizeIs(5);
  other->levelIs(5);
  EXPECT_EQ(take(), (Lines{"ss7", "pl7", "sl7"}));
}

}  // namespace
