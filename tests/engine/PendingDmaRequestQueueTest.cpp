// The pending queue's index rules, each case a sequence of operations and the queue it leaves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "engine/PendingDmaRequestQueue.h"
#include "runtime/Exception.h"

namespace Hardware::Sand {
namespace {

using Zel::U32;

struct Member {
  U32 index;
  std::string name;
  bool operator==(Member const&) const = default;
};

std::ostream& operator<<(std::ostream& os, Member const& m) {
  return os << m.index << '=' << m.name;
}

std::vector<Member> membersOf(PendingDmaRequestQueue const& q) {
  std::vector<Member> out;
  for (auto it = q.begin(); it != q.end(); ++it) out.push_back({it.index(), it->name()});
  return out;
}

CmicDmaRequestKey k(char const* name) {
  return CmicDmaRequestKey(name, 1);
}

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
                                  EXPECT_EQ(q.metadata().firstIndex, 2u);
                                  EXPECT_EQ(q.enq(k("c")), 2u);
                                },
                                {{2, "c"}},
                                {2, 3}},
                      QueueCase{"deqOnEmptyReturnsAnEmptyKeyAndChangesNothing",
                                [](auto& q) {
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
                                  q.metadataIs({0, 7});
                                  q.enq(k("b"));
                                  q.metadataIs({0, 3});
                                  q.enq(k("c"));
                                },
                                {{0, "a"}, {7, "b"}, {8, "c"}},
                                {0, 9}},
                      QueueCase{"indexesWrapPastTheTopInOrder",
                                [](auto& q) {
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
  q.metadataIs({0xFFFFFFFF, 0xFFFFFFFF});
  q.enq(k("a"));
  q.enq(k("b"));  // index 0 after 0xFFFFFFFF
  auto it = q.begin();
  q.deq();
  EXPECT_EQ(*it, k("b"));
  EXPECT_EQ(it.index(), 0u);
}

}  // namespace
}  // namespace Hardware::Sand
