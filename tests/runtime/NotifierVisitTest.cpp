// Two shortcuts of delivery. A visit of an entity's reactors by a visitor that only reads them
// (as the clock looks for the reactor due next) sees every deliverable reactor of its type, in
// bind order, and nothing else: not a suspended one, not one marked for deletion, not one of
// another type, and not the place that a reactor dropped during a delivery still in progress has
// left in the list. A setter whose callback is named when compiled delivers exactly as one that
// passes it as a pointer to a member: only on a real change, in bind order, over a snapshot.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/Notifier.h"

namespace {

using Zel::Ptr;

class Board : public Zel::Entity {
 public:
  class NotifieeConst : public Zel::BasicNotifieeConst<Board> {
   public:
    virtual void onLevel() {}
    std::string name;
  };
  // A reactor of another type on the same board.
  class Other : public Zel::BasicNotifieeConst<Board> {};

  static Ptr<Board> BoardIs() { return Ptr<Board>(new Board()); }
  void levelIs(int v) { attributeIs(level_, v, &NotifieeConst::onLevel); }
  // The same attribute's setter with the callback named when compiled.
  void levelNamedIs(int v) { attributeIs<&NotifieeConst::onLevel>(level_, v); }
  std::vector<std::string> visited() const {
    std::vector<std::string> out;
    visitNotifiees<NotifieeConst>([&](NotifieeConst& r) { out.push_back(r.name); });
    return out;
  }

 private:
  int level_ = 0;
};

class Reactor : public Board::NotifieeConst {
 public:
  Reactor(std::string n, Ptr<Board> const& board) {
    name = std::move(n);
    notifierIs(board);
  }
  void onLevel() override {
    if (auto a = std::exchange(act, nullptr)) a();
  }
  std::function<void()> act;
};

using Names = std::vector<std::string>;

TEST(NotifierVisit, SeesTheDeliverableReactorsOfItsTypeInBindOrder) {
  Ptr<Board> const board = Board::BoardIs();
  Ptr<Reactor> const a(new Reactor("a", board));
  Ptr<Board::Other> const other(new Board::Other);
  other->notifierIs(board);
  Ptr<Reactor> const b(new Reactor("b", board));
  Ptr<Reactor> const c(new Reactor("c", board));
  Ptr<Reactor> const d(new Reactor("d", board));
  EXPECT_EQ(board->visited(), (Names{"a", "b", "c", "d"}));
  b->hasNotificationActiveIs(false);
  c->zelDoZombieReactors(true);
  EXPECT_EQ(board->visited(), (Names{"a", "d"}));
  b->hasNotificationActiveIs(true);
  EXPECT_EQ(board->visited(), (Names{"a", "b", "d"}));
}

TEST(NotifierVisit, SkipsThePlaceOfAReactorDroppedDuringADelivery) {
  Ptr<Board> const board = Board::BoardIs();
  Ptr<Reactor> const a(new Reactor("a", board));
  Ptr<Reactor> const b(new Reactor("b", board));
  Ptr<Reactor> const c(new Reactor("c", board));
  Names seen;
  // a drops b while the change is delivered; b's place stays in the list until the walk ends.
  a->act = [&] {
    b->notifierIs(nullptr);
    seen = board->visited();
  };
  board->levelIs(1);
  EXPECT_EQ(seen, (Names{"a", "c"}));
  EXPECT_EQ(board->visited(), (Names{"a", "c"}));
}

// Each case sets the level (1, 1 again, then 2) with either setter form, a reactor acting
// during the first delivery; both forms deliver what the model says.
TEST(NotifierCallbackNamedWhenCompiled, DeliversAsThePointerToMemberForm) {
  struct Case {
    char const* name;
    int action;  // 0: nothing, 1: a drops b, 2: a binds a new reactor
    Names want;
  };
  Case const cases[] = {{"plain", 0, {"a", "b", "a", "b"}},
                        {"drop during delivery", 1, {"a", "a"}},
                        {"bind during delivery", 2, {"a", "b", "a", "b", "n"}}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    auto const run = [&](void (Board::*set)(int)) {
      Ptr<Board> const board = Board::BoardIs();
      Names seen;
      struct Recorder : Reactor {
        Recorder(std::string n, Ptr<Board> const& b, Names& seen)
            : Reactor(std::move(n), b), seen_(seen) {}
        void onLevel() override {
          seen_.push_back(name);
          Reactor::onLevel();
        }
        Names& seen_;
      };
      Ptr<Recorder> const a(new Recorder("a", board, seen));
      Ptr<Recorder> const b(new Recorder("b", board, seen));
      Ptr<Recorder> added;
      a->act = [&] {
        if (c.action == 1) b->notifierIs(nullptr);
        if (c.action == 2) added = Ptr<Recorder>(new Recorder("n", board, seen));
      };
      ((*board).*set)(1);
      ((*board).*set)(1);  // no change, no delivery
      ((*board).*set)(2);
      return seen;
    };
    EXPECT_EQ(run(&Board::levelNamedIs), c.want);
    EXPECT_EQ(run(&Board::levelIs), c.want);
  }
}

}  // namespace
