// Client configs that the engine cannot serve: each one ends with a failure result in its
// status, is counted and logged like any completion, and leaves a trace line naming what was
// wrong; the request queued behind it is served as usual, so nothing else is lost.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ChipHamTesting.h"
#include "EngineTestRig.h"
#include "ScriptedChipHam.h"
#include "engine/CmicDmaSm.h"
#include "runtime/Trace.h"

namespace Hardware::Test {
namespace {

using namespace Hardware::Sand;

// Host memory the chip may reach: [0x1000, 0x100000).
constexpr Zel::U32 kWindowBase = 0x1000;
constexpr Zel::U32 kWindowEnd = 0x100000;

CmicDmaRequest readOf(Zel::U32 numEntries, Zel::U32 entrySize, bool blocking = false,
                      Zel::U32 dmaBufAddr = 0x2000) {
  return CmicDmaRequest(dmaRead(), dmaBufAddr, CmicSbusAddr(0x10, 5), numEntries, entrySize,
                        blocking);
}

struct BadConfig {
  char const* what;
  CmicDmaRequest request;
  char const* facility;  // where the line naming the condition is traced
  std::string line;      // that line, exactly
};

BadConfig const kBadConfigs[] = {
    {"no entries", readOf(0, 8), "SandCmicDmaSm",
     "doProcessDmaRequest(requests): Request bad:1 refused: numEntries is 0; estimate 0 "
     "seconds"},
    {"entries of no size", readOf(4, 0), "SandCmicDmaSm",
     "doProcessDmaRequest(requests): Request bad:1 refused: entrySizeBytes is 0; estimate "
     "2.8e-06 seconds"},
    {"buffer below the window", readOf(4, 8, false, 0x800), "SandCmicDmaChipHam",
     "doTriggerDma(ham): DMA buffer [0x800, 0x820) is outside the DMA memory window [0x1000, "
     "0x100000)"},
    {"buffer past the window", readOf(2, 8, false, kWindowEnd - 8), "SandCmicDmaChipHam",
     "doTriggerDma(ham): DMA buffer [0xffff8, 0x100008) is outside the DMA memory window "
     "[0x1000, 0x100000)"},
    {"buffer length past 4 GiB", readOf(0x10000, 0x10000), "SandCmicDmaChipHam",
     "doTriggerDma(ham): DMA buffer [0x2000, 0x100002000) is outside the DMA memory window "
     "[0x1000, 0x100000)"},
    {"blocking request of 1 s", readOf(1428572, 4, true), "SandCmicDmaSm",
     "doProcessDmaRequest(requests): Request bad:1 refused: a blocking request must be expected "
     "to take less than 1 second; estimate 1.0000004 seconds"},
};

void PrintTo(BadConfig const& c, std::ostream* os) {
  *os << c.what;
}

class ClientConfigs : public ::testing::TestWithParam<BadConfig>,
                      public EngineTestRig<ScriptedChipHam> {
 protected:
  ClientConfigs() : EngineTestRig(10.0, ScriptedChipHam::ScriptedChipHamIs("ham")) {
    makeEngine();
    Zel::traceConfigIs("SandCmicDmaSm=all;SandCmicDmaChipHam=all");
    ham->rangeCheckIs(true);
  }
  ~ClientConfigs() override {
    engine = nullptr;  // inside the window still
    Zel::traceConfigIs("SandCmicDmaSm=0;SandCmicDmaChipHam=0");
  }

  CmicDmaOperResult result(char const* name) const { return EngineTestRig::result(name, 1); }

  DmaWindowScope window{kWindowBase, kWindowEnd};
  Zel::TraceCapture capture;
};

TEST_P(ClientConfigs, EndWithAFailureNamingTheConditionAndLoseNothing) {
  BadConfig const& c = GetParam();
  // The bad request runs first on an idle engine; a good one waits behind it.
  configDir->requestConfigIs(CmicDmaRequestKey("bad", 1), c.request);
  configDir->requestConfigIs(CmicDmaRequestKey("good", 1), readOf(4, 8));
  loop.advanceBy(0.001);

  EXPECT_EQ(result("bad"), dmaFailed()) << c.what;
  EXPECT_EQ(result("good"), dmaSucceeded()) << c.what;
  EXPECT_EQ(engine->pendingDmaRequests(), 0u);
  EXPECT_EQ(engine->dmaCompletedCount(dmaFailed()), 1u);
  EXPECT_EQ(engine->dmaCompletedCount(dmaSucceeded()), 1u);
  ASSERT_EQ(engine->dmaCompletedLogs(), 2u);
  EXPECT_EQ(engine->dmaCompletedLogMap().begin()->second.dmaRequest(), c.request);
  std::vector<std::string> const lines = capture.lines(c.facility);
  EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end())
      << c.what << ": no line\n  " << c.line;
  // The chip was asked to start the good request only (the range check raises before a HAM
  // starts anything).
  EXPECT_EQ(ham->calls(ScriptedChipHam::Op::abort), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, ClientConfigs, ::testing::ValuesIn(kBadConfigs));

// A config under an empty key name gets neither a status nor a queue entry; it is refused with a
// trace line, and the engine serves the next config.
TEST_F(ClientConfigs, WithAnEmptyKeyNameAreRefusedWithoutAStatus) {
  configDir->requestConfigIs(CmicDmaRequestKey("", 3), readOf(4, 8));
  configDir->requestConfigIs(CmicDmaRequestKey("good", 1), readOf(4, 8));
  loop.advanceBy(0.001);
  EXPECT_EQ(statusDir->status(CmicDmaRequestKey("", 3)), nullptr);
  EXPECT_EQ(result("good"), dmaSucceeded());
  std::vector<std::string> const lines = capture.lines("SandCmicDmaSm");
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "handleDmaRequestConfig(requests): DMA Request with an empty key name "
                      "refused, id 3"),
            lines.end());
}

}  // namespace
}  // namespace Hardware::Test
