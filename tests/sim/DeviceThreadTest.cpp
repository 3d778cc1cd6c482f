// The chip models in thread mode, as the host agent runs them: the device thread ends
// transfers on its own, on the process clock (virtual when a test installs one), and a removal
// stops the thread before it pulls the window. Tests wait for the device, never for time.
#include <gtest/gtest.h>

#include "SimTestSupport.h"
#include "platform/MmioHamImpl.h"
#include "runtime/Clock.h"

namespace Hardware::Sim::Test {
namespace {

constexpr U32 kBusBase = 0x10000000;
constexpr U32 kSbus = 0x40;
constexpr Seconds kPatience = 30.0;  // real seconds before a test gives up on the device

class DeviceThreadTest : public ::testing::TestWithParam<ChipDriver const*> {
 protected:
  void make(Seconds latency) {
    memory_ = DmaMemoryRegion::DmaMemoryRegionIs({"", kBusBase, 1u << 16});
    ChipModelSettings s;
    s.latencyPerEntry = latency;
    model_ = chip().kind.model(dir_.file("window"), memory_, s);
    bus_ = Fru::MmioHamImpl::MmioHamImplIs(model_->windowPath());
    for (U32 i = 0; i < 64; ++i) memory_->bytesAt(kBusBase + i, 1)[0] = static_cast<U8>(i + 1);
  }
  ChipDriver const& chip() const { return *GetParam(); }
  U32 result() const {
    U32 v = 0;
    bus_->read32(chip().resultAddress(false), v);
    return v;
  }

  ScratchDir dir_;
  Zel::Ptr<DmaMemoryRegion> memory_;
  Zel::Ptr<ChipModel> model_;
  Zel::Ptr<Fru::MmioHamImpl> bus_;
};

TEST_P(DeviceThreadTest, ThreadAloneSeesTheStartAndEndsTheTransfer) {
  make(0.0);
  model_->deviceThreadIs(true);
  model_->deviceThreadIs(true);  // already running: nothing more
  EXPECT_TRUE(model_->deviceThread());
  chip().start(*bus_, {false, kBusBase, kSbus, 8, 8}, {});
  ASSERT_TRUE(model_->transfersEndedWait(1, kPatience));
  EXPECT_TRUE(result() & chip().doneMask);
  EXPECT_FALSE(result() & chip().errorMask);
  EXPECT_EQ(model_->tableEntry(chip().kind.tableBlockOf(5), kSbus + 7),
            (std::vector<U8>{57, 58, 59, 60, 61, 62, 63, 64}));
  model_->deviceThreadIs(false);
  EXPECT_FALSE(model_->deviceThread());
}

TEST_P(DeviceThreadTest, AttachedThreadEndsOnTheVirtualClockOnly) {
  Zel::VirtualTime time(10.0);
  make(0.001);
  model_->attachTo(*bus_);
  model_->deviceThreadIs(true);
  chip().start(*bus_, {false, kBusBase, kSbus, 8, 8}, {});
  // The host's own accesses stepped the model: the start is taken, and no time has passed.
  EXPECT_EQ(model_->counts().started, 1u);
  EXPECT_FALSE(result() & chip().doneMask);
  EXPECT_FALSE(model_->transfersEndedWait(1, 0.0));
  time.set(10.0 + 8 * 0.001);
  ASSERT_TRUE(model_->transfersEndedWait(1, kPatience));
  EXPECT_TRUE(result() & chip().doneMask);
  EXPECT_EQ(model_->counts().bytesToTable, 64u);
  model_->deviceThreadIs(false);
}

// The host's start brings the sleeping device's wake-up forward to the transfer's end, however
// long the device would have slept by itself; writes that do not are left to it.
TEST_P(DeviceThreadTest, AStartWakesTheSleepingDeviceForItsEnd) {
  make(0.001);
  model_->pollIntervalIs(60.0);
  model_->attachTo(*bus_);
  model_->deviceThreadIs(true);
  // Let the thread go to sleep for its long interval before the start comes.
  EXPECT_FALSE(model_->transfersEndedWait(1, 0.05));
  chip().start(*bus_, {false, kBusBase, kSbus, 8, 8}, {});
  ASSERT_TRUE(model_->transfersEndedWait(1, 10.0));
  EXPECT_EQ(model_->counts().bytesToTable, 64u);
  model_->deviceThreadIs(false);
}

TEST_P(DeviceThreadTest, RemovalStopsTheThreadThenPullsTheWindow) {
  make(0.0);
  model_->deviceThreadIs(true);
  model_->doRemove();
  EXPECT_FALSE(model_->deviceThread());
  model_->deviceThreadIs(true);  // a removed device stays dead
  EXPECT_FALSE(model_->deviceThread());
  Fru::MmioHamImpl* const bus = bus_.ptr();
  EXPECT_TRUE(raisesSigbus([&] { bus->write32(chip().resultAddress(false), 1); }));
}

INSTANTIATE_TEST_SUITE_P(Chips, DeviceThreadTest, ::testing::ValuesIn(kChipDrivers),
                         [](auto const& info) { return std::string(info.param->kind.title); });

}  // namespace
}  // namespace Hardware::Sim::Test
