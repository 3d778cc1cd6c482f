// A visit of an entity's reactors by a visitor that only reads them (as the clock looks for the
// reactor due next): it sees every deliverable reactor of its type, in bind order, and nothing
// else: not a suspended one, not one marked for deletion, not one of another type, and not the
// place that a reactor dropped during a delivery still in progress has left in the list.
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

}  // namespace
