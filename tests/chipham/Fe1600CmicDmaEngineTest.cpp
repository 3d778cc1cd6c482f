// The FE1600 HAM driven by the DMA engine: a request runs from the directory to
// its final status with exactly the registers the HAM programs and polls, and
// the SIGBUS test switch is caught by the engine's guard before the chip is
// touched.
#include <gtest/gtest.h>

#include <iterator>
#include <vector>

#include "ChipHamTesting.h"
#include "RecordingHamImpl.h"
#include "chipham/Fe1600CmicDmaChipHam.h"
#include "engine/SandCmicDmaSm.h"
#include "runtime/Clock.h"

namespace Hardware::Sand {
namespace {

using Test::readOf;
using Test::RecordingHamImpl;
using Test::RegisterAccess;
using Test::writeOf;

constexpr U32 kSbusWord = 0x40;
constexpr U32 kBuffer = 0x100000;

// The start sequence of a 3 x 8-byte request from kSbusWord into kBuffer.
std::vector<RegisterAccess> startOf(CmicDmaOperation op) {
  if (op == dmaRead())
    return {writeOf(0x424, kSbusWord), writeOf(0x420, kBuffer), writeOf(0x428, 3),
            writeOf(0x42C, 0), writeOf(0x42C, 0x20001)};
  return {writeOf(0x444, kSbusWord), writeOf(0x440, kBuffer), writeOf(0x448, 3), writeOf(0x44C, 0),
          writeOf(0x44C, 0x20001)};
}

class Fe1600CmicDmaEngineTest : public ::testing::Test {
 protected:
  Zel::VirtualTime time_{100.0};
  Hardware::Test::DmaWindowScope window_{kBuffer, 0x200000};
  Zel::Ptr<Zel::Clock> clock_ = Zel::Clock::ClockIs();
  Zel::ActivityLoop loop_{clock_};
  Zel::Ptr<RecordingHamImpl> regs_ = RecordingHamImpl::RecordingHamImplIs();
  Zel::Ptr<Fe1600CmicDmaChipHam> ham_ = fe1600CmicDmaChipHamFactory("fe0", regs_);
  Zel::Ptr<CmicDmaRequestConfigDir> configs_ =
      CmicDmaRequestConfigDir::CmicDmaRequestConfigDirIs("requests");
  Zel::Ptr<CmicDmaRequestStatusDir> statuses_ =
      CmicDmaRequestStatusDir::CmicDmaRequestStatusDirIs("statuses");
  Zel::Ptr<CmicDmaSm> engine_ = cmicDmaSmFactory(configs_, statuses_, clock_, ham_);
  CmicDmaRequestKey const key_{"table", 1};

  CmicDmaOperResult resultAfterRunning(CmicDmaRequest const& request) {
    configs_->requestConfigIs(key_, request);
    for (int i = 0;
         i < 100 && statuses_->status(key_) && statuses_->status(key_)->result() == dmaInProgress();
         ++i)
      loop_.advanceBy(0.001);
    return statuses_->status(key_) ? statuses_->status(key_)->result() : dmaNotStarted();
  }
};

TEST_F(Fe1600CmicDmaEngineTest, RequestEndsWhenTheConfigurationReportsDone) {
  struct Case {
    CmicDmaOperation op;
    U32 cfg;  // the configuration register of the direction's block
    std::size_t polls;
    bool blocking;  // polled in place rather than on the clock
  };
  constexpr Case kCases[] = {{dmaRead(), 0x42C, 1, false},
                             {dmaRead(), 0x42C, 4, false},
                             {dmaWrite(), 0x44C, 3, false},
                             {dmaWrite(), 0x44C, 5, true}};
  for (Case const& c : kCases) {
    SCOPED_TRACE(testing::Message() << cmicDmaOperationName(c.op) << " polls " << c.polls);
    configs_->requestConfigDel(key_);
    regs_->accessesDelAll();
    // Running (enabled, beats 2) until the last poll, which sees done.
    std::vector<U32> reads(c.polls - 1, 0x20001);
    reads.push_back(0x20005);
    regs_->readValuesIs(c.cfg, reads);

    CmicDmaRequest const request(c.op, kBuffer, CmicSbusAddr(kSbusWord, 0), 3, 8, c.blocking);
    EXPECT_EQ(resultAfterRunning(request), dmaSucceeded());

    std::vector<RegisterAccess> want = startOf(c.op);
    for (std::size_t i = 0; i < c.polls; ++i) want.push_back(readOf(c.cfg, reads[i]));
    EXPECT_EQ(regs_->accesses(), want);
    EXPECT_FALSE(ham_->dmaOperationInProgress(c.op));
  }
  EXPECT_EQ(engine_->dmaCompletedCount(dmaSucceeded()), std::size(kCases));
}

TEST_F(Fe1600CmicDmaEngineTest, SigbusSwitchIsCaughtByTheEngineBeforeTheChipIsTouched) {
  struct sigaction const before = Hardware::Test::currentSigbusAction();
  ham_->sendSigbusOnDmaRequestIs(true);
  CmicDmaRequest const request(dmaWrite(), kBuffer, CmicSbusAddr(kSbusWord, 0), 3, 8, false);
  EXPECT_EQ(resultAfterRunning(request), dmaHwNotPresent());
  EXPECT_FALSE(engine_->dmaHwPresent());
  EXPECT_TRUE(regs_->accesses().empty());
  EXPECT_TRUE(ham_->dmaOperationInProgressMap().empty());
  EXPECT_TRUE(Hardware::Test::sameAction(Hardware::Test::currentSigbusAction(), before));
}

}  // namespace
}  // namespace Hardware::Sand
