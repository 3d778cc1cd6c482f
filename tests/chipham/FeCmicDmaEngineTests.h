// An FE HAM driven by the DMA engine, written once over a chip's traits (FeCmicDmaChipHamTests.h
// lists them): a request runs from the directory to its final status with exactly the registers
// the HAM programs and polls, and the SIGBUS test switch is caught by the engine's guard before
// the chip is touched.
#pragma once

#include <gtest/gtest.h>

#include <iterator>
#include <vector>

#include "ChipHamTesting.h"
#include "EngineTestRig.h"
#include "FeCmicDmaTesting.h"
#include "engine/CmicDmaSm.h"

namespace Hardware::Sand::FeTest {

// Runs a request through the whole chain: it is put in the configuration directory, the engine
// starts it on the HAM, the HAM writes to the recording registers, and the outcome is read from
// the status directory. The test plays the chip by loading the result register with the words the
// polls will see. Time is virtual and moves only when the helper advances the loop, so no test
// waits for real.
inline constexpr U32 kEngineSbusWord = 0x40;

template <class Chip>
class FeCmicDmaEngineTest : public ::testing::Test,
                            public Hardware::Test::EngineTestRig<typename Chip::Ham> {
 protected:
  FeCmicDmaEngineTest() {
    this->ham = Chip::hamIs(Chip::kName, regs);
    this->makeEngine();
  }
  ~FeCmicDmaEngineTest() override { this->engine = nullptr; }  // inside the window still

  Hardware::Test::DmaWindowScope window{kBuffer, kWindowEnd};
  Zel::Ptr<RecordingHamImpl> regs = RecordingHamImpl::RecordingHamImplIs();
  CmicDmaRequestKey const key{"table", 1};

  static CmicDmaRequest requestOf(CmicDmaOperation op, bool blocking) {
    return CmicDmaRequest(op, kBuffer, CmicSbusAddr(kEngineSbusWord, 0), 3, 8, blocking);
  }
  CmicDmaOperResult resultAfterRunning(CmicDmaRequest const& request) {
    this->add(key, request);
    return this->runWhileInProgress(key, 100, 0.001);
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
    this->configDir->requestConfigDel(this->key);
    this->regs->accessesDelAll();
    // Running until the last poll, which sees done.
    std::vector<U32> reads(c.polls - 1, TypeParam::kRunningWord);
    reads.push_back(TypeParam::kDoneWord);
    this->regs->readValuesIs(address, reads);

    EXPECT_EQ(this->resultAfterRunning(this->requestOf(c.op, c.blocking)), dmaSucceeded());

    std::vector<RegisterAccess> want = TypeParam::startOf(c.op, kEngineSbusWord);
    for (std::size_t i = 0; i < c.polls; ++i) want.push_back(readOf(address, reads[i]));
    EXPECT_EQ(this->regs->accesses(), want);
    EXPECT_FALSE(this->ham->dmaOperationInProgress(c.op));
  }
  EXPECT_EQ(this->engine->dmaCompletedCount(dmaSucceeded()), std::size(kCases));
}

TYPED_TEST_P(FeCmicDmaEngineTest, SigbusSwitchIsCaughtByTheEngineBeforeTheChipIsTouched) {
  struct sigaction const before = Hardware::Test::currentSigbusAction();
  this->ham->sendSigbusOnDmaRequestIs(true);
  EXPECT_EQ(this->resultAfterRunning(this->requestOf(dmaWrite(), false)), dmaHwNotPresent());
  EXPECT_FALSE(this->engine->dmaHwPresent());
  EXPECT_TRUE(this->regs->accesses().empty());
  EXPECT_TRUE(this->ham->dmaOperationInProgressMap().empty());
  EXPECT_TRUE(Hardware::Test::sameAction(Hardware::Test::currentSigbusAction(), before));
}

REGISTER_TYPED_TEST_SUITE_P(FeCmicDmaEngineTest, RequestEndsWhenTheResultRegisterReportsDone,
                            SigbusSwitchIsCaughtByTheEngineBeforeTheChipIsTouched);

}  // namespace Hardware::Sand::FeTest
