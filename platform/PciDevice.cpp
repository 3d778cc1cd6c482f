/*
 * Checks a PCI device by reading its files under the given sysfs and dev roots, and returns the
 * findings as a list of requirements, met or not. deviceRequirements() normalizes the address,
 * looks at the device folder and the BAR, then hands the list to the raw or the VFIO checks. Later
 * checks rely on earlier ones, so that list ends at its first failure, and requireAll() throws
 * that entry. No state is kept between calls: a result describes the moment of the reads and may
 * be out of date afterwards.
 */
#include "platform/PciDevice.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace Hardware::Pci {

namespace {

bool exists(std::string const& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Nothing means the file could not be opened; an empty file gives an empty string.
std::optional<std::string> readText(std::string const& path) {
  std::ifstream f(path);
  if (!f) return std::nullopt;
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Sysfs values end in a newline, so "1" with its newline must become plain "1" before it is
// compared. The casts matter because isspace is undefined for a negative char.
std::string trimmed(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  return s.substr(i);
}

// The last part of a symbolic link's target ("vfio-pci" for ../../bus/pci/drivers/vfio-pci).
std::string linkName(std::string const& path) {
  char buf[4096];
  ssize_t const n = ::readlink(path.c_str(), buf, sizeof buf - 1);
  // A missing link gives an empty name, which boundDriver() and iommuGroup() pass on as "none".
  if (n <= 0) return {};
  std::string const target(buf, static_cast<std::size_t>(n));
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole target is the name.
  return target.substr(target.rfind('/') + 1);
}

std::string hex(Zel::U64 v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
  return buf;
}

Requirement met(std::string name, std::string found) {
  return {std::move(name), true, std::move(found), {}};
}
Requirement unmet(std::string name, std::string found, std::string fix) {
  return {std::move(name), false, std::move(found), std::move(fix)};
}

// Drivers that hold a device for user space: the BAR is ours to map.
bool userSpaceDriver(std::string const& driver) {
  // An unbound device passes too. vfio-pci does not: a device held for VFIO is refused on the raw
  // path.
  return driver.empty() || driver == "uio_pci_generic" || driver == "pci-stub";
}

// The BAR's kind and size, after the device was found.
Requirement barRequirement(SystemPaths const& paths, std::string const& a, unsigned bar,
                           Zel::U64 windowBytes) {
  std::string const name = "BAR " + std::to_string(bar);
  std::string const list = "lspci -v -s " + a + " lists its BARs; pick one with --bar N";
  // readBar() gives nothing for a missing line but a Bar of zeros for a line of zeros, so a BAR
  // that does not exist and one that is not assigned get different messages.
  std::optional<Bar> const b = readBar(paths, a, bar);
  if (!b)
    return unmet(name,
                 "the device lists no BAR " + std::to_string(bar) + " in " +
                     deviceFolder(paths, a) + "/resource",
                 list);
  if (!b->present()) return unmet(name, "BAR " + std::to_string(bar) + " is not assigned", list);
  if (!b->memory())
    return unmet(name,
                 "BAR " + std::to_string(bar) + " is " + (b->io() ? "an I/O port BAR" : "not") +
                     " a memory BAR (flags " + hex(b->flags) + ")",
                 list);
  if (b->bytes() < windowBytes)
    return unmet(name,
                 "BAR " + std::to_string(bar) + " is " + std::to_string(b->bytes()) +
                     " bytes, the chip's register map needs " + std::to_string(windowBytes),
                 "check --chip and --bar: " + list);
  return met(name, "memory BAR of " + std::to_string(b->bytes()) + " bytes at " + hex(b->start) +
                       ", the register map needs " + std::to_string(windowBytes));
}

// Appends to `out` and returns at the first unmet entry, so the failure is the last one in the
// list. The order goes from the file to the rights to it, then to the kernel's lockdown, the
// device's owner and the device's own state.
void rawRequirements(SystemPaths const& paths, std::string const& a, unsigned bar,
                     std::vector<Requirement>& out) {
  std::string const folder = deviceFolder(paths, a);
  std::string const file = resourcePath(paths, a, bar);
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) {
    out.push_back(unmet("resource file", file + ": " + std::strerror(errno),
                        "a kernel without sysfs resource files cannot map the BAR; use VFIO"));
    return;
  }
  out.push_back(met("resource file", file + " (" + std::to_string(st.st_size) + " bytes)"));
  // AT_EACCESS tests the effective user, the one that open() is judged by; plain access() would
  // test the real one.
  if (::faccessat(AT_FDCWD, file.c_str(), R_OK | W_OK, AT_EACCESS) != 0) {
    out.push_back(unmet("rights",
                        "no read and write rights to " + file + " (" + std::strerror(errno) + ")",
                        "run as root, or give the agent's user the file (a udev rule: OWNER, "
                        "MODE=\"0600\")"));
    return;
  }
  out.push_back(met("rights", "read and write rights to " + file));
  std::string const lockdownFile = paths.sysfs + "/kernel/security/lockdown";
  // A kernel without this file adds no lockdown entry at all, neither met nor unmet.
  if (auto const lockdown = readText(lockdownFile)) {
    std::string mode = "none";
    // The file lists the modes with the active one in brackets: in "none [integrity]
    // confidentiality" the brackets stand at 5 and 15, so the 9 characters from 6 on are taken.
    // Without brackets the mode stays "none".
    auto const open = lockdown->find('['), close = lockdown->find(']');
    if (open != std::string::npos && close != std::string::npos && close > open)
      mode = lockdown->substr(open + 1, close - open - 1);
    if (mode != "none") {
      out.push_back(unmet(
          "lockdown",
          "the kernel is locked down (" + mode + "): it refuses to map PCI BARs for user space",
          "boot with lockdown=none (Secure Boot turns lockdown on), or use VFIO"));
      return;
    }
    out.push_back(met("lockdown", "the kernel is not locked down"));
  }
  std::string const driver = boundDriver(paths, a);
  if (!userSpaceDriver(driver)) {
    out.push_back(unmet(
        "driver", "the kernel driver " + driver + " owns the device",
        "unbind it: echo " + a + " > " + paths.sysfs + "/bus/pci/drivers/" + driver + "/unbind"));
    return;
  }
  out.push_back(met("driver", driver.empty() ? "no kernel driver is bound" : "bound to " + driver));
  // A file that cannot be read becomes an empty string, which the message tells apart from "0".
  // Any other value passes.
  std::string const enable = trimmed(readText(folder + "/enable").value_or(""));
  if (enable.empty() || enable == "0") {
    out.push_back(unmet("enabled",
                        enable.empty() ? "cannot read " + folder + "/enable"
                                       : "the device is not enabled (" + folder + "/enable is 0)",
                        "echo 1 > " + folder + "/enable"));
    return;
  }
  out.push_back(met("enabled", "the device is enabled"));
  // The command register: bit 1 memory space, bit 2 bus master. The first 64 bytes of the
  // config file are readable by everyone.
  std::string const config = readText(folder + "/config").value_or("");
  if (config.size() < 6) {
    out.push_back(unmet("bus master", "cannot read the command register in " + folder + "/config",
                        "run as root"));
    return;
  }
  // Low byte first: the bytes 06 04 give 0x0406, with both bits on. The unsigned char casts keep a
  // byte of 0x80 or more from being sign-extended over the high byte.
  unsigned const command = static_cast<unsigned char>(config[4]) |
                           (static_cast<unsigned>(static_cast<unsigned char>(config[5])) << 8);
  if ((command & 0x2) == 0) {
    out.push_back(unmet("memory space",
                        "the device does not decode its memory BARs (command " + hex(command) + ")",
                        "setpci -s " + a + " COMMAND=0x2:0x2"));
    return;
  }
  // Command 0x0402 passes the check above and fails here: the registers would answer, but the
  // device could not start a transfer.
  if ((command & 0x4) == 0) {
    out.push_back(unmet(
        "bus master",
        "bus mastering is off (command " + hex(command) + "): the chip cannot reach memory by DMA",
        "setpci -s " + a + " COMMAND=0x4:0x4"));
    return;
  }
  out.push_back(met("bus master", "memory space and bus mastering are on"));
}

void vfioRequirements(SystemPaths const& paths, std::string const& a,
                      std::vector<Requirement>& out) {
  std::string const group = iommuGroup(paths, a);
  if (group.empty()) {
    out.push_back(unmet("IOMMU group", "the device has no IOMMU group",
                        "turn the IOMMU on (intel_iommu=on or amd_iommu=on on the kernel command "
                        "line), or run the raw path with --no-iommu"));
    return;
  }
  out.push_back(met("IOMMU group", "IOMMU group " + group));
  std::string const container = paths.dev + "/vfio/vfio";
  if (!exists(container)) {
    out.push_back(unmet("VFIO", container + " does not exist", "modprobe vfio-pci"));
    return;
  }
  std::string const groupFile = paths.dev + "/vfio/" + group;
  std::string const driver = boundDriver(paths, a);
  // The driver is looked at before the group file, because the kernel creates that file only once
  // a device of the group is bound to a VFIO driver.
  if (driver != "vfio-pci") {
    std::string const folder = deviceFolder(paths, a);
    // The unbind step is put in front only when a driver is bound. The override is written before
    // the probe, since it is what makes the probe choose vfio-pci.
    out.push_back(
        unmet("driver",
              driver.empty() ? "no driver is bound; VFIO needs vfio-pci"
                             : "bound to " + driver + ", not vfio-pci",
              (driver.empty() ? std::string() : "echo " + a + " > " + folder + "/driver/unbind; ") +
                  "echo vfio-pci > " + folder + "/driver_override; echo " + a + " > " +
                  paths.sysfs + "/bus/pci/drivers_probe"));
    return;
  }
  out.push_back(met("driver", "bound to vfio-pci"));
  if (!exists(groupFile)) {
    out.push_back(unmet("VFIO group", groupFile + " does not exist", "modprobe vfio-pci"));
    return;
  }
  if (::faccessat(AT_FDCWD, groupFile.c_str(), R_OK | W_OK, AT_EACCESS) != 0) {
    out.push_back(unmet("rights", "no read and write rights to " + groupFile,
                        "run as root, or give the agent's user the group file (chown)"));
    return;
  }
  out.push_back(met("rights", "read and write rights to " + groupFile));
}

}  // namespace

std::string Requirement::line() const {
  // A met requirement has no fix, so its line is the finding alone.
  return found + (fix.empty() ? std::string() : " (fix: " + fix + ")");
}

void requireAll(std::vector<Requirement> const& requirements) {
  // List order decides which failure is reported; an empty list passes.
  for (Requirement const& r : requirements)
    if (!r.met) throw DeviceRefusal(r);
}

// Splits from the right: the last dot, the last colon, then the colon before it, so that the
// domain may be left out. "3:0.1" gives "0000:03:00.1".
std::string canonicalAddress(std::string_view text) {
  auto hexDigits = [](std::string_view s) {
    // An empty part must fail here, because stoul below throws on it. stoul would also take a
    // sign, a space or "0x", which the digit test rules out.
    if (s.empty()) return false;
    for (char c : s)
      if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
  };
  std::string t(text);
  // [domain:]bus:device.function
  auto const dot = t.rfind('.');
  if (dot == std::string::npos) return {};
  std::string const function = t.substr(dot + 1);
  std::string const head = t.substr(0, dot);
  auto const lastColon = head.rfind(':');
  if (lastColon == std::string::npos) return {};
  std::string const device = head.substr(lastColon + 1);
  std::string const front = head.substr(0, lastColon);
  auto const firstColon = front.rfind(':');
  // With a colon too many, as in "1:2:3:4.0", the domain becomes "1:2" and fails the digit test.
  std::string const domain = firstColon == std::string::npos ? "0000" : front.substr(0, firstColon);
  std::string const bus = firstColon == std::string::npos ? front : front.substr(firstColon + 1);
  // The length limits keep the numbers within the widths printed below and keep stoul from
  // overflowing.
  if (!hexDigits(domain) || domain.size() > 4 || !hexDigits(bus) || bus.size() > 2 ||
      !hexDigits(device) || device.size() > 2 || function.size() != 1 || function[0] < '0' ||
      function[0] > '7')
    return {};
  unsigned const d = std::stoul(domain, nullptr, 16), b = std::stoul(bus, nullptr, 16),
                 dev = std::stoul(device, nullptr, 16);
  // A PCI device number has five bits, but two hex digits reach ff, so 20 and above are refused
  // here.
  if (dev > 0x1f) return {};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04x:%02x:%02x.%c", d, b, dev, function[0]);
  return buf;
}

std::string deviceFolder(SystemPaths const& paths, std::string const& address) {
  return paths.sysfs + "/bus/pci/devices/" + address;
}

std::string resourcePath(SystemPaths const& paths, std::string const& address, unsigned bar) {
  return deviceFolder(paths, address) + "/resource" + std::to_string(bar);
}

std::optional<Bar> readBar(SystemPaths const& paths, std::string const& address, unsigned bar) {
  std::ifstream f(deviceFolder(paths, address) + "/resource");
  if (!f) return std::nullopt;
  std::string line;
  for (unsigned i = 0; std::getline(f, line); ++i) {
    // The line's position is the BAR number: BAR 2 is the third line.
    if (i != bar) continue;
    Bar b;
    // %llx needs unsigned long long, whatever type Zel::U64 is, and accepts the file's 0x prefix.
    unsigned long long s = 0, e = 0, fl = 0;
    if (std::sscanf(line.c_str(), "%llx %llx %llx", &s, &e, &fl) != 3) return std::nullopt;
    b.start = s;
    b.end = e;
    b.flags = fl;
    return b;
  }
  return std::nullopt;
}

std::string boundDriver(SystemPaths const& paths, std::string const& address) {
  return linkName(deviceFolder(paths, address) + "/driver");
}

std::string iommuGroup(SystemPaths const& paths, std::string const& address) {
  return linkName(deviceFolder(paths, address) + "/iommu_group");
}

char const* accessPathName(AccessPath path) {
  return path == AccessPath::vfio ? "vfio" : "raw";
}

AccessPath accessPathOf(SystemPaths const& paths, std::string const& address) {
  // The bound driver plays no part in the choice: a device in an IOMMU group that is still on its
  // kernel driver gets vfio, and deviceRequirements() then asks for the rebind.
  return !iommuGroup(paths, address).empty() && exists(paths.dev + "/vfio/vfio") ? AccessPath::vfio
                                                                                 : AccessPath::raw;
}

std::vector<Requirement> deviceRequirements(SystemPaths const& paths,
                                            std::string const& addressText, unsigned bar,
                                            Zel::U64 windowBytes, AccessPath path) {
  std::vector<Requirement> out;
  // From here on `a` goes into the paths, not the text as given.
  std::string const a = canonicalAddress(addressText);
  if (a.empty()) {
    out.push_back(unmet("address", "'" + addressText + "' is not a PCI address",
                        "give it as DOMAIN:BUS:DEVICE.FUNCTION, e.g. 0000:03:00.0 (lspci -D)"));
    return out;
  }
  std::string const folder = deviceFolder(paths, a);
  struct stat st {};
  // errno is saved at once, since building the strings below may change it.
  int const statError = ::stat(folder.c_str(), &st) != 0 ? errno : 0;
  if (statError != 0 || !S_ISDIR(st.st_mode)) {
    out.push_back(unmet("device",
                        "no PCI device " + a + " (" + folder + ": " +
                            (statError != 0 ? std::strerror(statError) : "not a folder") + ")",
                        "lspci -D lists the devices; after a hot-plug, echo 1 > " + paths.sysfs +
                            "/bus/pci/rescan"));
    return out;
  }
  // The card's two identity words, the first four bytes of its configuration space (readable
  // by anyone), shown in our line so that the person at the switch sees which card was found.
  std::string ids = "?";
  // With fewer than four bytes the ids stay "?". That is not a failure, as they are for display
  // alone.
  if (std::string const head = readText(folder + "/config").value_or(""); head.size() >= 4) {
    // Low byte first: 34 12 78 56 is shown as 0x1234:0x5678.
    auto const word = [&](std::size_t at) {
      return static_cast<unsigned>(static_cast<unsigned char>(head[at])) |
             static_cast<unsigned>(static_cast<unsigned char>(head[at + 1])) << 8;
    };
    char text[16];
    std::snprintf(text, sizeof text, "0x%04x:0x%04x", word(0), word(2));
    ids = text;
  }
  out.push_back(met("device", "PCI device " + a + " (" + ids + ")"));
  out.push_back(barRequirement(paths, a, bar, windowBytes));
  if (!out.back().met) return out;
  if (path == AccessPath::raw)
    rawRequirements(paths, a, bar, out);
  else
    vfioRequirements(paths, a, out);
  return out;
}

std::vector<Requirement> iommuRequirements(SystemPaths const& paths, std::string const& address) {
  std::vector<Requirement> out;
  // `address` must already be in canonicalAddress() form, since it goes into the paths as it is.
  if (!address.empty()) {
    vfioRequirements(paths, address, out);
    return out;
  }
  // Counts the group folders; the dot test skips "." and "..". A folder that cannot be opened
  // leaves 0, which reads as no IOMMU.
  std::size_t groups = 0;
  if (DIR* d = ::opendir((paths.sysfs + "/kernel/iommu_groups").c_str())) {
    while (dirent const* e = ::readdir(d))
      if (e->d_name[0] != '.') ++groups;
    ::closedir(d);
  }
  if (groups == 0)
    out.push_back(unmet("IOMMU", "no IOMMU groups: the machine runs without an IOMMU",
                        "turn the IOMMU on (intel_iommu=on or amd_iommu=on), or run the raw path "
                        "with --no-iommu"));
  else
    out.push_back(met("IOMMU", std::to_string(groups) + " IOMMU groups"));
  std::string const container = paths.dev + "/vfio/vfio";
  // Made even when no group was found, unlike the checks on a device, so that the machine's probe
  // lists both.
  out.push_back(exists(container)
                    ? met("VFIO", container + " exists")
                    : unmet("VFIO", container + " does not exist", "modprobe vfio-pci"));
  return out;
}

}  // namespace Hardware::Pci
