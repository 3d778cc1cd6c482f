// What the engine relies on to hold state in place of a lookup: the HAM's in-progress
// collection, in two fixed slots, reads, lists and compares as a map keyed by direction, and a
// HAM notifies each real change of it once; the pending queue's stamp moves whenever its head
// entry could have changed; a request key compared with itself or a copy is equal exactly when
// name and id are.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ChipHamTesting.h"
#include "RecordingHamImpl.h"
#include "chipham/SandCmicDmaChipHam.h"
#include "engine/PendingDmaRequestQueue.h"
#include "runtime/Exception.h"

namespace Hardware::Test {
namespace {

using Sand::CmicDmaOperation;
using Sand::DirectionFlags;
using Sand::dmaRead;
using Sand::dmaWrite;
using Model = std::map<CmicDmaOperation, bool>;

DirectionMembers modelMembers(Model const& model) {
  return {model.begin(), model.end()};
}

// Every sequence of three writes and removals over both directions: the flags end as the map.
TEST(DirectionFlagsAsMap, EverySequenceOfWritesAndRemovalsEndsAsTheMap) {
  struct Action {
    bool remove;
    CmicDmaOperation op;
    bool value;
  };
  std::vector<Action> actions;
  for (CmicDmaOperation op : {dmaWrite(), dmaRead()}) {
    actions.push_back({true, op, false});
    actions.push_back({false, op, false});
    actions.push_back({false, op, true});
  }
  for (Action const& a : actions) {
    for (Action const& b : actions) {
      for (Action const& c : actions) {
        DirectionFlags flags;
        Model model;
        for (Action const& x : {a, b, c}) {
          if (x.remove) {
            bool const had = model.count(x.op) != 0;
            model.erase(x.op);
            EXPECT_EQ(flags.del(DirectionFlags::slotOf(x.op)), had);
          } else {
            auto const [it, inserted] = model.try_emplace(x.op, x.value);
            bool const changed = inserted || it->second != x.value;
            it->second = x.value;
            EXPECT_EQ(flags.is(x.op, x.value), changed);
          }
        }
        EXPECT_EQ(membersOf(flags), modelMembers(model));
        EXPECT_EQ(flags.size(), model.size());
        EXPECT_EQ(flags.empty(), model.empty());
        for (CmicDmaOperation op : {dmaWrite(), dmaRead(), static_cast<CmicDmaOperation>(7)}) {
          auto const m = model.find(op);
          EXPECT_EQ(flags.value(op), m != model.end() && m->second);
          EXPECT_EQ(flags.contains(op), m != model.end());
          EXPECT_EQ(flags.find(op) == flags.end(), m == model.end());
        }
        DirectionFlags fromModel;
        for (auto const& [op, value] : model) fromModel.is(op, value);
        EXPECT_TRUE(flags == fromModel);
        if (HasFailure()) return;
      }
    }
  }
}

TEST(DirectionFlagsAsMap, ListsWriteBeforeReadAndComparesByMembers) {
  DirectionFlags const both{{dmaRead(), true}, {dmaWrite(), false}};
  EXPECT_EQ(membersOf(both), (modelMembers(Model{{dmaWrite(), false}, {dmaRead(), true}})));
  EXPECT_TRUE(both == (DirectionFlags{{dmaWrite(), false}, {dmaRead(), true}}));
  EXPECT_FALSE(both == (DirectionFlags{{dmaRead(), true}}));                      // a member less
  EXPECT_FALSE(both == (DirectionFlags{{dmaWrite(), true}, {dmaRead(), true}}));  // a value other
  DirectionFlags copy;
  copy = both;
  EXPECT_TRUE(copy == both);
  // An operation that is not a direction has no member.
  EXPECT_TRUE((DirectionFlags{{static_cast<CmicDmaOperation>(7), true}}).empty());
}

// A HAM notifies a real change of its collection once, and refuses a member that is not a
// direction with a clear error instead of keeping it.
class FlagRecorder : public Sand::SandCmicDmaChipHam::NotifieeConst {
 public:
  void onDmaOperationInProgress(CmicDmaOperation op) override {
    seen.push_back(op == dmaRead() ? "read" : "write");
  }
  std::vector<std::string> seen;
};

TEST(DirectionFlagsOfAHam, EachRealChangeNotifiesOnceAndANonDirectionIsRefused) {
  Zel::Ptr<Sand::SandCmicDmaChipHam> const ham =
      Sand::sandCmicDmaChipHamFactory("ham", RecordingHamImpl::RecordingHamImplIs());
  FlagRecorder r;
  r.notifierIs(ham);
  ham->dmaOperationInProgressIs(dmaRead(), true);
  ham->dmaOperationInProgressIs(dmaRead(), true);
  EXPECT_TRUE(ham->transferInProgress());
  EXPECT_FALSE(
      ham->startAllowed(Sand::CmicDmaRequest(dmaWrite(), 0, Sand::CmicSbusAddr(), 1, 4, false)));
  ham->dmaOperationInProgressIs(dmaWrite(), false);
  ham->dmaOperationInProgressDelAll();
  EXPECT_FALSE(ham->transferInProgress());
  EXPECT_EQ(r.seen, (std::vector<std::string>{"read", "write", "write", "read"}));
  EXPECT_THROW(ham->dmaOperationInProgressIs(static_cast<CmicDmaOperation>(7), true),
               Zel::RangeException);
  EXPECT_TRUE(ham->dmaOperationInProgressMap().empty());
  EXPECT_EQ(r.seen.size(), 4u);
}

// The engine takes an unchanged stamp and head index for an unchanged head entry.
TEST(PendingQueueStamp, MovesWhenTheHeadEntryCouldHaveChangedAndNotOnAnAppend) {
  Sand::CmicDmaRequestKey const a("a", 1);
  Sand::CmicDmaRequestKey const b("b", 2);
  struct Case {
    char const* name;
    void (*change)(Sand::PendingDmaRequestQueue&);
    bool moves;
  };
  Case const cases[] = {
      {"append", [](Sand::PendingDmaRequestQueue& q) { q.enq(Sand::CmicDmaRequestKey("c", 3)); },
       false},
      {"head removed", [](Sand::PendingDmaRequestQueue& q) { q.deq(); }, true},
      {"head popped", [](Sand::PendingDmaRequestQueue& q) { q.pop(); }, true},
      {"head re-keyed",
       [](Sand::PendingDmaRequestQueue& q) {
         q.is(q.headIndex(), Sand::CmicDmaRequestKey("c", 3));
       },
       true},
      {"member put before the head",
       [](Sand::PendingDmaRequestQueue& q) {
         q.is(q.headIndex() - 1, Sand::CmicDmaRequestKey("c", 3));
       },
       true},
      {"all removed", [](Sand::PendingDmaRequestQueue& q) { q.delAll(); }, true},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    Sand::PendingDmaRequestQueue q;
    q.enq(a);
    q.enq(b);
    q.deq();  // the head is b at index 1
    Zel::U64 const stamp = q.stamp();
    c.change(q);
    EXPECT_EQ(q.stamp() != stamp, c.moves);
  }
  // Appending past the ring's capacity moves members, not the head entry.
  Sand::PendingDmaRequestQueue q;
  q.enq(a);
  Zel::U64 const stamp = q.stamp();
  for (Zel::U32 i = 0; i < 100; ++i) q.enq(q.head());
  EXPECT_EQ(q.stamp(), stamp);
  EXPECT_EQ(q.head(), a);
  EXPECT_EQ(q.size(), 101u);
}

TEST(RequestKeyEquality, EqualExactlyWhenNameAndIdAreWhicheverObjectsAreCompared) {
  struct Case {
    Sand::CmicDmaRequestKey a;
    Sand::CmicDmaRequestKey b;
    bool equal;
  };
  Case const cases[] = {
      {{"rig", 1}, {"rig", 1}, true},
      {{"rig", 1}, {"rig", 2}, false},
      {{"rig", 1}, {"rag", 1}, false},
      {{"rig", 1}, {"rig1", 1}, false},
      {{"", 0}, {"", 0}, true},
      {{"a long name beyond the short-string buffer", 9},
       {"a long name beyond the short-string buffer", 9},
       true},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.a.name() + " / " + c.b.name());
    EXPECT_EQ(c.a == c.b, c.equal);
    EXPECT_EQ(c.a != c.b, !c.equal);
    EXPECT_TRUE(c.a == c.a);  // the same object
    Sand::CmicDmaRequestKey const copy = c.a;
    EXPECT_TRUE(copy == c.a);
    EXPECT_EQ(copy == c.b, c.equal);
  }
}

}  // namespace
}  // namespace Hardware::Test
