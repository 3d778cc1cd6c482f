/*
 * Parses the probe's arguments, gathers requirements from the platform layer into one list, and
 * prints that list with a verdict as text or JSON. The address decides the path: a device with an
 * IOMMU group is judged for VFIO, anything else for the raw path, and this choice settles which
 * requirements count. A requirement can be listed without being needed, so a report may hold a
 * MISSING line and still say ready.
 */
#include "agent/Probe.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <sstream>

#include "agent/Output.h"
#include "agent/Run.h"
#include "kinds/ChipKinds.h"
#include "platform/PciDevice.h"
#include "platform/PinnedDmaMemory.h"

namespace Agent {

namespace {

using Hardware::Pci::Requirement;

constexpr char const* kUsage =
    "cmicdma-agent probe [PCI_ADDRESS] [OPTIONS]: checks what the device mode needs, each\n"
    "requirement met or not, with the fix; touches nothing.\n"
    "  PCI_ADDRESS          the chip's address (DOMAIN:BUS:DEVICE.FUNCTION); without it, the\n"
    "                       machine alone (IOMMU, huge pages, memlock, pagemap)\n"
    "  --chip KIND          arad, fe1600 or fe3200: the register map the BAR must hold\n"
    "                       (default: the largest)\n"
    "  --bar N              the BAR of the chip's registers (default 0)\n"
    "  --json               one JSON object on stdout\n"
    "  --sysfs-root, --proc-root, --dev-root DIR   where sysfs, procfs and /dev are\n"
    "Exit status: 0 ready, 1 something the agent needs is missing, 2 bad input.\n";

// Returns the status, so that a parsing branch reports and leaves in one statement.
int bad(std::string const& text) {
  (void)writeAll(2, "cmicdma-agent probe: " + text + " (see cmicdma-agent probe --help)\n");
  return kExitBadInput;
}

}  // namespace

int runProbe(int argc, char const* const* argv) {
  Hardware::Pci::SystemPaths paths;
  std::string address, kindName;
  unsigned bar = 0;
  bool json = false;
  // Arguments are taken in order and the first bad one ends the run, so a --help behind it is not
  // reached. A repeated option keeps its last value.
  for (int i = 2; i < argc; ++i) {
    std::string const a = argv[i];
    // Takes the next argument and moves i past it, so that the loop does not read the value as an
    // option. An empty value counts as missing; one that begins with a dash is accepted.
    auto value = [&](std::string& out) {
      if (i + 1 >= argc || std::string(argv[i + 1]).empty()) return false;
      out = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--help" || a == "-h") return writeStdout(kUsage, "the help text");
    if (a == "--json") {
      json = true;
    } else if (a == "--chip" || a == "--bar" || a == "--sysfs-root" || a == "--proc-root" ||
               a == "--dev-root") {
      if (!value(v)) return bad(a + ": a value is missing");
      if (a == "--chip") {
        if (Hardware::Kinds::chipKind(v) == nullptr)
          return bad("--chip: unknown chip '" + v + "' (arad, fe1600 or fe3200)");
        kindName = v;
      } else if (a == "--bar") {
        // A PCI function has at most six BARs, so one digit is enough: "05" is refused as well as
        // "6".
        if (v.size() != 1 || v[0] < '0' || v[0] > '5')
          return bad("--bar: '" + v + "' is not a whole number from 0 to 5");
        bar = static_cast<unsigned>(v[0] - '0');
      } else {
        (a == "--sysfs-root" ? paths.sysfs : a == "--proc-root" ? paths.proc : paths.dev) = v;
      }
    } else if (a.rfind('-', 0) != 0 && address.empty()) {
      // The canonical form is kept, not the text as typed. Once it is set, a second address fails
      // the test above and ends in the error below.
      address = Hardware::Pci::canonicalAddress(a);
      if (address.empty())
        return bad("'" + a +
                   "' is not a PCI address (DOMAIN:BUS:DEVICE.FUNCTION, e.g. "
                   "0000:03:00.0)");
    } else {
      return bad("'" + a + "' is not an option of probe");
    }
  }
  // With --chip only the named kind passes the test; without it each kind does, and the largest
  // window remains.
  Zel::U64 windowBytes = 0;
  for (auto const& k : Hardware::Kinds::chipKinds())
    if (kindName.empty() || kindName == k.name)
      windowBytes = std::max<Zel::U64>(windowBytes, k.windowBytes);

  std::vector<Requirement> all;
  bool ready = true;
  // Lists each requirement, but only a needed one that is unmet clears ready. Nothing sets ready
  // back to true, so the order of the calls shapes the listing alone.
  auto add = [&](std::vector<Requirement> const& some, bool needed) {
    for (Requirement const& r : some) {
      all.push_back(r);
      if (needed && !r.met) ready = false;
    }
  };
  // The path the agent would take: VFIO for a device behind an IOMMU, the raw path otherwise.
  Hardware::Pci::AccessPath const path =
      !address.empty() && !Hardware::Pci::iommuGroup(paths, address).empty()
          ? Hardware::Pci::AccessPath::vfio
          : Hardware::Pci::AccessPath::raw;
  // False without an address, so the machine alone is judged for the raw path.
  bool const vfio = path == Hardware::Pci::AccessPath::vfio;
  if (!address.empty())
    add(Hardware::Pci::deviceRequirements(paths, address, bar, windowBytes, path), true);
  // The default workload's memory: what a plain `--device` run locks.
  std::size_t const dmaBytes = systemSettings([] {
                                 AgentOptions o;
                                 o.kinds = {"fe1600"};
                                 return o;
                               }())
                                   .dmaBytesPerChip;
  std::vector<Requirement> dma =
      Hardware::PinnedDmaMemory::requirements(paths, static_cast<Zel::U32>(dmaBytes));
  // Huge pages are how memory becomes contiguous; the pagemap's verdict is what counts.
  // Behind an IOMMU the memory needs locking only; its frames do not matter.
  for (Requirement const& r : dma)
    add({r}, r.name == "memlock limit" || (r.name == "pagemap frames" && !vfio));
  // Passed as not needed: an unmet one is shown but leaves ready as it is.
  if (!vfio) add(Hardware::Pci::iommuRequirements(paths, address), false);
  // vfio is true only with an address, so once the empty address is dealt with, the later branches
  // can name the device.
  std::string verdict = "not ready: see what is missing above";
  if (ready && address.empty())
    verdict = "ready: DMA memory can be had for the raw path (--no-iommu)";
  else if (ready && vfio)
    verdict = "ready: cmicdma-agent --device " + address + " --bar " + std::to_string(bar) +
              " can run (VFIO path)";
  else if (ready)
    verdict = "ready: cmicdma-agent --device " + address + " --bar " + std::to_string(bar) +
              " --no-iommu can run (raw path)";

  std::string text;
  if (json) {
    nlohmann::json j;
    j["device"] = address.empty() ? nlohmann::json(nullptr) : nlohmann::json(address);
    j["bar"] = bar;
    j["ready"] = ready;
    j["verdict"] = verdict;
    j["requirements"] = nlohmann::json::array();
    for (Requirement const& r : all)
      j["requirements"].push_back(
          {{"name", r.name}, {"met", r.met}, {"found", r.found}, {"fix", r.fix}});
    text = j.dump() + "\n";
  } else {
    std::ostringstream os;
    for (Requirement const& r : all) {
      std::string name = r.name;
      // Names are padded to 16 columns and longer ones kept whole. The met and MISSING texts are
      // 11 characters each, so a fix indented by 16 + 11 starts under the found column.
      name.resize(std::max<std::size_t>(name.size(), 16), ' ');
      os << name << (r.met ? "  met      " : "  MISSING  ") << r.found << "\n";
      if (!r.met && !r.fix.empty()) os << std::string(16 + 11, ' ') << "fix: " << r.fix << "\n";
    }
    os << verdict << "\n";
    text = os.str();
  }
  int const written = writeStdout(text, json ? "the JSON report" : "the report");
  // A report that did not get out outranks the verdict: a closed pipe gives 141 even when ready is
  // true.
  if (written != 0) return written;
  return ready ? kExitOk : kExitFault;
}

}  // namespace Agent
