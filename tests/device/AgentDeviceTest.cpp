// The agent in device mode, run as a person runs it, over a fake sysfs tree whose BAR resource
// file a chip model in this process serves (its device thread, with no view of the agent's
// accesses but the window), with DMA memory in a file both map: bytes move and verify; the device's
// removal mid-run ends every request with a final status and the process says why; a refusal names
// what is missing and leaves every file as it was.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <thread>

#include "AgentRun.h"
#include "FakeSysfs.h"
#include "kinds/ChipKinds.h"
#include "platform/DmaMemoryRegion.h"

namespace {

using Agent::Test::AgentChild;
using Agent::Test::ChildSetup;
using Device::Test::FakeSysfs;

constexpr Zel::U32 kBusBase = 0x30000000;
constexpr Zel::U32 kDmaBytes = 1u << 20;

// The fake device with its chip: the model serves resource0, DMA memory is the file `dma`.
struct ServedDevice {
  explicit ServedDevice(Hardware::Kinds::ChipKind const& kind,
                        Hardware::Sim::ChipModelSettings const& settings = {})
      : tree(kind.windowBytes) {
    dma = Hardware::DmaMemoryRegion::DmaMemoryRegionIs({tree.root() + "/dma", kBusBase, kDmaBytes});
    model = kind.model(tree.resource(), dma, settings);
    model->deviceThreadIs(true);
  }
  ~ServedDevice() { model->deviceThreadIs(false); }
  std::vector<std::string> args(std::string const& kind) const {
    return {"--device",       FakeSysfs::kAddress,      "--chip",       kind,
            "--sysfs-root",   tree.paths().sysfs,       "--dma-memory", tree.root() + "/dma",
            "--dma-bus-base", std::to_string(kBusBase), "--no-iommu",   "--no-progress",
            "--json"};
  }
  FakeSysfs tree;
  Zel::Ptr<Hardware::DmaMemoryRegion> dma;
  Zel::Ptr<Hardware::Sim::ChipModel> model;
};

std::uint64_t resultCount(nlohmann::json const& chip, char const* result) {
  return chip["results"].contains(result) ? chip["results"][result].get<std::uint64_t>() : 0;
}

class AgentDevice : public ::testing::TestWithParam<Hardware::Kinds::ChipKind const*> {};

TEST_P(AgentDevice, MovesAndVerifiesBytesThroughTheBarWithNoModelInTheProcess) {
  ServedDevice device(*GetParam());
  ChildSetup setup;
  setup.args = device.args(GetParam()->name);
  for (char const* a : {"--requests", "400", "--blocking", "0"}) setup.args.push_back(a);
  AgentChild agent(setup);
  Agent::Test::AgentRun const r = agent.wait();
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  nlohmann::json const j = nlohmann::json::parse(r.out);
  nlohmann::json const& chip = j["chips"][0];
  EXPECT_EQ(resultCount(chip, "dmaSucceeded"), 400u) << r.out;
  EXPECT_GT(chip["bytes_verified"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(chip["mismatches"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(device.model->counts().succeeded, 400u);
  std::string const notes = j["notes"].dump();
  EXPECT_NE(notes.find("raw path, mapped through " + device.tree.resource()), std::string::npos)
      << notes;
  EXPECT_NE(notes.find("window 0x30000000 to "), std::string::npos) << notes;
}

TEST_P(AgentDevice, ARemovedDeviceEndsEveryRequestAndTheProcessSaysWhy) {
  ServedDevice device(*GetParam());
  ChildSetup setup;
  setup.args = device.args(GetParam()->name);
  for (char const* a : {"--requests", "100000"}) setup.args.push_back(a);
  AgentChild agent(setup);
  // Mid-run: once the chip has ended a few hundred transfers, its folder goes, as an unplug
  // takes it (the mapping stays; nothing raises SIGBUS).
  for (int i = 0; i < 3000 && device.model->counts().ended() < 300; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GE(device.model->counts().ended(), 300u);
  device.tree.removeDevice();
  Agent::Test::AgentRun const r = agent.wait();
  EXPECT_EQ(r.status, 1) << r.err;
  nlohmann::json const j = nlohmann::json::parse(r.out);
  nlohmann::json const& chip = j["chips"][0];
  EXPECT_EQ(j["requests"], 100000) << "every request reached a final status";
  EXPECT_GT(resultCount(chip, "dmaSucceeded"), 0u);
  EXPECT_GT(resultCount(chip, "dmaHwNotPresent"), 0u);
  EXPECT_EQ(resultCount(chip, "dmaSucceeded") + resultCount(chip, "dmaHwNotPresent"), 100000u)
      << r.out;
  EXPECT_EQ(chip["mismatches"], 0);
  std::string const problems = j["problems"].dump();
  EXPECT_NE(problems.find("the device went away after"), std::string::npos) << problems;
  EXPECT_NE(problems.find("sysfs folder"), std::string::npos) << problems;
  EXPECT_NE(j["notes"].dump().find("later requests ended dmaHwNotPresent; the process ran on"),
            std::string::npos);
}

TEST_P(AgentDevice, AChipThatStopsAnsweringIsMarkedAbsentAfterAFewTimeOuts) {
  Hardware::Sim::ChipModelSettings stalls;
  stalls.stallRate = 1.0;
  ServedDevice device(*GetParam(), stalls);
  ChildSetup setup;
  setup.args = device.args(GetParam()->name);
  for (char const* a : {"--requests", "50", "--blocking", "0"}) setup.args.push_back(a);
  AgentChild agent(setup);
  Agent::Test::AgentRun const r = agent.wait();
  EXPECT_EQ(r.status, 1) << r.err;
  nlohmann::json const j = nlohmann::json::parse(r.out);
  nlohmann::json const& chip = j["chips"][0];
  EXPECT_EQ(j["requests"], 50);
  EXPECT_GE(resultCount(chip, "dmaTimedOut"), 3u) << r.out;
  EXPECT_EQ(resultCount(chip, "dmaTimedOut") + resultCount(chip, "dmaHwNotPresent"), 50u) << r.out;
  EXPECT_NE(j["problems"].dump().find("transfers in a row timed out (the chip stopped answering)"),
            std::string::npos)
      << r.out;
}

// The FE1600 alone: its start and its end share one register, which the host's start write
// overwrites, so a model that only polls the window (as this one, in thread mode) cannot show a
// stale end. On the Arad and the FE3200 the end sits in a status register that a polling model
// updates only when it next looks, so a poll right after a start can meet the previous transfer's
// done; cmicdma-chipsim serves those kinds as a device does.
INSTANTIATE_TEST_SUITE_P(Kinds, AgentDevice, ::testing::Values(Hardware::Kinds::chipKind("fe1600")),
                         [](auto const& info) { return std::string(info.param->name); });

// Each refusal: exit status 1, one line naming what is missing and the fix, and the tree, its
// BAR file included, exactly as it was.
TEST(AgentDeviceRefusal, NothingIsTouchedUntilEverythingChecks) {
  struct Case {
    char const* name;
    std::function<void(FakeSysfs&)> change;
    std::vector<std::string> drop;  // options left out
    char const* line;
  } const cases[] = {
      {"not enabled",
       [](FakeSysfs& f) { f.write("enable", "0\n"); },
       {},
       "the device is not enabled"},
      {"BAR too small",
       [](FakeSysfs& f) { f.barIs(0, 0x800, 0x40200); },
       {},
       "BAR 0 is 2048 bytes, the chip's register map needs 4096"},
      {"no IOMMU, no --no-iommu",
       [](FakeSysfs&) {},
       {"--no-iommu"},
       "without an IOMMU the chip reaches all of memory by DMA (fix: turn the IOMMU on and use "
       "VFIO, or accept it with --no-iommu)"},
      {"behind an IOMMU, no VFIO",
       [](FakeSysfs& f) { f.iommuGroupIs("9"); },
       {},
       "vfio/vfio does not exist (fix: modprobe vfio-pci)"},
      {"behind an IOMMU, not a VFIO container",
       [](FakeSysfs& f) {
         f.iommuGroupIs("9");
         f.vfioIs("9");
         f.driverIs("vfio-pci");
       },
       {},
       "vfio/vfio is not a VFIO container"},
      {"DMA file too small",
       [](FakeSysfs& f) { f.writeAt("/dma", "tiny"); },
       {},
       "it is 4 bytes, the run needs"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSysfs tree(0x1000);
    std::ofstream(tree.root() + "/dma", std::ios::binary) << std::string(kDmaBytes, '\0');
    tree.writeAt("/sys/bus/pci/devices/0000:03:00.0/resource0", std::string(0x1000, 'r'));
    c.change(tree);
    std::string const before = Agent::Test::slurp(tree.resource());
    std::vector<std::string> args = {
        "--device",     FakeSysfs::kAddress,  "--chip",         "fe1600",
        "--sysfs-root", tree.paths().sysfs,   "--dev-root",     tree.paths().dev,
        "--dma-memory", tree.root() + "/dma", "--dma-bus-base", "0x30000000",
        "--no-iommu"};
    for (auto const& d : c.drop) args.erase(std::find(args.begin(), args.end(), d));
    ChildSetup setup;
    setup.args = args;
    AgentChild agent(setup);
    Agent::Test::AgentRun const r = agent.wait();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(r.out.empty());
    EXPECT_EQ(Agent::Test::slurp(tree.resource()), before);
  }
}

}  // namespace
