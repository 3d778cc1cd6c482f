// Counted references: an object dies with its last reference, whichever way the references
// were copied, moved, converted or cast; counts stay exact when several threads share one.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "runtime/Ptr.h"

namespace {

using Zel::Ptr;

int alive = 0;

struct Base : Zel::PtrInterface {
  Base() { ++alive; }
  ~Base() override { --alive; }
};
struct Derived : Base {};
struct Unrelated : Zel::PtrInterface {};

TEST(PtrTest, ObjectDiesWithItsLastReference) {
  {
    Ptr<Derived> d(new Derived);
    Ptr<Base> b = d;  // converting copy
    EXPECT_EQ(d->references(), 2u);
    Ptr<Base> moved = std::move(b);
    EXPECT_FALSE(b);
    EXPECT_EQ(d->references(), 2u);
    Ptr<Base>& alias = moved;
    moved = alias;  // self-assignment keeps the object
    EXPECT_EQ(d->references(), 2u);
    Ptr<Base> other(new Base);
    EXPECT_EQ(alive, 2);
    other = d;  // the old object of `other` goes
    EXPECT_EQ(alive, 1);
    EXPECT_TRUE(other == d);
    d = nullptr;
    moved = nullptr;
    EXPECT_EQ(alive, 1);
    EXPECT_EQ(other->references(), 1u);
  }
  EXPECT_EQ(alive, 0);
}

TEST(PtrTest, CastGivesNullForAnotherTypeAndSharesTheCount) {
  Ptr<Zel::PtrInterface> p(new Derived);
  Ptr<Derived> d = Zel::ptr_cast<Derived>(p);
  ASSERT_TRUE(d);
  EXPECT_EQ(p->references(), 2u);
  EXPECT_FALSE(Zel::ptr_cast<Unrelated>(p));
  p = nullptr;
  d = nullptr;
  EXPECT_EQ(alive, 0);
}

TEST(PtrTest, ReleaseHandsOverTheReference) {
  Ptr<Base> p(new Base);
  Base* raw = p.release();
  EXPECT_FALSE(p);
  EXPECT_EQ(raw->references(), 1u);
  Ptr<Base> again(raw);  // now two counted references for one handed-over one
  raw->deleteRef();
  EXPECT_EQ(again->references(), 1u);
  again = nullptr;
  EXPECT_EQ(alive, 0);
}

#ifdef ZEL_THREAD_SAFE_PTR
TEST(PtrTest, CountsStayExactAcrossThreads) {
  Ptr<Base> shared(new Base);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        Ptr<Base> copy = shared;
        Ptr<Base> moved = std::move(copy);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(shared->references(), 1u);
  shared = nullptr;
  EXPECT_EQ(alive, 0);
}
#endif

}  // namespace
