// Each chip's model behind its real HAM and the real register window, with and without the
// engine: a read and a write move the bytes, and every injected fault ends a request with the
// result the engine promises. Time is virtual; the model steps on the HAM's register accesses.
#include <gtest/gtest.h>

#include <cstring>

#include "EngineTestRig.h"
#include "SimTestSupport.h"
#include "chipham/AradCmicDmaChipHam.h"
#include "chipham/DmaWindowTesting.h"
#include "chipham/Fe1600CmicDmaChipHam.h"
#include "chipham/Fe3200CmicDmaChipHam.h"
#include "engine/CmicDmaSm.h"
#include "platform/MmioHamImpl.h"

namespace Hardware::Sim::Test {
namespace {

using Sand::CmicDmaOperResult;
using Sand::CmicDmaRequest;
using Sand::CmicDmaRequestKey;
using Sand::CmicSbusAddr;

// A default request moves 16 * 8 = 128 bytes. The tests place their host buffers at least 0x1000
// apart and separate table ranges 0x100 apart, so both sizes can grow only within those gaps.
constexpr U32 kBusBase = 0x10000000;
constexpr U32 kMemoryBytes = 1u << 20;
constexpr U32 kSbus = 0x200;
constexpr U32 kEntries = 16;
constexpr U32 kEntryBytes = 8;

struct HamChip {
  ChipDriver const* driver;  // its kind gives the HAM too
  // What the engine reports for a device whose registers all read 0 after a start (from the
  // chip's row of the tests' chip-kind table).
  CmicDmaOperResult afterReset;
};

// Every kind's driver, in the registry's order.
std::vector<HamChip> const kHamChips = [] {
  std::vector<HamChip> chips;
  for (ChipDriver const* d : kChipDrivers) chips.push_back({d, d->row.zeroStatusResult});
  return chips;
}();
std::vector<HamChip const*> hamChips() {
  std::vector<HamChip const*> out;
  for (HamChip const& c : kHamChips) out.push_back(&c);
  return out;
}

class ModelWithHamTest : public ::testing::TestWithParam<HamChip const*>,
                         public Hardware::Test::EngineTestRig<> {
 protected:
  ModelWithHamTest() : EngineTestRig(50.0) {}

  // A fresh device and HAM, and fresh directories without an engine.
  void SetUp() override {
    engine = nullptr;
    configDir = Sand::CmicDmaRequestConfigDir::CmicDmaRequestConfigDirIs("requests");
    statusDir = Sand::CmicDmaRequestStatusDir::CmicDmaRequestStatusDirIs("statuses");
    memory_ = DmaMemoryRegion::DmaMemoryRegionIs({"", kBusBase, kMemoryBytes});
    Sand::udmaRangeCacheClear();
    model_ =
        chip().driver->kind.model(dir_.file("window" + std::to_string(devices_++)), memory_, {});
    mmio_ = Fru::MmioHamImpl::MmioHamImplIs(model_->windowPath(), model_->windowBytes());
    model_->attachTo(*mmio_);
    ham = chip().driver->kind.ham("chip0", mmio_);
  }
  void TearDown() override {
    engine = nullptr;
    Sand::udmaRangeCacheClear();
  }

  HamChip const& chip() const { return *GetParam(); }
  U32 block() const { return chip().driver->kind.tableBlockOf(5); }
  U8* host(U32 bus) const { return memory_->bytesAt(bus, 1); }

  static CmicDmaRequest requestOf(Sand::CmicDmaOperation op, U32 host, U32 sbus,
                                  U32 entries = kEntries, bool blocking = false) {
    return CmicDmaRequest(op, host, CmicSbusAddr(sbus, 5), entries, kEntryBytes, blocking);
  }

  void fillTable(U32 sbus, U32 seed) {
    for (U32 i = 0; i < kEntries; ++i) {
      std::vector<U8> e(kEntryBytes);
      for (U32 b = 0; b < kEntryBytes; ++b) e[b] = patternByte(seed, i, b);
      model_->tableEntryIs(block(), sbus + i, e);
    }
  }
  void fillHost(U32 bus, U32 seed) {
    for (U32 i = 0; i < kEntries; ++i)
      for (U32 b = 0; b < kEntryBytes; ++b)
        host(bus)[i * kEntryBytes + b] = patternByte(seed, i, b);
  }
  // A failing ASSERT here returns from this helper only, so the calling test carries on with its
  // remaining checks. The same holds for expectTable().
  void expectHost(U32 bus, U32 seed) {
    for (U32 i = 0; i < kEntries; ++i)
      for (U32 b = 0; b < kEntryBytes; ++b)
        ASSERT_EQ(host(bus)[i * kEntryBytes + b], patternByte(seed, i, b)) << i << "/" << b;
  }
  void expectTable(U32 sbus, U32 seed) {
    for (U32 i = 0; i < kEntries; ++i) {
      std::vector<U8> want(kEntryBytes);
      for (U32 b = 0; b < kEntryBytes; ++b) want[b] = patternByte(seed, i, b);
      // Comparing whole vectors checks the length too, so an entry stored longer or shorter than 8
      // bytes fails even when its leading bytes match.
      ASSERT_EQ(model_->tableEntry(block(), sbus + i), want) << "entry " << i;
    }
  }

  // Submits a request under ("client", id) and runs the loop until well past its time limit.
  CmicDmaOperResult run(U32 id, CmicDmaRequest const& request) {
    add("client", id, request);
    loop.advanceBy(1.0);
    return result("client", id);
  }

  ScratchDir dir_;
  Zel::Ptr<DmaMemoryRegion> memory_;
  Zel::Ptr<ChipModel> model_;
  Zel::Ptr<Fru::MmioHamImpl> mmio_;
  int devices_ = 0;
};

TEST_P(ModelWithHamTest, HamSeesTheTransferRunThenSucceed) {
  fillTable(kSbus, 1);
  ham->doTriggerDma(requestOf(Sand::dmaRead(), kBusBase, kSbus));
  EXPECT_EQ(ham->dmaOperResult(), Sand::dmaInProgress());
  time.advance(kEntries * ChipModelSettings().latencyPerEntry);
  EXPECT_EQ(ham->dmaOperResult(), Sand::dmaSucceeded());
  expectHost(kBusBase, 1);

  fillHost(kBusBase + 0x1000, 2);
  ham->doTriggerDma(requestOf(Sand::dmaWrite(), kBusBase + 0x1000, kSbus + 0x100));
  EXPECT_EQ(ham->dmaOperResult(), Sand::dmaInProgress());
  time.advance(1.0);
  EXPECT_EQ(ham->dmaOperResult(), Sand::dmaSucceeded());
  expectTable(kSbus + 0x100, 2);
  EXPECT_FALSE(ham->dmaOperationInProgress(Sand::dmaWrite()));
}

TEST_P(ModelWithHamTest, HamAbortStopsAStalledTransferAndTheNextOneRuns) {
  model_->stallRateIs(1.0);
  ham->doTriggerDma(requestOf(Sand::dmaWrite(), kBusBase, kSbus));
  time.advance(10.0);
  EXPECT_EQ(ham->dmaOperResult(), Sand::dmaInProgress());
  ham->doAbortDma();
  model_->stallRateIs(0.0);
  fillHost(kBusBase, 3);
  ham->doTriggerDma(requestOf(Sand::dmaWrite(), kBusBase, kSbus));
  time.advance(1.0);
  EXPECT_EQ(ham->dmaOperResult(), Sand::dmaSucceeded());
  expectTable(kSbus, 3);
  EXPECT_EQ(model_->counts().aborted, 1u);
}

TEST_P(ModelWithHamTest, EngineReadAndWriteMoveTheBytes) {
  makeEngine();
  fillHost(kBusBase, 4);
  EXPECT_EQ(run(1, requestOf(Sand::dmaWrite(), kBusBase, kSbus)), Sand::dmaSucceeded());
  std::memset(host(kBusBase + 0x4000), 0, kEntries * kEntryBytes);
  EXPECT_EQ(run(2, requestOf(Sand::dmaRead(), kBusBase + 0x4000, kSbus)), Sand::dmaSucceeded());
  expectHost(kBusBase + 0x4000, 4);
  // A blocking one is polled in place: with no latency it ends on the first poll.
  model_->latencyPerEntryIs(0.0);
  std::memset(host(kBusBase + 0x8000), 0, kEntries * kEntryBytes);
  EXPECT_EQ(run(3, requestOf(Sand::dmaRead(), kBusBase + 0x8000, kSbus, kEntries, true)),
            Sand::dmaSucceeded());
  expectHost(kBusBase + 0x8000, 4);
  EXPECT_EQ(engine->dmaCompletedCount(Sand::dmaSucceeded()), 3u);
  EXPECT_EQ(model_->counts().succeeded, 3u);
}

// Each fault, set before the request: the engine's result, and whether the engine still
// reaches the hardware afterwards (a removal it never reaches again).
struct FaultCase {
  char const* name;
  void (*inject)(ChipModel& model);
  // A function of the chip and not a fixed value, because a reset device gives a different result
  // on the Arad than on the FE chips.
  CmicDmaOperResult (*want)(HamChip const& chip);
};
FaultCase const kFaults[] = {
    {"failure", [](ChipModel& m) { m.failureRateIs(1.0); },
     [](HamChip const&) { return Sand::dmaFailed(); }},
    {"stall", [](ChipModel& m) { m.stallRateIs(1.0); },
     [](HamChip const&) { return Sand::dmaTimedOut(); }},
    {"allOnes", [](ChipModel& m) { m.registerFaultIs(RegisterFault::allOnes); },
     [](HamChip const&) { return Sand::dmaHwNotPresent(); }},
    {"reset", [](ChipModel& m) { m.registerFaultIs(RegisterFault::reset); },
     [](HamChip const& c) { return c.afterReset; }},
    {"removal", [](ChipModel& m) { m.doRemove(); },
     [](HamChip const&) { return Sand::dmaHwNotPresent(); }},
};

TEST_P(ModelWithHamTest, EachFaultGivesTheResultTheEnginePromises) {
  for (FaultCase const& f : kFaults) {
    SCOPED_TRACE(f.name);
    SetUp();  // a fresh device, engine and directories for each fault
    makeEngine();
    f.inject(*model_);
    EXPECT_EQ(run(1, requestOf(Sand::dmaWrite(), kBusBase, kSbus)), f.want(chip()));
    EXPECT_EQ(run(2, requestOf(Sand::dmaRead(), kBusBase, kSbus)), f.want(chip()));
    EXPECT_EQ(model_->counts().succeeded, 0u);
    EXPECT_FALSE(ham->dmaOperationInProgress(Sand::dmaRead()) &&
                 ham->dmaOperationInProgress(Sand::dmaWrite()));
  }
}

TEST_P(ModelWithHamTest, PullingTheCardMidTransferFailsItAndEveryLaterRequest) {
  makeEngine();
  fillHost(kBusBase, 5);
  EXPECT_EQ(run(1, requestOf(Sand::dmaWrite(), kBusBase, kSbus)), Sand::dmaSucceeded());
  configDir->requestConfigIs(CmicDmaRequestKey("client", 2),
                             requestOf(Sand::dmaRead(), kBusBase, kSbus));
  model_->doRemove();
  loop.advanceBy(1.0);
  EXPECT_EQ(statusDir->status(CmicDmaRequestKey("client", 2))->result(), Sand::dmaHwNotPresent());
  EXPECT_FALSE(engine->dmaHwPresent());
  EXPECT_EQ(run(3, requestOf(Sand::dmaWrite(), kBusBase, kSbus)), Sand::dmaHwNotPresent());
}

INSTANTIATE_TEST_SUITE_P(Chips, ModelWithHamTest, ::testing::ValuesIn(hamChips()),
                         [](auto const& info) {
                           return std::string(info.param->driver->kind.title);
                         });

}  // namespace
}  // namespace Hardware::Sim::Test
