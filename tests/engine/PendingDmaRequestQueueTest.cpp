// The pending queue's index rules, each case a sequence of operations and the queue it leaves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/PendingDmaRequestQueue.h"
#include "runtime/Exception.h"

namespace Hardware::Sand {
namespace {

using Zel::U32;

// The index is compared along with the name, because the same name can stand in the queue twice,
// as in {0, "a"} and {2, "a"}.
struct Member {
  U32 index;
  std::string name;
  bool operator==(Member const&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in Member's namespace. A
// failed comparison then prints members as 2=c rather than as raw bytes.
std::ostream& operator<<(std::ostream& os, Member const& m) {
  return os << m.index << '=' << m.name;
}

// Walks the queue with its own iterator, so a comparison of the result checks iteration order as
// well as content. Only the key's name is kept.
std::vector<Member> membersOf(PendingDmaRequestQueue const& q) {
  std::vector<Member> out;
  for (auto it = q.begin(); it != q.end(); ++it) out.push_back({it.index(), it->name()});
  return out;
}

// The second argument is fixed, so two keys built from the same name compare equal.
CmicDmaRequestKey k(char const* name) {
  return CmicDmaRequestKey(name, 1);
}

// One row of the table: ops runs on a fresh queue, and the other two fields are the state it must
// leave. The metadata reads as {firstIndex, nextIndex}, so {1, 2} expects a head at 1 and the next
// append at 2.
struct QueueCase {
  char const* name;
  std::function<void(PendingDmaRequestQueue&)> ops;
  std::vector<Member> members;
  PendingDmaRequestMetadata metadata;
};

class QueueRules : public ::testing::TestWithParam<QueueCase> {};

TEST_P(QueueRules, LeavesMembersAndIndexes) {
  PendingDmaRequestQueue q;
  GetParam().ops(q);
  EXPECT_EQ(membersOf(q), GetParam().members);
  EXPECT_EQ(q.size(), GetParam().members.size());
  EXPECT_EQ(q.metadata().firstIndex, GetParam().metadata.firstIndex);
  EXPECT_EQ(q.metadata().nextIndex, GetParam().metadata.nextIndex);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QueueRules,
    ::testing::Values(QueueCase{"appendsFromZero",
                                [](auto& q) {
                                  q.enq(k("a"));
                                  q.enq(k("b"));
                                  // A key already queued is appended again as a member of its own,
                                  // here at index 2.
                                  q.enq(k("a"));
                                },
                                {{0, "a"}, {1, "b"}, {2, "a"}},
                                {0, 3}},
                      QueueCase{"deqMovesTheHead",
                                [](auto& q) {
                                  q.enq(k("a"));
                                  q.enq(k("b"));
                                  EXPECT_EQ(q.deq(), k("a"));
                                },
                                {{1, "b"}},
                                {1, 2}},
                      QueueCase{"appendAfterEmptyingTakesNextIndex",
                                [](auto& q) {
                                  q.enq(k("a"));
                                  q.enq(k("b"));
                                  q.deq();
                                  q.deq();
                                  // With both members gone, firstIndex has caught up with
                                  // nextIndex at 2, and the next append takes that index instead
                                  // of starting again from 0.
                                  EXPECT_EQ(q.metadata().firstIndex, 2u);
                                  EXPECT_EQ(q.enq(k("c")), 2u);
                                },
                                {{2, "c"}},
                                {2, 3}},
                      QueueCase{"deqOnEmptyReturnsAnEmptyKeyAndChangesNothing",
                                [](auto& q) {
                                  // Values other than zero on an empty queue, so that a deq which
                                  // moved or reset either index would show.
                                  q.metadataIs({5, 9});
                                  CmicDmaRequestKey const key = q.deq();
                                  EXPECT_TRUE(key.null());
                                  EXPECT_EQ(key.id(), 0u);
                                },
                                {},
                                {5, 9}},
                      QueueCase{"appendUsesTheLargerOfNextIndexAndTailPlusOne",
                                [](auto& q) {
                                  q.enq(k("a"));
                                  // The tail is at 0, so tail plus one is 1; nextIndex 7 is larger
                                  // and "b" goes to 7.
                                  q.metadataIs({0, 7});
                                  q.enq(k("b"));
                                  // Now nextIndex 3 lies below tail plus one, 7 + 1 = 8, so "c"
                                  // takes 8 and nextIndex ends at 9. Taking 3 would have put the
                                  // new member before the tail.
                                  q.metadataIs({0, 3});
                                  q.enq(k("c"));
                                },
                                {{0, "a"}, {7, "b"}, {8, "c"}},
                                {0, 9}},
                      QueueCase{"indexesWrapPastTheTopInOrder",
                                [](auto& q) {
                                  // Three appends from here take 0xFFFFFFFE, 0xFFFFFFFF and 0.
                                  // Order counts from the head, so index 0 comes last although it
                                  // is numerically the smallest.
                                  q.metadataIs({0xFFFFFFFE, 0xFFFFFFFE});
                                  q.enq(k("a"));
                                  q.enq(k("b"));
                                  q.enq(k("c"));
                                },
                                {{0xFFFFFFFE, "a"}, {0xFFFFFFFF, "b"}, {0, "c"}},
                                {0xFFFFFFFE, 1}},
                      QueueCase{"wrapAroundToTheHeadIsRefusedAndChangesNothing",
                                [](auto& q) {
                                  q.enq(k("a"));
                                  // An append would take 0xFFFFFFFF and carry nextIndex round to
                                  // 0, the head's own index. It throws instead, and the row
                                  // expects the member and both indexes untouched.
                                  q.metadataIs({0, 0xFFFFFFFF});
                                  try {
                                    q.enq(k("b"));
                                    ADD_FAILURE() << "append into a full index space";
                                  } catch (Zel::RangeException const& e) {
                                    EXPECT_EQ(e.message(), "linkqueue index space full");
                                  }
                                },
                                {{0, "a"}},
                                {0, 0xFFFFFFFF}},
                      QueueCase{"delByIndexOfTheHeadMovesFirstIndex",
                                [](auto& q) {
                                  q.enq(k("a"));
                                  q.enq(k("b"));
                                  q.enq(k("c"));
                                  EXPECT_TRUE(q.del(0));
                                  // Removing the tail leaves nextIndex at 3, so index 2 is not
                                  // handed out again. The repeated del finds no member and returns
                                  // false.
                                  EXPECT_TRUE(q.del(2));
                                  EXPECT_FALSE(q.del(2));
                                },
                                {{1, "b"}},
                                {1, 3}},
                      QueueCase{"isReplacesTheKeyOrInsertsInIndexOrder",
                                [](auto& q) {
                                  q.enq(k("a"));  // 0
                                  q.metadataIs({0, 4});
                                  q.enq(k("d"));  // 4
                                  q.is(4, k("e"));
                                  q.is(2, k("b"));
                                  // Index 9 is beyond the tail, yet nextIndex stays at 5: setting
                                  // a key by index does not move it, unlike an append.
                                  q.is(9, k("z"));
                                  EXPECT_EQ(q.key(2), k("b"));
                                  EXPECT_TRUE(q.key(3).null());
                                },
                                {{0, "a"}, {2, "b"}, {4, "e"}, {9, "z"}},
                                {0, 5}},
                      QueueCase{"delAllEmptiesAndKeepsNextIndex",
                                [](auto& q) {
                                  q.enq(k("a"));
                                  q.enq(k("b"));
                                  // firstIndex moves up to nextIndex, giving {2, 2}, rather than
                                  // both returning to 0.
                                  q.delAll();
                                },
                                {},
                                {2, 2}}),
    [](auto const& info) { return std::string(info.param.name); });

TEST(PendingDmaRequestQueue, IteratorSurvivesRemovals) {
  PendingDmaRequestQueue q;
  for (char const* n : {"a", "b", "c", "d", "e"}) q.enq(k(n));
  auto it = q.begin();
  ++it;  // on b (index 1)
  EXPECT_EQ(*it, k("b"));
  // The iterator remembers its index, not just a position: with members 0 and 1 both removed, the
  // increment still lands on index 2.
  q.del(1);  // its own member goes
  q.deq();   // and the head before it
  ++it;      // continues with the first member above index 1
  EXPECT_EQ(it.index(), 2u);
  EXPECT_EQ(*it, k("c"));
  auto later = q.find(3);
  q.del(2);
  q.del(3);
  ++later;  // from a removed member to the first one above it
  EXPECT_EQ(*later, k("e"));
  ++later;
  EXPECT_TRUE(later == q.end());
  EXPECT_TRUE(q.find(17) == q.end());
}

TEST(PendingDmaRequestQueue, IteratorOverAWrappedQueueKeepsIndexOrder) {
  PendingDmaRequestQueue q;
  // The first append takes the last index and the second wraps to 0, so "b" follows "a" only in
  // wrapped order.
  q.metadataIs({0xFFFFFFFF, 0xFFFFFFFF});
  q.enq(k("a"));
  q.enq(k("b"));  // index 0 after 0xFFFFFFFF
  auto it = q.begin();
  // Removes the member the iterator is on. Without an increment, reading it then gives the next
  // member, "b" at index 0.
  q.deq();
  EXPECT_EQ(*it, k("b"));
  EXPECT_EQ(it.index(), 0u);
}

// A long random run of every operation against a plain sorted list of (index, key): the
// queue grows, wraps around its storage, and inserts and removes on either side of its middle,
// and after each step it holds the same members in the same order. Indexes stay far from the
// top of the index space, so index order is numeric order here.
TEST(PendingDmaRequestQueue, RandomOperationsKeepTheMembersOfASortedList) {
  struct Entry {
    U32 index;
    CmicDmaRequestKey key;
  };
  std::vector<Entry> model;
  PendingDmaRequestQueue q;
  // The fixed seed makes a failing run repeatable with the same standard library.
  std::mt19937 random(7);
  // Gives 0 to n - 1. n must not be 0, since n - 1 would wrap to the largest U32, so callers check
  // that the model has entries before drawing from its size.
  auto draw = [&](U32 n) { return std::uniform_int_distribution<U32>(0, n - 1)(random); };
  auto keyOf = [](U32 n) {
    // Every seventh name is too long for a string's inline buffer.
    return CmicDmaRequestKey((n % 7 == 0 ? "a-name-longer-than-fifteen-" : "k") + std::to_string(n),
                             n);
  };
  auto find = [&](U32 index) {
    return std::find_if(model.begin(), model.end(),
                        [&](Entry const& e) { return e.index == index; });
  };
  for (U32 step = 0; step < 20000; ++step) {
    SCOPED_TRACE(step);
    // Deeper and shallower phases, so the storage grows more than once.
    U32 const deq = (step / 2000) % 2 == 0 ? 30 : 55;
    U32 const op = draw(100);
    // Falls in an even phase (12345 / 2000 = 6), so the queue fills again from empty afterwards.
    if (step == 12345) {
      q.delAll();
      model.clear();
    } else if (op < deq) {
      CmicDmaRequestKey const got = q.deq();
      if (model.empty()) {
        EXPECT_TRUE(got.null());
      } else {
        EXPECT_EQ(got, model.front().key);
        model.erase(model.begin());
      }
    } else if (op < 70) {
      CmicDmaRequestKey const key = keyOf(step);
      U32 const index = q.enq(key);
      // The model takes the index the queue returned instead of predicting it. This check is what
      // makes push_back keep the model sorted.
      if (!model.empty()) {
        EXPECT_GT(index, model.back().index);
      }
      model.push_back({index, key});
    } else if (op < 80 && !model.empty()) {
      // Adding 0 or 1 to a member's index gives that member, its neighbour or a gap, so both
      // results of del are exercised.
      U32 const index = model[draw(U32(model.size()))].index + draw(2);  // a member or not
      auto const it = find(index);
      EXPECT_EQ(q.del(index), it != model.end());
      if (it != model.end()) model.erase(it);
    } else if (!model.empty()) {
      // A member's key replaced, or a new member put in index order somewhere near the span.
      U32 const low = model.front().index > 3 ? model.front().index - 3 : 0;
      // Covers three below the head to three above the tail. With head 10 and tail 12, low is 7
      // and draw(9) adds 0 to 8, giving 7 to 15. low stops at 0 so that the subtraction cannot
      // wrap.
      U32 const index = low + draw(model.back().index - low + 4);
      CmicDmaRequestKey const key = keyOf(100000 + step);
      q.is(index, key);
      if (auto const it = find(index); it != model.end()) {
        it->key = key;
      } else {
        // The new entry goes before the first larger index, or at the end if there is none.
        auto const at = std::find_if(model.begin(), model.end(),
                                     [&](Entry const& e) { return e.index > index; });
        model.insert(at, {index, key});
      }
    }
    // ASSERT ends the test at the first difference, as every later step would build on it.
    ASSERT_EQ(q.size(), model.size());
    if (!model.empty()) {
      ASSERT_EQ(q.headIndex(), model.front().index);
      ASSERT_EQ(q.head(), model.front().key);
    }
    // Walking the whole queue at each step would be slow, so it is done every 97 steps, and
    // whenever fewer than four members remain, where the ends meet.
    if (step % 97 == 0 || model.size() < 4) {
      std::size_t i = 0;
      for (auto it = q.begin(); !it.atEnd(); ++it, ++i) {
        ASSERT_LT(i, model.size());
        ASSERT_EQ(it.index(), model[i].index);
        ASSERT_EQ(*it, model[i].key);
        ASSERT_EQ(q.key(model[i].index), model[i].key);
      }
      // Catches a walk that ends early; the bound inside the loop catches one that runs too long.
      ASSERT_EQ(i, model.size());
    }
  }
}

}  // namespace
}  // namespace Hardware::Sand
