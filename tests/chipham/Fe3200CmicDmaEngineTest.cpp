// The FE3200 HAM driven by the DMA engine: a request runs from the directory to
// its final status with exactly the registers the HAM programs and polls, and
// the SIGBUS test switch is caught by the engine's guard before the chip is
// touched.
#include <gtest/gtest.h>

#include <iterator>
#include <vector>

#include "ChipHamTesting.h"
#include "RecordingHamImpl.h"
#include "chipham/Fe3200CmicDmaChipHam.h"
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
    return {writeOf(0x31600, 0),          writeOf(0x31610, kSbusWord), writeOf(0x31614, kBuffer),
            writeOf(0x31608, 3),          writeOf(0x31604, 0x40),      writeOf(0x31604, 0x2),
            writeOf(0x3160C, 0x1CA00400), writeOf(0x31600, 0),         writeOf(0x31600, 0x1)};
  return {writeOf(0x31650, 0),          writeOf(0x31660, kSbusWord), writeOf(0x31664, kBuffer),
          writeOf(0x31658, 3),          writeOf(0x31650, 0),         writeOf(0x31654, 0x40),
          writeOf(0x3165C, 0x24A00400), writeOf(0x31650, 0x1)};
}

class Fe3200CmicDmaEngineTest : public ::testing::Test {
 protected:
  Zel::VirtualTime time_{100.0};
  Hardware::Test::DmaWindowScope window_{kBuffer, 0x200000};
  Zel::Ptr<Zel::Clock> clock_ = Zel::Clock::ClockIs();
  Zel::ActivityLoop loop_{clock_};
  Zel::Ptr<RecordingHamImpl> regs_ = RecordingHamImpl::RecordingHamImplIs();
  Zel::Ptr<Fe3200CmicDmaChipHam> ham_ = fe3200CmicDmaChipHamFactory("fe1", regs_);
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

TEST_F(Fe3200CmicDmaEngineTest, RequestEndsWhenTheStatusReportsDone) {
  struct Case {
    CmicDmaOperation op;
    U32 status;  // the status register of the direction's channel
    std::size_t polls;
    bool blocking;  // polled in place rather than on the clock
  };
  constexpr Case kCases[] = {{dmaRead(), 0x3161C, 1, false},
                             {dmaRead(), 0x3161C, 4, false},
                             {dmaWrite(), 0x3166C, 3, false},
                             {dmaWrite(), 0x3166C, 5, true}};
  for (Case const& c : kCases) {
    SCOPED_TRACE(testing::Message() << cmicDmaOperationName(c.op) << " polls " << c.polls);
    configs_->requestConfigDel(key_);
    regs_->accessesDelAll();
    // Active until the last poll, which sees done.
    std::vector<U32> reads(c.polls - 1, 0x800);
    reads.push_back(0x1);
    regs_->readValuesIs(c.status, reads);

    CmicDmaRequest const request(c.op, kBuffer, CmicSbusAddr(kSbusWord, 0), 3, 8, c.blocking);
    EXPECT_EQ(resultAfterRunning(request), dmaSucceeded());

    std::vector<RegisterAccess> want = startOf(c.op);
    for (std::size_t i = 0; i < c.polls; ++i) want.push_back(readOf(c.status, reads[i]));
    EXPECT_EQ(regs_->accesses(), want);
    EXPECT_FALSE(ham_->dmaOperationInProgress(c.op));
  }
  EXPECT_EQ(engine_->dmaCompletedCount(dmaSucceeded()), std::size(kCases));
}

TEST_F(Fe3200CmicDmaEngineTest, SigbusSwitchIsCaughtByTheEngineBeforeTheChipIsTouched) {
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
