// The presence watch over a real register window file: a register the host programmed that
// reads 0 or all ones, a window whose pages went (a bus error, caught), and a sysfs folder that
// went each mark the hardware absent, once, with the reason; a register the host never wrote,
// or wrote 0 into, proves nothing and is not looked at.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "FakeSysfs.h"
#include "agent/DevicePresence.h"

namespace {

constexpr Zel::U32 kHeld[] = {0x10, 0x20};

struct Case {
  char const* name;
  std::function<void(Agent::DeviceHamImpl&)> program;
  std::function<void(int fd, Device::Test::FakeSysfs&)> lose;  // what happens to the device
  char const* why;                                             // "" when it stays present
};

void wordIs(int fd, off_t at, Zel::U32 value) {
  ASSERT_EQ(::pwrite(fd, &value, sizeof value, at), static_cast<ssize_t>(sizeof value));
}

std::vector<Case> const kCases = {
    {"programmed, unchanged", [](Agent::DeviceHamImpl& h) { h.write32(0x10, 0x30001000); },
     [](int, Device::Test::FakeSysfs&) {}, ""},
    {"programmed, reads 0", [](Agent::DeviceHamImpl& h) { h.write32(0x20, 0x30001000); },
     [](int fd, Device::Test::FakeSysfs&) { wordIs(fd, 0x20, 0); },
     "its register 0x00000020 reads 0x00000000 where the host wrote 0x30001000"},
    {"programmed, reads all ones", [](Agent::DeviceHamImpl& h) { h.write32(0x10, 0x1234); },
     [](int fd, Device::Test::FakeSysfs&) { wordIs(fd, 0x10, 0xFFFFFFFFu); },
     "reads 0xffffffff where the host wrote 0x00001234"},
    {"never programmed, reads 0", [](Agent::DeviceHamImpl& h) { h.write32(0x14, 0x1234); },
     [](int fd, Device::Test::FakeSysfs&) { wordIs(fd, 0x14, 0); }, ""},
    {"programmed with 0", [](Agent::DeviceHamImpl& h) { h.write32(0x10, 0); },
     [](int fd, Device::Test::FakeSysfs&) { wordIs(fd, 0x10, 0xFFFFFFFFu); }, ""},
    {"pages gone", [](Agent::DeviceHamImpl& h) { h.write32(0x10, 0x1234); },
     [](int fd, Device::Test::FakeSysfs&) { ASSERT_EQ(::ftruncate(fd, 0), 0); },
     "reading its register 0x00000010 raised a bus error"},
    {"sysfs folder gone", [](Agent::DeviceHamImpl&) {},
     [](int, Device::Test::FakeSysfs& f) { f.removeDevice(); }, "its sysfs folder"},
};

TEST(PresenceWatch, WhatAGoneDeviceShowsMarksTheHardwareAbsentWithTheReason) {
  for (Case const& c : kCases) {
    SCOPED_TRACE(c.name);
    Device::Test::FakeSysfs tree(0x1000);
    auto const mmio = Fru::MmioHamImpl::MmioHamImplIs(tree.resource(), 0x1000);
    Zel::Ptr<Agent::DeviceHamImpl> impl(new Agent::DeviceHamImpl(mmio, nullptr, kHeld));
    Agent::PresenceWatch::Settings s;
    s.sysfsFolder = tree.folder();
    Zel::Ptr<Agent::PresenceWatch> watch(new Agent::PresenceWatch(s, impl, nullptr));
    int calls = 0;
    std::string said;
    watch->absentListenerIs([&](std::string const& why) {
      ++calls;
      said = why;
    });
    c.program(*impl);
    watch->doCheck();
    EXPECT_FALSE(watch->absent()) << watch->why();
    int const fd = ::open(tree.resource().c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    c.lose(fd, tree);
    ::close(fd);
    watch->doCheck();
    watch->doCheck();
    if (*c.why == '\0') {
      EXPECT_FALSE(watch->absent()) << watch->why();
      EXPECT_TRUE(impl->hwPresent());
      EXPECT_EQ(calls, 0);
    } else {
      EXPECT_TRUE(watch->absent());
      EXPECT_FALSE(impl->hwPresent());
      EXPECT_EQ(calls, 1);
      EXPECT_NE(said.find(c.why), std::string::npos) << said;
    }
  }
}

}  // namespace
