// The agent in device mode, run as a person runs it, over a fake sysfs tree whose BAR resource
// file cmicdma-chipsim serves from its own process (the bus-order page past the registers, as it
// keeps it), with DMA memory in a file both map: bytes move and verify on each kind; the device's
// removal mid-run ends every request with a final status and the process says why; a chip that
// stops answering is marked absent; a refusal names what is missing and leaves every file as it
// was.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <thread>

#include "AgentRun.h"
#include "FakeSysfs.h"
#include "kinds/ChipKinds.h"
#include "sim/BusOrder.h"

namespace {

using Agent::Test::AgentChild;
using Agent::Test::ChildSetup;
using Device::Test::FakeSysfs;

constexpr Zel::U32 kBusBase = 0x30000000;
constexpr Zel::U32 kDmaBytes = 1u << 20;

// The fake device with its chip: cmicdma-chipsim serves resource0 (a BAR that holds the
// registers and the bus-order page), DMA memory is the file `dma`.
struct ServedDevice {
  explicit ServedDevice(Hardware::Kinds::ChipKind const& k, std::vector<std::string> extra = {})
      : kind(k), tree(Hardware::Sim::BusOrder::windowFileBytes(k.windowBytes)) {
    std::ofstream(tree.root() + "/dma", std::ios::binary) << std::string(kDmaBytes, '\0');
    std::vector<std::string> args = {CMICDMA_CHIPSIM,
                                     "--chip",
                                     k.name,
                                     "--window",
                                     tree.resource(),
                                     "--dma-memory",
                                     tree.root() + "/dma",
                                     "--dma-bus-base",
                                     std::to_string(kBusBase),
                                     "--json"};
    for (auto& e : extra) args.push_back(e);
    std::string const out = tree.root() + "/chipsim.out", err = tree.root() + "/chipsim.err";
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid = ::fork();
    if (pid == 0) {
      int const o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int const e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (o < 0 || e < 0) ::_exit(126);
      ::dup2(o, 1);
      ::dup2(e, 2);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    // Ready once it says so: a host waits for that line before its first access.
    for (int i = 0; i < 1000 && Agent::Test::slurp(err).find("serving") == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    serving = Agent::Test::slurp(err).find("serving") != std::string::npos;
  }
  ~ServedDevice() { (void)stop(); }
  // Stops the chip (SIGINT) and gives its JSON summary (empty when it was gone).
  nlohmann::json stop() {
    if (pid <= 0) return {};
    ::kill(pid, SIGINT);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
    std::string const text = Agent::Test::slurp(tree.root() + "/chipsim.out");
    return text.empty() ? nlohmann::json() : nlohmann::json::parse(text, nullptr, false);
  }
  // True once the host has programmed a held register, that is, the agent is at work.
  bool programmed() const {
    std::string const w = Agent::Test::slurp(tree.resource());
    for (Zel::U32 a : kind.heldRegisters)
      if (a + 4 <= w.size() && (w[a] | w[a + 1] | w[a + 2] | w[a + 3]) != 0) return true;
    return false;
  }
  std::vector<std::string> args() const {
    return {"--device",       FakeSysfs::kAddress,      "--chip",       kind.name,
            "--sysfs-root",   tree.paths().sysfs,       "--dma-memory", tree.root() + "/dma",
            "--dma-bus-base", std::to_string(kBusBase), "--no-iommu",   "--no-progress",
            "--json"};
  }
  Hardware::Kinds::ChipKind const& kind;
  FakeSysfs tree;
  pid_t pid = -1;
  bool serving = false;
};

std::uint64_t resultCount(nlohmann::json const& chip, char const* result) {
  return chip["results"].contains(result) ? chip["results"][result].get<std::uint64_t>() : 0;
}

class AgentDevice : public ::testing::TestWithParam<Hardware::Kinds::ChipKind const*> {};

TEST_P(AgentDevice, MovesAndVerifiesBytesThroughTheBarWithNoModelInTheProcess) {
  ServedDevice device(*GetParam());
  ASSERT_TRUE(device.serving);
  ChildSetup setup;
  setup.args = device.args();
  for (char const* a : {"--requests", "400"}) setup.args.push_back(a);
  AgentChild agent(setup);
  Agent::Test::AgentRun const r = agent.wait();
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  nlohmann::json const j = nlohmann::json::parse(r.out);
  nlohmann::json const& chip = j["chips"][0];
  EXPECT_EQ(resultCount(chip, "dmaSucceeded"), 400u) << r.out;
  EXPECT_GT(chip["bytes_verified"].get<std::uint64_t>(), 0u);
  EXPECT_EQ(chip["mismatches"].get<std::uint64_t>(), 0u);
  nlohmann::json const served = device.stop();
  EXPECT_EQ(served["transfers"]["succeeded"], 400) << served.dump();
  std::string const notes = j["notes"].dump();
  EXPECT_NE(notes.find("raw path, mapped through " + device.tree.resource()), std::string::npos)
      << notes;
  EXPECT_NE(notes.find("window 0x30000000 to "), std::string::npos) << notes;
  EXPECT_NE(notes.find("bus order: the chip keeps the bus-order page"), std::string::npos) << notes;
}

TEST_P(AgentDevice, ARemovedDeviceEndsEveryRequestAndTheProcessSaysWhy) {
  ServedDevice device(*GetParam());
  ASSERT_TRUE(device.serving);
  ChildSetup setup;
  setup.args = device.args();
  for (char const* a : {"--requests", "100000"}) setup.args.push_back(a);
  AgentChild agent(setup);
  // Mid-run: once the agent is at work, the device's folder goes, as an unplug takes it (the
  // mapping stays; nothing raises SIGBUS).
  for (int i = 0; i < 3000 && !device.programmed(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(device.programmed());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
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
  ServedDevice device(*GetParam(), {"--stall-rate", "1"});
  ASSERT_TRUE(device.serving);
  ChildSetup setup;
  setup.args = device.args();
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

// Faults the chip's process injects, said to the agent: they end their requests dmaFailed and
// dmaTimedOut, explained, and stalls in a row do not make the chip count as gone. Each stalled
// transfer is aborted and the next start follows at once, which a chip that only looks now and
// then must not lose (on the FE1600 it often has the stalled one's configuration value).
TEST_P(AgentDevice, FaultsTheChipInjectsAreExplainedWhenExpected) {
  ServedDevice device(*GetParam(), {"--fail-rate", "0.2", "--stall-rate", "0.05", "--seed", "3"});
  ASSERT_TRUE(device.serving);
  ChildSetup setup;
  setup.args = device.args();
  for (char const* a : {"--requests", "300", "--expect-failures", "--expect-stalls"})
    setup.args.push_back(a);
  AgentChild agent(setup);
  Agent::Test::AgentRun const r = agent.wait();
  EXPECT_EQ(r.status, 0) << r.err << r.out;
  nlohmann::json const j = nlohmann::json::parse(r.out);
  nlohmann::json const& chip = j["chips"][0];
  EXPECT_GT(resultCount(chip, "dmaFailed"), 0u) << r.out;
  EXPECT_GT(resultCount(chip, "dmaTimedOut"), 0u) << r.out;
  EXPECT_EQ(resultCount(chip, "dmaSucceeded") + resultCount(chip, "dmaFailed") +
                resultCount(chip, "dmaTimedOut"),
            300u);
  EXPECT_EQ(chip["mismatches"], 0);
  nlohmann::json const served = device.stop();
  EXPECT_EQ(served["transfers"]["failed"], resultCount(chip, "dmaFailed")) << served.dump();
  EXPECT_EQ(served["transfers"]["stalled"], resultCount(chip, "dmaTimedOut")) << served.dump();
}

// The chip's process killed mid-run: its window keeps the last transfer's end, which must never
// read as the next one's success. The next read gets no answer, reads as a gone device, and the
// rest ends dmaHwNotPresent; no byte is wrong.
TEST_P(AgentDevice, AKilledChipIsGoneAndNoStaleEndReadsAsSuccess) {
  ServedDevice device(*GetParam());
  ASSERT_TRUE(device.serving);
  ChildSetup setup;
  setup.args = device.args();
  for (char const* a : {"--requests", "100000"}) setup.args.push_back(a);
  AgentChild agent(setup);
  for (int i = 0; i < 3000 && !device.programmed(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(device.programmed());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ::kill(device.pid, SIGKILL);
  ::waitpid(device.pid, nullptr, 0);
  device.pid = -1;
  Agent::Test::AgentRun const r = agent.wait();
  EXPECT_EQ(r.status, 1) << r.err;
  nlohmann::json const j = nlohmann::json::parse(r.out);
  nlohmann::json const& chip = j["chips"][0];
  EXPECT_EQ(j["requests"], 100000);
  EXPECT_EQ(chip["mismatches"], 0) << j["problems"].dump();
  EXPECT_GT(resultCount(chip, "dmaHwNotPresent"), 0u);
  EXPECT_NE(j["problems"].dump().find("the chip stopped answering"), std::string::npos)
      << j["problems"].dump();
}

INSTANTIATE_TEST_SUITE_P(Kinds, AgentDevice, ::testing::ValuesIn([] {
                           std::vector<Hardware::Kinds::ChipKind const*> all;
                           for (auto const& k : Hardware::Kinds::chipKinds()) all.push_back(&k);
                           return all;
                         }()),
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

// probe over the fake tree: every requirement of the device listed with its verdict, the
// missing ones with their fix; ready (exit 0) exactly when all that the agent needs is met.
TEST(AgentDeviceProbe, ListsEachRequirementMetOrNotWithTheFix) {
  FakeSysfs tree(0x40000);
  tree.write("enable", "0\n");
  ChildSetup setup;
  setup.args = {"probe",      FakeSysfs::kAddress, "--chip",
                "fe3200",     "--sysfs-root",      tree.paths().sysfs,
                "--dev-root", tree.paths().dev,    "--json"};
  std::string const before = Agent::Test::slurp(tree.folder() + "/enable");
  AgentChild probe(setup);
  Agent::Test::AgentRun const r = probe.wait();
  EXPECT_EQ(r.status, 1) << r.err;
  nlohmann::json const j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["device"], FakeSysfs::kAddress);
  EXPECT_FALSE(j["ready"].get<bool>());
  std::map<std::string, nlohmann::json> byName;
  for (auto const& req : j["requirements"]) byName[req["name"]] = req;
  for (char const* name : {"device", "BAR 0", "resource file", "rights", "driver"})
    EXPECT_TRUE(byName[name]["met"].get<bool>()) << name << ": " << r.out;
  EXPECT_FALSE(byName["enabled"]["met"].get<bool>());
  EXPECT_NE(byName["enabled"]["fix"].get<std::string>().find("echo 1 > "), std::string::npos);
  for (char const* name : {"huge pages", "memlock limit", "pagemap frames", "IOMMU group"})
    EXPECT_TRUE(byName.count(name) == 1) << name << " is not listed: " << r.out;
  EXPECT_EQ(Agent::Test::slurp(tree.folder() + "/enable"), before) << "probe only looks";

  // The text form says the same, one requirement a line, the fix under what is missing.
  setup.args.pop_back();
  AgentChild text(setup);
  Agent::Test::AgentRun const t = text.wait();
  EXPECT_EQ(t.status, 1);
  EXPECT_NE(t.out.find("enabled           MISSING  the device is not enabled"), std::string::npos)
      << t.out;
  EXPECT_NE(t.out.find("fix: echo 1 > " + tree.folder() + "/enable"), std::string::npos) << t.out;
  EXPECT_NE(t.out.find("not ready"), std::string::npos);

  // A bad address is bad input.
  setup.args = {"probe", "not-an-address"};
  AgentChild bad(setup);
  Agent::Test::AgentRun const b = bad.wait();
  EXPECT_EQ(b.status, 2);
  EXPECT_NE(b.err.find("is not a PCI address"), std::string::npos) << b.err;
}

}  // namespace
