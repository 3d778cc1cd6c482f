// An FE HAM driven by the DMA engine, written once over a chip's traits (FeCmicDmaChipHamTests.h
// lists them): a request runs from the directory to its final status with exactly the registers
// the HAM programs and polls, and the SIGBUS test switch is caught by the engine's guard before
// the chip is touched.
#pragma once

#include <gtest/gtest.h>

#include <iterator>
#include <vector>

#include "ChipHamTesting.h"
#include "FeCmicDmaTesting.h"
#include "engine/CmicDmaSm.h"
#include "runtime/Clock.h"

namespace Hardware::Sand::FeTest {

inline constexpr U32 kEngineSbusWord = 0x40;

template <class Chip>
class FeCmicDmaEngineTest : public ::testing::Test {
 protected:
  Zel::VirtualTime time_{100.0};
  Hardware::Test::DmaWindowScope window_{kBuffer, kWindowEnd};
  Zel::Ptr<Zel::Clock> clock_ = Zel::Clock::ClockIs();
  Zel::ActivityLoop loop_{clock_};
  Zel::Ptr<RecordingHamImpl> regs_ = RecordingHamImpl::RecordingHamImplIs();
  Zel::Ptr<typename Chip::Ham> ham_ = Chip::hamIs(Chip::kName, regs_);
  Zel::Ptr<CmicDmaRequestConfigDir> configs_ =
      CmicDmaRequestConfigDir::CmicDmaRequestConfigDirIs("requests");
  Zel::Ptr<CmicDmaRequestStatusDir> statuses_ =
      CmicDmaRequestStatusDir::CmicDmaRequestStatusDirIs("statuses");
  Zel::Ptr<CmicDmaSm> engine_ = cmicDmaSmFactory(configs_, statuses_, clock_, ham_);
  CmicDmaRequestKey const key_{"table", 1};

  static CmicDmaRequest requestOf(CmicDmaOperation op, bool blocking) {
    return CmicDmaRequest(op, kBuffer, CmicSbusAddr(kEngineSbusWord, 0), 3, 8, blocking);
  }
  CmicDmaOperResult resultAfterRunning(CmicDmaRequest const& request) {
    configs_->requestConfigIs(key_, request);
    for (int i = 0;
         i < 100 && statuses_->status(key_) && statuses_->status(key_)->result() == dmaInProgress();
         ++i)
      loop_.advanceBy(0.001);
    return statuses_->status(key_) ? statuses_->status(key_)->result() : dmaNotStarted();
  }
};

TYPED_TEST_SUITE_P(FeCmicDmaEngineTest);

TYPED_TEST_P(FeCmicDmaEngineTest, RequestEndsWhenTheResultRegisterReportsDone) {
  struct Case {
    CmicDmaOperation op;
    std::size_t polls;
    bool blocking;  // polled in place rather than on the clock
  };
  constexpr Case kCases[] = {
      {dmaRead(), 1, false}, {dmaRead(), 4, false}, {dmaWrite(), 3, false}, {dmaWrite(), 5, true}};
  for (Case const& c : kCases) {
    SCOPED_TRACE(testing::Message() << cmicDmaOperationName(c.op) << " polls " << c.polls);
    U32 const address = TypeParam::resultRegOf(c.op);
    this->configs_->requestConfigDel(this->key_);
    this->regs_->accessesDelAll();
    // Running until the last poll, which sees done.
    std::vector<U32> reads(c.polls - 1, TypeParam::kRunningWord);
    reads.push_back(TypeParam::kDoneWord);
    this->regs_->readValuesIs(address, reads);

    EXPECT_EQ(this->resultAfterRunning(this->requestOf(c.op, c.blocking)), dmaSucceeded());

    std::vector<RegisterAccess> want = TypeParam::startOf(c.op, kEngineSbusWord);
    for (std::size_t i = 0; i < c.polls; ++i) want.push_back(readOf(address, reads[i]));
    EXPECT_EQ(this->regs_->accesses(), want);
    EXPECT_FALSE(this->ham_->dmaOperationInProgress(c.op));
  }
  EXPECT_EQ(this->engine_->dmaCompletedCount(dmaSucceeded()), std::size(kCases));
}

TYPED_TEST_P(FeCmicDmaEngineTest, SigbusSwitchIsCaughtByTheEngineBeforeTheChipIsTouched) {
  struct sigaction const before = Hardware::Test::currentSigbusAction();
  this->ham_->sendSigbusOnDmaRequestIs(true);
  EXPECT_EQ(this->resultAfterRunning(this->requestOf(dmaWrite(), false)), dmaHwNotPresent());
  EXPECT_FALSE(this->engine_->dmaHwPresent());
  EXPECT_TRUE(this->regs_->accesses().empty());
  EXPECT_TRUE(this->ham_->dmaOperationInProgressMap().empty());
  EXPECT_TRUE(Hardware::Test::sameAction(Hardware::Test::currentSigbusAction(), before));
}

REGISTER_TYPED_TEST_SUITE_P(FeCmicDmaEngineTest, RequestEndsWhenTheResultRegisterReportsDone,
                            SigbusSwitchIsCaughtByTheEngineBeforeTheChipIsTouched);

}  // namespace Hardware::Sand::FeTest
