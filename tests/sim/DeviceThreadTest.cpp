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

  // An end far off on the virtual clock: the device notices the clock moved on at once, not
  // after the same span of real time.
  bus_ = nullptr;
  model_ = nullptr;
  make(100.0);
  model_->attachTo(*bus_);
  model_->deviceThreadIs(true);
  chip().start(*bus_, {false, kBusBase, kSbus, 8, 8}, {});
  EXPECT_FALSE(model_->transfersEndedWait(1, 0.02));
  time.set(2000.0);  // past the end: 10.008 + 8 x 100 s
  ASSERT_TRUE(model_->transfersEndedWait(1, kPatience));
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

// Attached, the device never polls: idle, it takes no look at all until the host's access or
// its own due end; alone on the window it looks with an interval that doubles up to its
// ceiling, so an idle device costs a bounded number of looks however short its floor.
TEST_P(DeviceThreadTest, AnIdleDeviceDoesNotPoll) {
  make(0.0);
  model_->attachTo(*bus_);
  model_->deviceThreadIs(true);
  chip().start(*bus_, {false, kBusBase, kSbus, 8, 8}, {});
  ASSERT_TRUE(model_->transfersEndedWait(1, kPatience));
  EXPECT_FALSE(model_->transfersEndedWait(2, 0.02));  // its first look has come meanwhile
  U64 const looks = model_->deviceLooks();
  EXPECT_FALSE(model_->transfersEndedWait(2, 0.02));
  EXPECT_EQ(model_->deviceLooks(), looks);
  model_->deviceThreadIs(false);

  bus_ = nullptr;
  model_ = nullptr;
  make(0.0);
  model_->pollIntervalIs(0.001);
  model_->deviceThreadIs(true);
  EXPECT_FALSE(model_->transfersEndedWait(1, 0.02));
  // 1 us, 2 us, ... 512 us, then 1 ms: at most 11 looks to the ceiling and one a millisecond.
  EXPECT_LE(model_->deviceLooks(), 11u + 21u);
  EXPECT_GE(model_->deviceLooks(), 1u);
  chip().start(*bus_, {false, kBusBase, kSbus, 8, 8}, {});
  ASSERT_TRUE(model_->transfersEndedWait(1, kPatience));
  model_->deviceThreadIs(false);
}

// A device that ends a transfer in the look that took its start (no modelled time) found
// something to do: its poll stays at its floor while the host keeps it busy, however high its
// ceiling. (Its interval once climbed by one doubling a transfer, so that after twenty
// transfers each start waited for the ceiling.)
TEST_P(DeviceThreadTest, ABusyDeviceKeepsPollingAtItsFloor) {
  make(0.0);
  model_->pollIntervalIs(60.0);
  model_->deviceThreadIs(true);
  for (U64 n = 1; n <= 60; ++n) {
    chip().start(*bus_, {false, kBusBase, kSbus, 8, 8}, {});
    ASSERT_TRUE(model_->transfersEndedWait(n, 2.0)) << "transfer " << n;
  }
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

// Attached models in thread mode share the device service: each transfer ends by itself with
// no host access after its start, models leave while others run, and the service, ended with
// the last one, serves again when another comes.
TEST_P(DeviceThreadTest, AttachedModelsShareTheServiceThatEndsTheirTransfers) {
  make(0.0);
  struct Chip {
    Zel::Ptr<ChipModel> model;
    Zel::Ptr<Fru::MmioHamImpl> bus;
  };
  std::vector<Chip> chips;
  for (int i = 0; i < 12; ++i) {
    ChipModelSettings s;
    s.latencyPerEntry = 0.0001 * (i % 4);
    Chip c;
    c.model = chip().kind.model(dir_.file("window" + std::to_string(i)), memory_, s);
    c.bus = Fru::MmioHamImpl::MmioHamImplIs(c.model->windowPath());
    c.model->attachTo(*c.bus);
    c.model->deviceThreadIs(true);
    EXPECT_TRUE(c.model->deviceThread());
    chips.push_back(c);
  }
  for (int round = 1; round <= 3; ++round) {
    for (Chip const& c : chips) chip().start(*c.bus, {false, kBusBase, kSbus, 8, 8}, {});
    for (Chip const& c : chips)
      ASSERT_TRUE(c.model->transfersEndedWait(static_cast<U64>(round), kPatience));
    // One leaves mid-transfer; after the first round half of them leave.
    chip().start(*chips.back().bus, {false, kBusBase, kSbus, 8, 8}, {});
    chips.back().model->deviceThreadIs(false);
    EXPECT_FALSE(chips.back().model->deviceThread());
    chips.pop_back();
    while (round == 1 && chips.size() > 6) {
      chips.back().model->deviceThreadIs(false);
      chips.pop_back();
    }
  }
  for (Chip const& c : chips) c.model->deviceThreadIs(false);
  chips.front().model->deviceThreadIs(true);  // the service starts again
  U64 const before = chips.front().model->counts().ended();
  chip().start(*chips.front().bus, {false, kBusBase, kSbus, 8, 8}, {});
  ASSERT_TRUE(chips.front().model->transfersEndedWait(before + 1, kPatience));
  chips.front().model->deviceThreadIs(false);
}

INSTANTIATE_TEST_SUITE_P(Chips, DeviceThreadTest, ::testing::ValuesIn(kChipDrivers),
                         [](auto const& info) { return std::string(info.param->kind.title); });

}  // namespace
}  // namespace Hardware::Sim::Test
