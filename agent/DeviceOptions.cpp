/*
 * Separates the device options from the rest of a command line and checks that they make sense
 * together. takeDeviceOptions fills a DeviceOptions and hands back the other arguments in their
 * order. checkDeviceMode then compares the result with the parsed AgentOptions, so it comes after
 * both parses and only when a device or a window was given. A refusal is an OptionError that names
 * the option. The list out.given ties the checks together: it exposes repeats and tells a value
 * that was typed from a default.
 */
#include "agent/DeviceOptions.h"

#include <algorithm>
#include <charconv>

namespace Agent {

namespace {

std::uint64_t numberOf(std::string const& option, std::string const& text, std::uint64_t hi) {
  std::uint64_t v = 0;
  // from_chars does not know the 0x prefix, so it is skipped by hand: "0x10" gives 16. "010" is
  // decimal 10, and a bare "0x" is read as decimal and refused at the x.
  bool const hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  char const* b = text.data() + (hex ? 2 : 0);
  char const* e = text.data() + text.size();
  auto const r = std::from_chars(b, e, v, hex ? 16 : 10);
  if (text.empty() || b == e || r.ec != std::errc() || r.ptr != e || v > hi)
    throw OptionError(option + ": '" + text + "' is not a number from 0 to " + std::to_string(hi));
  return v;
}

}  // namespace

// Expects a fresh out, since given is only added to: a second pass over the same options would
// report them as given twice.
std::vector<std::string> takeDeviceOptions(int argc, char const* const* argv, DeviceOptions& out) {
  std::vector<std::string> rest;
  for (int i = 0; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    bool inlineValue = false;
    // Only the first '=' splits, so "--window=a=b" keeps "a=b" as its value.
    if (auto const eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      inlineValue = true;
    }
    // A name added here also needs a branch in the chain below, or its value would be consumed and
    // dropped.
    static char const* const kValued[] = {"--device",     "--bar",          "--window",
                                          "--dma-memory", "--dma-bus-base", "--sysfs-root",
                                          "--proc-root",  "--dev-root"};
    bool const valued = std::find(std::begin(kValued), std::end(kValued), arg) != std::end(kValued);
    bool const flag = arg == "--no-iommu" || arg == "--expect-failures" || arg == "--expect-stalls";
    if (i == 0 || (!valued && !flag)) {
      // Passes on argv[i] and not arg, which may have lost its "=value" above. The program name at
      // index 0 goes through in any case.
      rest.emplace_back(argv[i]);
      continue;
    }
    // Compared after the split, so "--bar=1" and "--bar 2" count as the same option.
    if (std::find(out.given.begin(), out.given.end(), arg) != out.given.end())
      throw OptionError(arg + ": given twice");
    out.given.push_back(arg);
    if (flag) {
      if (inlineValue) throw OptionError(arg + ": takes no value");
      (arg == "--no-iommu"          ? out.noIommu
       : arg == "--expect-failures" ? out.expectFailures
                                    : out.expectStalls) = true;
      continue;
    }
    if (!inlineValue) {
      if (i + 1 >= argc) throw OptionError(arg + ": a value is missing");
      // The next argument is taken whatever it looks like, and the increment keeps the loop from
      // reading it again as an option.
      value = argv[++i];
    }
    // The checks below read an empty device, window or dmaMemory as not given, so an empty value
    // must not get that far.
    if (value.empty()) throw OptionError(arg + ": the value is empty");
    if (arg == "--device") {
      out.device = value;
    } else if (arg == "--bar") {
      // A PCI function has at most six BARs, numbered 0 to 5.
      out.bar = static_cast<unsigned>(numberOf(arg, value, 5));
    } else if (arg == "--window") {
      out.window = value;
    } else if (arg == "--dma-memory") {
      out.dmaMemory = value;
    } else if (arg == "--dma-bus-base") {
      out.dmaBusBase = numberOf(arg, value, 0xFFFFFFFFull);
      // A separate flag, because 0 is a valid bus address and cannot stand for absence.
      out.dmaBusBaseGiven = true;
    } else if (arg == "--sysfs-root") {
      out.paths.sysfs = value;
    } else if (arg == "--proc-root") {
      out.paths.proc = value;
    } else if (arg == "--dev-root") {
      out.paths.dev = value;
    }
  }
  auto given = [&](char const* o) {
    return std::find(out.given.begin(), out.given.end(), o) != out.given.end();
  };
  if (!out.given.empty() && !out.active())
    throw OptionError(out.given.front() + ": needs --device PCI_ADDRESS or --window FILE");
  if (!out.device.empty() && !out.window.empty())
    throw OptionError("--window: not with --device (a device or a window file, not both)");
  if (!out.device.empty() && Hardware::Pci::canonicalAddress(out.device).empty())
    throw OptionError("--device: '" + out.device +
                      "' is not a PCI address (DOMAIN:BUS:DEVICE.FUNCTION, e.g. 0000:03:00.0)");
  if (given("--bar") && out.device.empty()) throw OptionError("--bar: needs --device");
  // The two options go together: the test is true when exactly one was given, and the flag then
  // tells which one lacks its partner.
  if (!out.dmaMemory.empty() != out.dmaBusBaseGiven)
    throw OptionError(out.dmaBusBaseGiven ? "--dma-bus-base: needs --dma-memory FILE"
                                          : "--dma-memory: needs --dma-bus-base ADDR");
  // Testing the memory is enough, since the check above has already tied the bus base to it.
  if (!out.window.empty() && out.dmaMemory.empty())
    throw OptionError(
        "--window: needs --dma-memory FILE --dma-bus-base ADDR (the memory the "
        "window's chip reaches)");
  if (given("--no-iommu") && out.device.empty()) throw OptionError("--no-iommu: needs --device");
  return rest;
}

void checkDeviceMode(AgentOptions const& o, DeviceOptions const& d) {
  char const* const mode = d.device.empty() ? "--window" : "--device";
  if (o.shell) throw OptionError(std::string(mode) + ": the shell runs simulated chips only");
  // Asks whether the option was typed, not what its value is, so defaults do not trip the check.
  for (char const* model : {"--fail-rate", "--stall-rate", "--pull", "--chips"})
    if (o.wasGiven(model))
      throw OptionError(std::string(model) + ": not with " + mode +
                        ": the chip is not in this process (cmicdma-chipsim injects faults)");
  // Both tests are needed: a default kind does not count as a choice, and a list of several kinds
  // cannot describe one chip.
  if (!o.wasGiven("--chip") || o.kinds.size() != 1)
    throw OptionError(std::string(mode) + ": needs one --chip KIND, the kind of the chip");
}

std::string deviceUsage() {
  return "\nDevice mode (no model in the process; `cmicdma-agent probe` checks a machine):\n"
         "  --device PCI_ADDRESS        run on this chip on the PCI bus (with one --chip KIND)\n"
         "  --bar N                     the BAR of its registers (default 0)\n"
         "  --window FILE               a register window file served by another process\n"
         "  --dma-memory FILE           DMA memory from this existing file, shared with the chip\n"
         "  --dma-bus-base ADDR         with --dma-memory: the bus address of its first byte\n"
         "  --no-iommu                  allow the raw path without an IOMMU (the device then\n"
         "                              reaches all of memory)\n"
         "  --expect-failures, --expect-stalls\n"
         "                              the chip injects failures or stalls (cmicdma-chipsim\n"
         "                              --fail-rate, --stall-rate): their results are explained\n"
         "  --sysfs-root, --proc-root, --dev-root DIR\n"
         "                              where sysfs, procfs and /dev are (for tests)\n";
}

}  // namespace Agent
