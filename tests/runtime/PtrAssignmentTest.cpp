// Assigning a counted reference: whatever the assignment (copy, move, converting, to itself, to
// the object already held), each object's count ends equal to the references that name it, and
// an object dies exactly when its last reference goes. Assigning the object already held
// changes no count.
#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "runtime/Ptr.h"

namespace {

using Zel::Ptr;

int alive = 0;

struct Counted : Zel::PtrInterface {
  Counted() { ++alive; }
  ~Counted() override { --alive; }
};
struct Derived : Counted {};

// Two references `a` and `b` and two objects x and y; each case assigns one way and states who
// names what afterwards.
struct AssignCase {
  char const* name;
  bool bStartsOnX;  // b names x before (otherwise y)
  std::function<void(Ptr<Counted>& a, Ptr<Counted>& b)> assign;
  int aOn;  // 0: empty, 1: x, 2: y
  int bOn;
};

TEST(PtrAssignment, CountsFollowTheReferencesWhateverTheAssignment) {
  AssignCase const cases[] = {
      {"copy of the object held", true, [](auto& a, auto& b) { a = b; }, 1, 1},
      {"copy of another object", false, [](auto& a, auto& b) { a = b; }, 2, 2},
      {"move of the object held", true, [](auto& a, auto& b) { a = std::move(b); }, 1, 0},
      {"move of another object", false, [](auto& a, auto& b) { a = std::move(b); }, 2, 0},
      {"self copy", true, [](auto& a, auto&) { a = *&a; }, 1, 1},
      {"self move", true,
       [](auto& a, auto&) {
         Ptr<Counted>& same = a;
         a = std::move(same);
       },
       1, 1},
      {"null", true, [](auto& a, auto&) { a = nullptr; }, 0, 1},
      {"converting copy of the object held", true,
       [](auto& a, auto& b) {
         Ptr<Counted const> c;
         c = b;  // a Ptr<T const> from a Ptr<T>
         Ptr<Counted const> d = a;
         d = c;  // the same object again
         a = b;
       },
       1, 1},
  };
  for (AssignCase const& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(alive, 0);
    Counted* const x = new Derived;
    Counted* const y = new Counted;
    {
      Ptr<Counted> keepX(x);
      Ptr<Counted> keepY(y);
      Ptr<Counted> a(x);
      Ptr<Counted> b(c.bStartsOnX ? x : y);
      c.assign(a, b);
      Counted* const want[] = {nullptr, x, y};
      EXPECT_EQ(a.ptr(), want[c.aOn]);
      EXPECT_EQ(b.ptr(), want[c.bOn]);
      // keepX and keepY, plus a and b where they name the object.
      EXPECT_EQ(x->references(), 1u + (c.aOn == 1) + (c.bOn == 1));
      EXPECT_EQ(y->references(), 1u + (c.aOn == 2) + (c.bOn == 2));
    }
    EXPECT_EQ(alive, 0);
  }
}

TEST(PtrAssignment, AnObjectDiesWithTheAssignmentThatDropsItsLastReference) {
  Ptr<Counted> a(new Counted);
  Ptr<Counted> b(new Counted);
  EXPECT_EQ(alive, 2);
  a = b;  // a's object had no other reference
  EXPECT_EQ(alive, 1);
  Ptr<Counted> c = b;
  b = std::move(c);  // the same object: c's reference goes, b's stays
  EXPECT_FALSE(c);
  EXPECT_EQ(b->references(), 2u);  // a and b
  a = nullptr;
  b = nullptr;
  EXPECT_EQ(alive, 0);
}

}  // namespace
