// The chip HAM base: the in-progress collection and the SIGBUS test switch with their
// notifications, the DMA memory range check, the SIGBUS test hook, the operations that only a
// chip HAM implements, and the attribute names.
#include "chipham/SandCmicDmaChipHam.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <string>
#include <vector>

#include "ChipHamTesting.h"
#include "RecordingHamImpl.h"
#include "chipham/ChipHamTrace.h"
#include "runtime/Exception.h"

namespace Hardware::Sand {
namespace {

using Test::DmaWindowScope;
using Test::RecordingHamImpl;
using Test::TraceLevelsScope;

// Records every notification of a HAM, in order, as text ("op:dmaRead", "sendSigbus").
class HamRecorder : public SandCmicDmaChipHam::NotifieeConst {
 public:
  // Grows over the whole life of the recorder and is not cleared between steps, so each
  // expectation lists everything delivered since binding.
  std::vector<std::string> seen;
  std::function<void()> during;  // runs inside each in-progress callback when set

  // The entry is written before the hook runs, so what the hook does to the registrations cannot
  // change whether this delivery was recorded.
  void onDmaOperationInProgress(CmicDmaOperation op) override {
    seen.push_back(std::string("op:") + cmicDmaOperationName(op));
    if (during) during();
  }
  void onSendSigbusOnDmaRequest() override { seen.push_back("sendSigbus"); }
};

// The members are built in declaration order, and ham is built from regs, so regs has to stay
// above it. The name "ham1" also appears in the trace texts that the tests expect.
class SandCmicDmaChipHamTest : public ::testing::Test {
 protected:
  Zel::Ptr<RecordingHamImpl> regs = RecordingHamImpl::RecordingHamImplIs();
  Zel::Ptr<SandCmicDmaChipHam> ham = sandCmicDmaChipHamFactory("ham1", regs);
  HamRecorder recorder;

  // Binds the recorder before each test body, which makes it the first reactor on the list. The
  // snapshot test relies on that position.
  void SetUp() override { recorder.notifierIs(ham); }
};

// A second HAM is made here because the fixture's own exists before the trace capture starts; only
// a HAM built under the capture can show that construction writes no trace. Both share regs, so
// the empty access list covers the two of them.
TEST_F(SandCmicDmaChipHamTest, FactoryMakesAnIdleHamThatTouchesNothing) {
  Zel::TraceCapture capture;
  TraceLevelsScope levels(chipHamTrace());
  Zel::Ptr<SandCmicDmaChipHam> fresh = sandCmicDmaChipHamFactory("ham2", regs);
  EXPECT_EQ(fresh->name(), "ham2");
  EXPECT_EQ(fresh->hamImpl(), regs);
  EXPECT_TRUE(fresh->dmaOperationInProgressMap().empty());
  EXPECT_FALSE(fresh->sendSigbusOnDmaRequest());
  EXPECT_TRUE(regs->accesses().empty());
  EXPECT_TRUE(capture.lines().empty());
}

// Each case starts on a fresh HAM, runs its steps and states what the collection then holds
// and which notifications were delivered.
struct CollectionCase {
  char const* name;
  // The result is compared with `returns`. For most cases it is a final read of the collection,
  // for the two deletes by key it is the value the delete gave back.
  std::function<bool(SandCmicDmaChipHam&)> act;  // returns what the last step returned
  bool returns;
  // Compared as a whole map because the getter cannot tell a missing member from one that holds
  // false: both read as false.
  SandCmicDmaChipHam::InProgressMap members;
  std::vector<std::string> notified;
};

TEST_F(SandCmicDmaChipHamTest, InProgressCollectionNotifiesOnlyOnChange) {
  CollectionCase const cases[] = {
      {"set true twice notifies once",
       [](SandCmicDmaChipHam& h) {
         h.dmaOperationInProgressIs(dmaRead(), true);
         // The member already holds true, so this second set changes nothing and adds no
         // notification.
         h.dmaOperationInProgressIs(dmaRead(), true);
         return h.dmaOperationInProgress(dmaRead());
       },
       true,
       {{dmaRead(), true}},
       {"op:dmaRead"}},
      {"false on a fresh HAM creates the member and notifies",
       [](SandCmicDmaChipHam& h) {
         // Absent and false are different states of the collection. Setting false on an absent
         // member therefore counts as a change, although the getter returns false before and
         // after.
         h.dmaOperationInProgressIs(dmaWrite(), false);
         return h.dmaOperationInProgress(dmaWrite());
       },
       false,
       {{dmaWrite(), false}},
       {"op:dmaWrite"}},
      {"true then false notifies twice",
       [](SandCmicDmaChipHam& h) {
         h.dmaOperationInProgressIs(dmaWrite(), true);
         h.dmaOperationInProgressIs(dmaWrite(), false);
         return h.dmaOperationInProgress(dmaWrite());
       },
       false,
       {{dmaWrite(), false}},
       {"op:dmaWrite", "op:dmaWrite"}},
      {"delete of a missing member returns false, notifies nobody",
       [](SandCmicDmaChipHam& h) { return h.dmaOperationInProgressDel(dmaRead()); },
       false,
       {},
       {}},
      {"delete returns the removed value and notifies",
       [](SandCmicDmaChipHam& h) {
         h.dmaOperationInProgressIs(dmaRead(), true);
         h.dmaOperationInProgressIs(dmaWrite(), false);
         // The deleted member held true, and that is the value returned. The deletion is the third
         // notification, after one for each set above.
         return h.dmaOperationInProgressDel(dmaRead());
       },
       true,
       {{dmaWrite(), false}},
       {"op:dmaRead", "op:dmaWrite", "op:dmaRead"}},
      {"delete by iterator removes that member and notifies",
       [](SandCmicDmaChipHam& h) {
         h.dmaOperationInProgressIs(dmaRead(), true);
         h.dmaOperationInProgressIs(dmaWrite(), false);
         // Takes the position from the map itself, so the member has to exist. The last read then
         // shows that the other member was left alone.
         h.dmaOperationInProgressDel(h.dmaOperationInProgressMap().find(dmaWrite()));
         return h.dmaOperationInProgress(dmaRead());
       },
       true,
       {{dmaRead(), true}},
       {"op:dmaRead", "op:dmaWrite", "op:dmaWrite"}},
      {"delete all removes each member with one notification",
       [](SandCmicDmaChipHam& h) {
         h.dmaOperationInProgressIs(dmaRead(), true);
         h.dmaOperationInProgressIs(dmaWrite(), false);
         // Each set gives one notification and each removal another, four in all. Removal follows
         // the map's order, so dmaWrite goes first although dmaRead was set first.
         h.dmaOperationInProgressDelAll();
         return h.dmaOperationInProgress(dmaRead());
       },
       false,
       {},
       {"op:dmaRead", "op:dmaWrite", "op:dmaWrite", "op:dmaRead"}},  // by key order
  };
  for (CollectionCase const& c : cases) {
    SCOPED_TRACE(c.name);
    // A new HAM and a new recorder for each case keep members and notifications from carrying over
    // into the next one.
    Zel::Ptr<SandCmicDmaChipHam> h = sandCmicDmaChipHamFactory("ham", regs);
    HamRecorder r;
    r.notifierIs(h);
    EXPECT_EQ(c.act(*h), c.returns);
    EXPECT_EQ(h->dmaOperationInProgressMap(), c.members);
    EXPECT_EQ(r.seen, c.notified);
  }
}

TEST_F(SandCmicDmaChipHamTest, InProgressDeliveryWalksASnapshotOfTheReactors) {
  // The first reactor drops the second and binds a third while the change is delivered: the
  // dropped one sees nothing from then on, the new one sees the next change only.
  HamRecorder dropped, late;
  // Bound after the fixture's recorder, so the recorder is reached first and can drop this one
  // before its turn. In the other order it would already have recorded the change.
  dropped.notifierIs(ham);
  recorder.during = [&] {
    dropped.notifierIs(nullptr);
    late.notifierIs(ham);
    recorder.during = nullptr;
  };
  ham->dmaOperationInProgressIs(dmaRead(), true);
  // The value has to differ from the one set just before, or nothing would be delivered and the
  // late reactor would have nothing to show.
  ham->dmaOperationInProgressIs(dmaRead(), false);
  EXPECT_EQ(recorder.seen, (std::vector<std::string>{"op:dmaRead", "op:dmaRead"}));
  EXPECT_TRUE(dropped.seen.empty());
  EXPECT_EQ(late.seen, std::vector<std::string>{"op:dmaRead"});
}

TEST_F(SandCmicDmaChipHamTest, AReactorTakenOffTheListHearsNothingUntilPutBack) {
  EXPECT_TRUE(recorder.isRegisteredNotifiee());
  // Leaves the list but stays bound: notifier() still gives the HAM while the HAM counts no
  // reactors.
  recorder.isRegisteredNotifieeIs(false);
  EXPECT_FALSE(recorder.isRegisteredNotifiee());
  EXPECT_EQ(recorder.notifier(), ham);
  EXPECT_EQ(ham->notifiees(), 0u);
  ham->dmaOperationInProgressIs(dmaRead(), true);
  ham->sendSigbusOnDmaRequestIs(true);
  EXPECT_TRUE(recorder.seen.empty());

  recorder.isRegisteredNotifieeIs(true);
  recorder.isRegisteredNotifieeIs(true);  // already on the list: registered once
  EXPECT_EQ(ham->notifiees(), 1u);
  // The member became true while the recorder was off the list, so false is a change here. The
  // single entry that follows also shows that missed changes are not replayed on return.
  ham->dmaOperationInProgressIs(dmaRead(), false);
  EXPECT_EQ(recorder.seen, std::vector<std::string>{"op:dmaRead"});
}

// Three sets but two changes: off to on, on to on, on to off. The middle one is silent.
TEST_F(SandCmicDmaChipHamTest, SigbusSwitchNotifiesOnlyOnChange) {
  ham->sendSigbusOnDmaRequestIs(true);
  ham->sendSigbusOnDmaRequestIs(true);
  EXPECT_TRUE(ham->sendSigbusOnDmaRequest());
  ham->sendSigbusOnDmaRequestIs(false);
  EXPECT_EQ(recorder.seen, (std::vector<std::string>{"sendSigbus", "sendSigbus"}));
}

// Counts SIGBUS deliveries while installed, instead of the action that would stop the test.
class SigbusCounter {
 public:
  // The count is static and outlives each counter, so every new one starts it at zero.
  SigbusCounter() { count = 0; }
  // Static because a lambda used as a signal handler can capture nothing, and volatile
  // sig_atomic_t because that is the type the language lets a handler write.
  static inline volatile sig_atomic_t count = 0;

 private:
  Hardware::Test::SigbusActionScope action_{[](int) { count = count + 1; }};
};

TEST_F(SandCmicDmaChipHamTest, SigbusTestHookRaisesOnlyWhenSwitchedOn) {
  Zel::TraceCapture capture;
  TraceLevelsScope levels(chipHamTrace());
  SigbusCounter counter;

  // The switch is off at first, so this call has to leave both the count and the trace untouched
  // before the switch is turned on.
  ham->doSendSigbusOnDmaRequestIfEnable();
  EXPECT_EQ(SigbusCounter::count, 0);
  EXPECT_TRUE(capture.lines().empty());

  ham->sendSigbusOnDmaRequestIs(true);
  ham->doSendSigbusOnDmaRequestIfEnable();
  EXPECT_EQ(SigbusCounter::count, 1);  // delivered before the call returned
  // An ASSERT, since the next lines index the first record and must not run on an empty list.
  ASSERT_EQ(capture.records().size(), 1u);
  EXPECT_EQ(capture.records()[0].level, 7);
  EXPECT_EQ(capture.records()[0].text,
            "doSendSigbusOnDmaRequestIfEnable(ham1): Sigbus Test: triggering sigbus event. ");

  ham->doTriggerSigbus();
  EXPECT_EQ(SigbusCounter::count, 2);
  EXPECT_EQ(capture.records().size(), 1u);  // the direct trigger writes no trace
  EXPECT_TRUE(regs->accesses().empty());
}

TEST_F(SandCmicDmaChipHamTest, BaseDmaOperationsAreNotImplemented) {
  struct Case {
    char const* operation;
    std::function<void(SandCmicDmaChipHam&)> call;
  };
  Case const cases[] = {
      {"doTriggerDma",
       [](SandCmicDmaChipHam& h) {
         h.doTriggerDma(CmicDmaRequest(dmaRead(), 0x1000, CmicSbusAddr(0x10, 5), 3, 8, false));
       }},
      {"dmaOperResult", [](SandCmicDmaChipHam& h) { h.dmaOperResult(); }},
      {"dmaReadOpResult", [](SandCmicDmaChipHam& h) { h.dmaReadOpResult(); }},
      {"doAbortDma", [](SandCmicDmaChipHam& h) { h.doAbortDma(); }},
  };
  // Covers the buffer of the doTriggerDma case, which runs from 0x1000 to 0x1000 + 3 * 8 = 0x1018,
  // so a range refusal cannot take the place of the exception expected here.
  DmaWindowScope window(0x1000, 0x2000);
  Zel::TraceCapture capture;
  TraceLevelsScope levels(chipHamTrace());
  for (Case const& c : cases) {
    SCOPED_TRACE(c.operation);
    try {
      c.call(*ham);
      // Records the failure without leaving the test, so the remaining operations are still tried.
      ADD_FAILURE() << "no exception";
    } catch (Zel::NoImplementationException const& e) {
      EXPECT_EQ(e.message(),
                std::string(c.operation) + " must be implemented in the derived class");
    }
  }
  // Checked once after all four calls: none of them may leave a member, a notification, a register
  // access or a trace line behind.
  EXPECT_TRUE(ham->dmaOperationInProgressMap().empty());
  EXPECT_TRUE(recorder.seen.empty());
  EXPECT_TRUE(regs->accesses().empty());
  EXPECT_TRUE(capture.lines().empty());
}

TEST_F(SandCmicDmaChipHamTest, AttributeNamesInDeclarationOrder) {
  char const* const names[] = {"hamImpl",
                               "dmaOperationInProgress",
                               "doTriggerDma",
                               "dmaOperResult",
                               "doAbortDma",
                               "sendSigbusOnDmaRequest",
                               "doSendSigbusOnDmaRequestIfEnable",
                               "doTriggerSigbus",
                               "dmaReadOpResult"};
  // The nine names take the ids 0x182 to 0x18A in sequence. Adding an attribute or moving one
  // shifts those after it, so the list has to follow the declarations.
  Zel::U32 id = 0x182;
  for (char const* name : names) EXPECT_EQ(ham->attributeString(id++), name) << std::hex << id;
  // The ids just past the last name and just before the first give an empty string.
  EXPECT_EQ(ham->attributeString(0x18B), "");
  EXPECT_EQ(ham->attributeString(0x181), "");
}

// --- The DMA memory range check ---------------------------------------------------------

constexpr Zel::U32 kBase = 0x10000000;
// The window is half open: this is the first address past it, 0x100000 bytes above the base.
constexpr Zel::U32 kEnd = 0x10100000;

// A HAM that only runs the base's refusal of a buffer outside the window, the check every
// chip's start makes first.
class RangeCheckingHam : public SandCmicDmaChipHam {
 public:
  using SandCmicDmaChipHam::doCheckDmaBufferRange;
  using SandCmicDmaChipHam::SandCmicDmaChipHam;

  // Whether a start would take a buffer at `address` of `numEntries` entries of
  // `entrySizeBytes` each.
  bool accepts(Zel::U32 address, Zel::U32 numEntries, Zel::U32 entrySizeBytes) const {
    // Turns the check's exception into a plain answer. Only a RangeException counts as a refusal;
    // any other exception goes on to the test and fails it.
    try {
      doCheckDmaBufferRange(CmicDmaRequest(dmaWrite(), address, CmicSbusAddr(0, 0), numEntries,
                                           entrySizeBytes, false));
      return true;
    } catch (Zel::RangeException const&) {
      return false;
    }
  }
};

TEST(DmaBufferRangeCheck, AcceptsOnlyBuffersInsideTheWindow) {
  struct Case {
    char const* name;
    Zel::U32 address;
    Zel::U32 numEntries;
    Zel::U32 entrySizeBytes;  // the buffer's length is numEntries * entrySizeBytes
    bool valid;
  };
  // The first case has 0x100000 / 0x10 = 0x10000 entries and fills the window exactly. In the
  // overflow case the length is 0x0F000001 * 0x10 = 0xF0000010 and the end 0x100000010; cut to 32
  // bits that would be 0x10, which lies below kEnd, so the sum needs more than 32 bits. An empty
  // buffer still needs its address in range: kEnd is accepted, kEnd + 1 is not.
  Case const cases[] = {
      {.name = "whole window, from base to end",
       .address = kBase,
       .numEntries = (kEnd - kBase) / 0x10,
       .entrySizeBytes = 0x10,
       .valid = true},
      {.name = "one byte below base",
       .address = kBase - 1,
       .numEntries = 1,
       .entrySizeBytes = 0x10,
       .valid = false},
      {.name = "ends one byte past end",
       .address = kEnd - 0x10,
       .numEntries = 1,
       .entrySizeBytes = 0x11,
       .valid = false},
      {.name = "ends exactly at end",
       .address = kEnd - 0x10,
       .numEntries = 1,
       .entrySizeBytes = 0x10,
       .valid = true},
      {.name = "end passes 2^32 - 1, 32-bit sum wraps into the window",
       .address = kBase,
       .numEntries = 0x0F000001,
       .entrySizeBytes = 0x10,
       .valid = false},
      {.name = "zero length inside",
       .address = kBase + 0x100,
       .numEntries = 0,
       .entrySizeBytes = 8,
       .valid = true},
      {.name = "zero length at end",
       .address = kEnd,
       .numEntries = 0,
       .entrySizeBytes = 8,
       .valid = true},
      {.name = "zero length past end",
       .address = kEnd + 1,
       .numEntries = 0,
       .entrySizeBytes = 8,
       .valid = false},
      {.name = "starts at end",
       .address = kEnd,
       .numEntries = 1,
       .entrySizeBytes = 1,
       .valid = false},
  };
  DmaWindowScope window(kBase, kEnd);
  Zel::Ptr<RangeCheckingHam> ham(
      new RangeCheckingHam("ham1", RecordingHamImpl::RecordingHamImplIs()));
  for (Case const& c : cases)
    EXPECT_EQ(ham->accepts(c.address, c.numEntries, c.entrySizeBytes), c.valid) << c.name;
}

TEST(DmaBufferRangeCheck, AsksTheServiceUntilItReportsAWindowThenKeepsIt) {
  // Base and end both zero stand for no window reported yet.
  DmaWindowScope noWindow(0, 0);
  Zel::Ptr<RangeCheckingHam> ham(
      new RangeCheckingHam("ham1", RecordingHamImpl::RecordingHamImplIs()));
  EXPECT_FALSE(ham->accepts(kBase, 1, 0x10));  // no window: every non-empty buffer is refused
  // The empty buffer [0, 0) fits the empty window [0, 0). Accepting it does not settle the window,
  // as the next check still picks up a new one.
  EXPECT_TRUE(ham->accepts(0, 0, 8));

  dmaMemoryWindowIs(kBase, kEnd);  // asked again at the next check
  EXPECT_TRUE(ham->accepts(kBase, 1, 0x10));

  dmaMemoryWindowIs(0x20000000, 0x20001000);  // never asked again once reported
  EXPECT_TRUE(ham->accepts(kBase, 1, 0x10));
  // The service now reports a window that holds this buffer, but the HAM still compares with the
  // first one it was given. A test that needs another window needs a new HAM.
  EXPECT_FALSE(ham->accepts(0x20000000, 1, 0x10));
}

TEST(DmaBufferRangeCheck, RefusesWithATraceAndARangeExceptionNamingRangeAndWindow) {
  struct Case {
    char const* name;
    Zel::U32 dmaBufAddr;
    Zel::U32 numEntries;
    Zel::U32 entrySizeBytes;
    char const* message;  // empty: accepted
  };
  // Each message gives the half-open range from address to address + entries * size. For "past
  // end" that is 0x100ffff0 + 24 = 0x10100008. The last two cases guard the product: 0x10000 *
  // 0x10001 = 0x100010000 would shrink to 0x10000 in 32 bits and fit the window, and 0x10000 *
  // 0x10000 would become 0 and pass as an empty buffer.
  Case const cases[] = {
      {.name = "inside",
       .dmaBufAddr = kBase,
       .numEntries = 0x100,
       .entrySizeBytes = 0x10,
       .message = ""},
      {.name = "ends at end",
       .dmaBufAddr = kEnd - 24,
       .numEntries = 3,
       .entrySizeBytes = 8,
       .message = ""},
      {.name = "no entries inside",
       .dmaBufAddr = kBase + 8,
       .numEntries = 0,
       .entrySizeBytes = 8,
       .message = ""},
      {.name = "below base",
       .dmaBufAddr = kBase - 8,
       .numEntries = 3,
       .entrySizeBytes = 8,
       .message =
           "DMA buffer [0xffffff8, 0x10000010) is outside the DMA memory window [0x10000000, "
           "0x10100000)"},
      {.name = "past end",
       .dmaBufAddr = kEnd - 16,
       .numEntries = 3,
       .entrySizeBytes = 8,
       .message =
           "DMA buffer [0x100ffff0, 0x10100008) is outside the DMA memory window [0x10000000, "
           "0x10100000)"},
      {.name = "length does not fit in 32 bits",
       .dmaBufAddr = kBase,
       .numEntries = 0x10000,
       .entrySizeBytes = 0x10001,
       .message =
           "DMA buffer [0x10000000, 0x110010000) is outside the DMA memory window [0x10000000, "
           "0x10100000)"},
      {.name = "length product wraps to a small number",
       .dmaBufAddr = kBase,
       .numEntries = 0x10000,
       .entrySizeBytes = 0x10000,
       .message =
           "DMA buffer [0x10000000, 0x110000000) is outside the DMA memory window [0x10000000, "
           "0x10100000)"},
  };
  DmaWindowScope window(kBase, kEnd);
  Zel::Ptr<RecordingHamImpl> regs = RecordingHamImpl::RecordingHamImplIs();
  Zel::Ptr<RangeCheckingHam> ham(new RangeCheckingHam("ham1", regs));
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, so the single record expected below can only come from this case's
    // check.
    Zel::TraceCapture capture;
    TraceLevelsScope levels(chipHamTrace());
    CmicDmaRequest const request(dmaWrite(), c.dmaBufAddr, CmicSbusAddr(0, 0), c.numEntries,
                                 c.entrySizeBytes, false);
    // An accepted buffer must be silent as well: no exception and no trace line.
    if (*c.message == '\0') {
      EXPECT_NO_THROW(ham->doCheckDmaBufferRange(request));
      EXPECT_TRUE(capture.lines().empty());
      continue;
    }
    try {
      ham->doCheckDmaBufferRange(request);
      ADD_FAILURE() << "accepted";
    } catch (Zel::RangeException const& e) {
      EXPECT_EQ(e.message(), c.message);
    }
    ASSERT_EQ(capture.records().size(), 1u);
    EXPECT_EQ(capture.records()[0].level, 3);
    // The trace carries the same text as the exception. Its prefix names doTriggerDma even though
    // the check is called directly here, so the wording is that of a refused start.
    EXPECT_EQ(capture.records()[0].text, std::string("doTriggerDma(ham1): ") + c.message);
  }
  // A refusal happens before any operation is marked in progress and before any register is used,
  // so there is nothing to undo after it.
  EXPECT_TRUE(ham->dmaOperationInProgressMap().empty());
  EXPECT_TRUE(regs->accesses().empty());
}

// A zero bound prints as a bare 0, without the 0x that the other numbers carry. The buffer is one
// entry of 4 bytes, hence the end 0x1004.
TEST(DmaBufferRangeCheck, WithoutAWindowZeroShowsAsZero) {
  DmaWindowScope noWindow(0, 0);
  Zel::Ptr<RangeCheckingHam> ham(
      new RangeCheckingHam("ham1", RecordingHamImpl::RecordingHamImplIs()));
  try {
    ham->doCheckDmaBufferRange(CmicDmaRequest(dmaRead(), 0x1000, CmicSbusAddr(), 1, 4, false));
    ADD_FAILURE() << "accepted";
  } catch (Zel::RangeException const& e) {
    EXPECT_STREQ(e.what(), "DMA buffer [0x1000, 0x1004) is outside the DMA memory window [0, 0)");
  }
}

}  // namespace
}  // namespace Hardware::Sand
