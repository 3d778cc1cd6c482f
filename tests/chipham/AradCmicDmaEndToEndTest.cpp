// The engine driving the Arad HAM over a recording register window: a request runs to its
// final status, and the register trace is the start sequence followed by exactly the polls the
// channel needed, nothing else.
#include <gtest/gtest.h>

#include <vector>

#include "ChipHamTesting.h"
#include "EngineTestRig.h"
#include "RecordingHamImpl.h"
#include "chipham/AradCmicDmaChipHam.h"
#include "engine/CmicDmaSm.h"
#include "platform/AradConstants.h"

namespace Hardware::Sand {
namespace {

using Test::readOf;
using Test::RecordingHamImpl;
using Test::RegisterAccess;
using Test::writeOf;
using Zel::U32;
namespace Regs = AradConstants;

constexpr U32 kBase = 0x10000000;
constexpr U32 kEnd = 0x10100000;
constexpr U32 kBuf = 0x10000400;
constexpr U32 kSbus = 0x00C00010;

class AradCmicDmaEndToEndTest : public ::testing::Test,
                                public Hardware::Test::EngineTestRig<AradCmicDmaChipHam> {
 protected:
  AradCmicDmaEndToEndTest() {
    ham = aradCmicDmaChipHamFactory("arad0", regs);
    makeEngine();
  }
  ~AradCmicDmaEndToEndTest() override { engine = nullptr; }  // inside the window still

  Hardware::Test::DmaWindowScope window{kBase, kEnd};
  Zel::Ptr<RecordingHamImpl> regs = RecordingHamImpl::RecordingHamImplIs();
};

TEST_F(AradCmicDmaEndToEndTest, RequestRunsToItsStatusWithStartThenOnlyItsPolls) {
  struct Case {
    char const* name;
    CmicDmaOperation op;
    bool blocking;
    std::vector<U32> statuses;  // the channel's status at each poll
    CmicDmaOperResult result;
  };
  Case const cases[] = {
      {.name = "write, polled on the clock, done at the third",
       .op = dmaWrite(),
       .blocking = false,
       .statuses = {0, 0, 1},
       .result = dmaSucceeded()},
      {.name = "read, polled on the clock, failed at the second",
       .op = dmaRead(),
       .blocking = false,
       .statuses = {0, 3},
       .result = dmaFailed()},
      {.name = "read, blocking, done at the fourth",
       .op = dmaRead(),
       .blocking = true,
       .statuses = {0, 0, 0, 1},
       .result = dmaSucceeded()},
  };
  U32 id = 0;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    bool const write = c.op == dmaWrite();
    U32 const channel = write ? 1 : 0;
    U32 const status = Regs::cmicStatusRegAddr(1, channel);
    regs->readValuesIs(status, c.statuses);
    regs->accessesDelAll();

    CmicDmaRequestKey const key("arad", ++id);
    add(key, CmicDmaRequest(c.op, kBuf, CmicSbusAddr(kSbus, 5), 3, 8, c.blocking));

    EXPECT_EQ(runWhileInProgress(key, 50, 0.001), c.result);
    std::vector<RegisterAccess> want = {
        writeOf(Regs::cmicControlRegAddr(1, channel), 0),
        writeOf(Regs::cmicOpcodeRegAddr(1, channel), write ? 0x24500408 : 0x1C500408),
        writeOf(Regs::cmicMemStartRegAddr(1, channel), kSbus),
        writeOf(Regs::cmicHostMemStartRegAddr(1, channel), kBuf),
        writeOf(Regs::cmicCountRegAddr(1, channel), 3),
        writeOf(Regs::cmicRequestRegAddr(1, channel), write ? 0x40 : 0x2),
        writeOf(Regs::cmicControlRegAddr(1, channel), 1)};
    for (U32 v : c.statuses) want.push_back(readOf(status, v));
    EXPECT_EQ(regs->accesses(), want);
    EXPECT_FALSE(ham->dmaOperationInProgress(dmaRead()));
    EXPECT_FALSE(ham->dmaOperationInProgress(dmaWrite()));
  }
}

TEST_F(AradCmicDmaEndToEndTest, BufferOutsideTheWindowFailsAtOnceWithoutARegisterAccess) {
  CmicDmaRequestKey const key("arad", 1);
  configDir->requestConfigIs(key,
                             CmicDmaRequest(dmaRead(), kEnd, CmicSbusAddr(kSbus, 5), 3, 8, false));
  // No time is advanced: the range refusal, which the HAM raises as an exception, reaches the
  // requester as a failed status within requestConfigIs.
  EXPECT_EQ(result(key), dmaFailed());
  EXPECT_TRUE(regs->accesses().empty());
  EXPECT_FALSE(ham->dmaOperationInProgress(dmaRead()));
}

TEST_F(AradCmicDmaEndToEndTest, BusErrorDuringTheStartGivesHwNotPresent) {
  // The fourth access is the host memory start write, so three writes are recorded: control,
  // opcode and memory start. The control write that would start the channel is not reached.
  regs->sigbusOnAccessIs(4);
  CmicDmaRequestKey const key("arad", 1);
  configDir->requestConfigIs(key,
                             CmicDmaRequest(dmaWrite(), kBuf, CmicSbusAddr(kSbus, 5), 3, 8, false));
  EXPECT_EQ(result(key), dmaHwNotPresent());
  EXPECT_EQ(regs->accesses().size(), 3u);
  EXPECT_FALSE(engine->dmaHwPresent());
}

}  // namespace
}  // namespace Hardware::Sand
