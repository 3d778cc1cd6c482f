// The device mode's options: each bad command line is refused with one message naming the
// option at fault; a good one leaves the workload's options to the workload's parser.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/DeviceOptions.h"

namespace {

// Holds the results of both parsers, so a test can see which of them took an option.
struct Parsed {
  Agent::DeviceOptions device;
  Agent::AgentOptions options;
};

// Parses as main() does: the device options first, the workload's after.
Parsed parse(std::vector<std::string> args) {
  // Stands in for argv[0], the program's name, which a real command line has before its options.
  args.insert(args.begin(), "cmicdma-agent");
  std::vector<char const*> argv;
  // The pointers reach into the strings of `args`, so `args` must not change from here on.
  for (auto const& a : args) argv.push_back(a.c_str());
  Parsed p;
  std::vector<std::string> const rest =
      Agent::takeDeviceOptions(static_cast<int>(argv.size()), argv.data(), p.device);
  // Built anew from `rest`, which must stay alive until parseOptions has returned.
  std::vector<char const*> restArgv;
  for (auto const& a : rest) restArgv.push_back(a.c_str());
  p.options = Agent::parseOptions(static_cast<int>(restArgv.size()), restArgv.data());
  // Comes last because it weighs both results against each other, as with --fail-rate or a second
  // --chip beside --device. A command line without a device option skips it.
  if (p.device.active()) Agent::checkDeviceMode(p.options, p.device);
  return p;
}

// A refusal may come from any of the three steps in parse(); the test asks only for an OptionError
// whose text contains the expected part. Some rows sit just past a limit: BAR 6 where a PCI device
// has 0 to 5, and 0x100000000, one more than the highest 32-bit address. "--device" and
// "--device=" are separate rows, since a missing value and an empty one have different messages.
TEST(DeviceOptions, EachBadCommandLineIsRefusedNamingTheOption) {
  struct Case {
    std::vector<std::string> args;
    char const* message;
  } const cases[] = {
      {{"--device"}, "--device: a value is missing"},
      {{"--device", "../../x", "--chip", "arad"}, "--device: '../../x' is not a PCI address"},
      {{"--device", "03:00.0", "--chip", "arad", "--bar", "6"}, "--bar: '6' is not a number"},
      {{"--bar", "1", "--window", "w", "--dma-memory", "d", "--dma-bus-base", "0", "--chip",
        "arad"},
       "--bar: needs --device"},
      {{"--device", "03:00.0", "--window", "w"}, "--window: not with --device"},
      {{"--window", "w", "--chip", "arad"}, "--window: needs --dma-memory FILE --dma-bus-base"},
      {{"--device", "03:00.0", "--dma-memory", "d"}, "--dma-memory: needs --dma-bus-base ADDR"},
      {{"--device", "03:00.0", "--dma-bus-base", "0x100000000"}, "--dma-bus-base: '0x100000000'"},
      {{"--device", "03:00.0", "--dma-bus-base", "0x"}, "--dma-bus-base: '0x' is not a number"},
      {{"--no-iommu"}, "--no-iommu: needs --device PCI_ADDRESS or --window FILE"},
      {{"--device", "03:00.0", "--device", "03:00.1"}, "--device: given twice"},
      {{"--device=", "--chip", "arad"}, "--device: the value is empty"},
      {{"--no-iommu=1", "--device", "03:00.0"}, "--no-iommu: takes no value"},
      {{"--expect-stalls=yes", "--device", "03:00.0"}, "--expect-stalls: takes no value"},
      {{"--expect-failures"}, "--expect-failures: needs --device PCI_ADDRESS or --window FILE"},
      {{"--device", "03:00.0", "--chip", "arad", "--fail-rate", "0.1"},
       "--fail-rate: not with --device: the chip is not in this process"},
      {{"--device", "03:00.0", "--chip", "arad", "--pull", "arad-0@1"},
       "--pull: not with --device"},
      {{"--device", "03:00.0", "--chip", "arad", "--chips", "2"}, "--chips: not with --device"},
      {{"--device", "03:00.0"}, "--device: needs one --chip KIND"},
      {{"--device", "03:00.0", "--chip", "arad", "--chip", "fe1600"}, "needs one --chip KIND"},
  };
  for (auto const& c : cases) {
    // The rows have no names, so the command line itself labels a failure.
    std::string joined;
    for (auto const& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    try {
      (void)parse(c.args);
      // Reached only if parse() returns, which means the bad command line was taken.
      ADD_FAILURE() << "accepted";
    } catch (Agent::OptionError const& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

// Mixes the two groups of options in one command line and uses both forms, "--bar=2" and "--chip
// fe3200", so a parser that took a neighbour's value or left one behind would fail.
TEST(DeviceOptions, AGoodCommandLineSplitsBetweenTheDeviceAndTheWorkload) {
  Parsed const p = parse({"--device", "3:0.1", "--bar=2", "--chip", "fe3200", "--requests", "7",
                          "--no-iommu", "--sysfs-root", "/fake/sys", "--dma-memory", "d",
                          "--dma-bus-base", "0x20000000", "--json"});
  // The address is kept as typed; it is not yet in the full form 0000:03:00.1.
  EXPECT_EQ(p.device.device, "3:0.1");
  EXPECT_EQ(p.device.bar, 2u);
  EXPECT_TRUE(p.device.noIommu);
  EXPECT_FALSE(p.device.expectStalls);
  EXPECT_EQ(p.device.paths.sysfs, "/fake/sys");
  // Moving the sysfs root leaves the other roots at their defaults.
  EXPECT_EQ(p.device.paths.proc, "/proc");
  EXPECT_EQ(p.device.dmaBusBase, 0x20000000u);
  EXPECT_EQ(p.options.kinds, std::vector<std::string>{"fe3200"});
  EXPECT_EQ(p.options.requests, 7u);
  EXPECT_TRUE(p.options.json);
  // Without a device option the workload is as it always was.
  Parsed const plain = parse({"--requests", "5"});
  // This is what makes parse() skip checkDeviceMode, so a workload without --chip is accepted
  // here.
  EXPECT_FALSE(plain.device.active());
  EXPECT_EQ(plain.options.requests, 5u);
}

}  // namespace
