// The engine tests' HAM double holds the chip HAMs' preconditions: a call that breaks one fails
// the test that made it (instead of stopping the process, as a chip HAM's assertion does) and
// changes nothing; calls in the chip HAMs' order keep the in-progress flags as they do.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <setjmp.h>
#include <signal.h>

#include <functional>
#include <vector>

#include "ChipHamTesting.h"
#include "ScriptedChipHam.h"

namespace Hardware::Test {
namespace {

using Sand::CmicDmaRequest;
using Sand::dmaRead;
using Sand::dmaWrite;
using Op = ScriptedChipHam::Op;
using Fault = ScriptedChipHam::Fault;

// Only the direction varies between the cases. The transfer is 4 entries of 8 bytes, so its buffer
// covers 0x1000 to 0x101f, which the range check case below relies on.
CmicDmaRequest requestOf(Sand::CmicDmaOperation op) {
  return CmicDmaRequest(op, 0x1000, Sand::CmicSbusAddr(0x10, 5), 4, 8, false);
}

// Both directions are compared as one value, so a case that expects one flag to change also proves
// that the other did not move. In the tables the order is read, then write: {false, true} means a
// write is in progress.
struct Flags {
  bool read;
  bool write;
  bool operator==(Flags const&) const = default;
};
Flags flagsOf(ScriptedChipHam const& ham) {
  return {ham.dmaOperationInProgress(dmaRead()), ham.dmaOperationInProgress(dmaWrite())};
}

TEST(ScriptedChipHamTest, ABrokenPreconditionFailsTheTestNamingTheCallAndChangesNothing) {
  struct Case {
    char const* name;
    Flags before;
    // Takes the HAM as a parameter because the table is built before any HAM exists; each case
    // gets a fresh one in the loop.
    std::function<void(ScriptedChipHam&)> call;
    // Matched as a substring of the failure message, so a case may give only the part it cares
    // about, as the last one does.
    char const* text;
  };
  Case const cases[] = {
      {.name = "poll with nothing started",
       .before = {false, false},
       .call = [](ScriptedChipHam& h) { (void)h.dmaOperResult(); },
       .text = "ham: dmaOperResult needs one direction in progress, but found no direction in "
               "progress"},
      {.name = "abort with nothing started",
       .before = {false, false},
       .call = [](ScriptedChipHam& h) { h.doAbortDma(); },
       .text = "ham: doAbortDma needs one direction in progress, but found no direction in "
               "progress"},
      {.name = "read started while a write runs",
       .before = {false, true},
       .call = [](ScriptedChipHam& h) { h.doTriggerDma(requestOf(dmaRead())); },
       .text = "ham: doTriggerDma needs dmaWrite idle, but found dmaWrite in progress"},
      {.name = "write started while a read runs",
       .before = {true, false},
       .call = [](ScriptedChipHam& h) { h.doTriggerDma(requestOf(dmaWrite())); },
       .text = "ham: doTriggerDma needs dmaRead idle, but found dmaRead in progress"},
      {.name = "poll with both directions flagged",
       .before = {true, true},
       .call = [](ScriptedChipHam& h) { (void)h.dmaOperResult(); },
       .text = "found both dmaRead and dmaWrite in progress"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    Zel::Ptr<ScriptedChipHam> ham = ScriptedChipHam::ScriptedChipHamIs();
    // The flags are set directly, not through doTriggerDma, because a start refuses to run while
    // the opposite direction is in progress and so could never produce the case with both flagged.
    if (c.before.read) ham->dmaOperationInProgressIs(dmaRead(), true);
    if (c.before.write) ham->dmaOperationInProgressIs(dmaWrite(), true);
    int polled = 0;
    ham->onPollIs([&polled] { ++polled; });
    // Passes only if the call raises exactly one non-fatal failure containing the text. The macro
    // intercepts that failure, so it does not count against this test.
    EXPECT_NONFATAL_FAILURE(c.call(*ham), c.text);
    EXPECT_EQ(ham->brokenPreconditions(), 1u);
    EXPECT_EQ(flagsOf(*ham), c.before);
    // A refused poll must stop before the poll hook runs; otherwise a scripted action could change
    // state on a call that should have had no effect.
    EXPECT_EQ(polled, 0);
  }
}

// A start may restart its own direction; only the opposite one must be idle.
TEST(ScriptedChipHamTest, CallsInTheChipHamsOrderKeepTheFlagsAsTheChipHamsDo) {
  struct Case {
    char const* name;
    // Results handed out in order, one for each dmaOperResult call; cases that never poll leave it
    // empty.
    std::vector<Sand::CmicDmaOperResult> polls;
    std::function<void(ScriptedChipHam&)> calls;
    Flags after;
  };
  Case const cases[] = {
      {.name = "a start flags its direction",
       .polls = {},
       .calls = [](ScriptedChipHam& h) { h.doTriggerDma(requestOf(dmaWrite())); },
       .after = {false, true}},
      {.name = "an operation other than dmaWrite runs as a read",
       .polls = {},
       .calls =
           [](ScriptedChipHam& h) {
             h.doTriggerDma(requestOf(static_cast<Sand::CmicDmaOperation>(7)));
           },
       .after = {true, false}},
      {.name = "a running transfer keeps its flag",
       .polls = {Sand::dmaInProgress()},
       .calls =
           [](ScriptedChipHam& h) {
             h.doTriggerDma(requestOf(dmaRead()));
             (void)h.dmaOperResult();
           },
       .after = {true, false}},
      {.name = "a final result clears both",
       .polls = {Sand::dmaInProgress(), Sand::dmaFailed()},
       .calls =
           [](ScriptedChipHam& h) {
             // The first poll returns dmaInProgress and keeps {true, false}; the second returns
             // dmaFailed and gives {false, false}. A failed transfer therefore frees its direction
             // just as a finished one must.
             h.doTriggerDma(requestOf(dmaRead()));
             (void)h.dmaOperResult();
             (void)h.dmaOperResult();
           },
       .after = {false, false}},
      {.name = "all ones clears both",
       .polls = {Sand::dmaHwNotPresent()},
       .calls =
           [](ScriptedChipHam& h) {
             h.doTriggerDma(requestOf(dmaWrite()));
             (void)h.dmaOperResult();
           },
       .after = {false, false}},
      {.name = "an abort clears both",
       .polls = {},
       .calls =
           [](ScriptedChipHam& h) {
             h.doTriggerDma(requestOf(dmaWrite()));
             // Restarting the same direction is allowed, and a single abort then clears the flag
             // however many starts came before it.
             h.doTriggerDma(requestOf(dmaWrite()));
             h.doAbortDma();
           },
       .after = {false, false}},
      {.name = "a start refused by the HAM touches no flag",
       .polls = {},
       .calls =
           [](ScriptedChipHam& h) {
             h.faultIs(Op::trigger, Fault::exception);
             // The exception has to be caught here, inside the case, so that the loop can still
             // check the flags afterwards.
             EXPECT_THROW(h.doTriggerDma(requestOf(dmaRead())), Zel::RangeException);
           },
       .after = {false, false}},
      {.name = "a buffer outside DMA memory touches no flag",
       .polls = {},
       .calls =
           [](ScriptedChipHam& h) {
             // Switched on for this case only: the other cases use the same buffer address under
             // the same window and expect their starts to succeed.
             h.rangeCheckIs(true);
             EXPECT_THROW(h.doTriggerDma(requestOf(dmaRead())), Zel::RangeException);
           },
       .after = {false, false}},
  };
  DmaWindowScope const window(0x8000, 0x9000);  // the requests' buffer at 0x1000 lies outside
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    Zel::Ptr<ScriptedChipHam> ham = ScriptedChipHam::ScriptedChipHamIs();
    ham->pollResultsIs(c.polls);
    c.calls(*ham);
    EXPECT_EQ(flagsOf(*ham), c.after);
    // Also covers the two throwing cases: a start refused by exception is not counted as a broken
    // precondition.
    EXPECT_EQ(ham->brokenPreconditions(), 0u);
  }
}

// As on a chip whose register write was cut off: the start had flagged its direction.
TEST(ScriptedChipHamTest, ABusErrorDuringAStartLeavesItsDirectionFlagged) {
  Zel::Ptr<ScriptedChipHam> ham = ScriptedChipHam::ScriptedChipHamIs();
  ham->faultIs(Op::trigger, Fault::sigbus);
  CmicDmaRequest const request = requestOf(dmaWrite());
  EXPECT_TRUE(catchSigbus([&] { ham->doTriggerDma(request); }));
  // Unlike the exception fault, which leaves {false, false}, the bus error strikes after the flag
  // is set. One direction is then in progress, which is what doAbortDma needs to clean up.
  EXPECT_EQ(flagsOf(*ham), (Flags{false, true}));
}

}  // namespace
}  // namespace Hardware::Test
