// The device path's checks over a fake sysfs tree: each requirement, when it is missing, is the
// first unmet one, says what was found and how to fix it; a complete device meets them all; and
// looking never changes a file of the tree.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "FakeSysfs.h"
#include "platform/PciDevice.h"

namespace {

using Device::Test::FakeSysfs;
using Hardware::Pci::AccessPath;
using Hardware::Pci::Requirement;

// In decimal this is 147456, the size the row "BAR smaller than the map" expects to read in the
// refusal. FakeSysfs gives BAR 0 0x40000 bytes by default, so the other rows pass the size check
// unless they change the BAR.
constexpr unsigned long long kWindow = 0x24000;  // the Arad register map

// The first unmet requirement, or one named "" when all are met.
Requirement firstUnmet(std::vector<Requirement> const& all) {
  // The list's order counts: a later requirement that also fails is hidden behind the first, so a
  // row's tree must satisfy what is checked before the one it breaks.
  for (Requirement const& r : all)
    if (!r.met) return r;
  // The empty name lets the caller compare a complete device against "" without a separate case.
  return {};
}

// One row of the table: `change` spoils or completes a fresh tree, the next three fields are the
// arguments of the check, and the last two are what must come out. Rows are filled by position, so
// they spell out address and BAR to reach the expectations behind them.
struct CheckCase {
  char const* name;
  std::function<void(FakeSysfs&)> change;
  AccessPath path;
  std::string address = FakeSysfs::kAddress;
  unsigned bar = 0;
  char const* unmet;  // the requirement that fails, "" when none does
  char const* found;  // a part of its line: what it found and the fix
};

// Each row starts from FakeSysfs's default device and differs from it in what its lambda or its
// arguments change. For "unassigned BAR", barIs(1, ...) rewrites the resource table with a line of
// zeros for BAR 0, which is the BAR then asked for. In "device above 31" the device number 20 is
// hexadecimal, so it is 32. The rows with "" as the unmet name must pass whole: they show that a
// short address and a bound uio_pci_generic are accepted.
std::vector<CheckCase> const kCases = {
    {"complete", [](FakeSysfs&) {}, AccessPath::raw, FakeSysfs::kAddress, 0, "", ""},
    {"short address", [](FakeSysfs&) {}, AccessPath::raw, "03:00.0", 0, "", ""},
    {"not an address", [](FakeSysfs&) {}, AccessPath::raw, "../../../etc", 0, "address",
     "is not a PCI address (fix: give it as DOMAIN:BUS:DEVICE.FUNCTION"},
    {"device above 31", [](FakeSysfs&) {}, AccessPath::raw, "0000:03:20.0", 0, "address",
     "not a PCI address"},
    {"no device", [](FakeSysfs& f) { f.removeDevice(); }, AccessPath::raw, FakeSysfs::kAddress, 0,
     "device", "no PCI device 0000:03:00.0"},
    {"no such BAR", [](FakeSysfs&) {}, AccessPath::raw, FakeSysfs::kAddress, 2, "BAR 2",
     "lists no BAR 2"},
    {"unassigned BAR", [](FakeSysfs& f) { f.barIs(1, 0x40000, 0x40200); }, AccessPath::raw,
     FakeSysfs::kAddress, 0, "BAR 0", "BAR 0 is not assigned"},
    {"I/O BAR", [](FakeSysfs& f) { f.barIs(0, 0x40000, 0x40101); }, AccessPath::raw,
     FakeSysfs::kAddress, 0, "BAR 0", "is an I/O port BAR"},
    {"BAR smaller than the map", [](FakeSysfs& f) { f.barIs(0, 0x1000, 0x40200); }, AccessPath::raw,
     FakeSysfs::kAddress, 0, "BAR 0",
     "BAR 0 is 4096 bytes, the chip's register map needs 147456 (fix: check --chip and --bar"},
    {"no resource file", [](FakeSysfs& f) { f.remove("resource0"); }, AccessPath::raw,
     FakeSysfs::kAddress, 0, "resource file", "resource0: No such file or directory"},
    {"locked down",
     [](FakeSysfs& f) {
       // The brackets mark the mode in force. The default tree brackets none; here they move to
       // integrity, the word the refusal must quote.
       f.writeAt("/sys/kernel/security/lockdown", "none [integrity] confidentiality\n");
     },
     AccessPath::raw, FakeSysfs::kAddress, 0, "lockdown",
     "locked down (integrity): it refuses to map PCI BARs"},
    {"kernel driver", [](FakeSysfs& f) { f.driverIs("ixgbe"); }, AccessPath::raw,
     FakeSysfs::kAddress, 0, "driver",
     "the kernel driver ixgbe owns the device (fix: unbind it: echo 0000:03:00.0 > "},
    {"user-space driver", [](FakeSysfs& f) { f.driverIs("uio_pci_generic"); }, AccessPath::raw,
     FakeSysfs::kAddress, 0, "", ""},
    {"not enabled", [](FakeSysfs& f) { f.write("enable", "0\n"); }, AccessPath::raw,
     FakeSysfs::kAddress, 0, "enabled", "/enable is 0) (fix: echo 1 > "},
    {"no memory space", [](FakeSysfs& f) { f.configCommandIs(0x0004); }, AccessPath::raw,
     FakeSysfs::kAddress, 0, "memory space", "COMMAND=0x2:0x2"},
    {"no bus master", [](FakeSysfs& f) { f.configCommandIs(0x0002); }, AccessPath::raw,
     FakeSysfs::kAddress, 0, "bus master",
     "bus mastering is off (command 0x2): the chip cannot reach memory by DMA (fix: setpci -s "
     "0000:03:00.0 COMMAND=0x4:0x4)"},
    {"config unreadable", [](FakeSysfs& f) { f.write("config", "ab"); }, AccessPath::raw,
     FakeSysfs::kAddress, 0, "bus master", "cannot read the command register"},
    {"vfio: no IOMMU group", [](FakeSysfs& f) { f.vfioIs("12"); }, AccessPath::vfio,
     FakeSysfs::kAddress, 0, "IOMMU group", "no IOMMU group (fix: turn the IOMMU on"},
    {"vfio: no /dev/vfio", [](FakeSysfs& f) { f.iommuGroupIs("12"); }, AccessPath::vfio,
     FakeSysfs::kAddress, 0, "VFIO", "vfio/vfio does not exist (fix: modprobe vfio-pci)"},
    {"vfio: not bound to vfio-pci",
     [](FakeSysfs& f) {
       // The group link and the VFIO nodes are made first so that their requirements are met and
       // the wrong driver is the first one left unmet.
       f.iommuGroupIs("12");
       f.vfioIs("12");
       f.driverIs("ixgbe");
     },
     AccessPath::vfio, FakeSysfs::kAddress, 0, "driver",
     "bound to ixgbe, not vfio-pci (fix: echo 0000:03:00.0 > "},
    {"vfio: no group file",
     [](FakeSysfs& f) {
       f.iommuGroupIs("12");
       // An empty group makes /dev/vfio/vfio alone, so VFIO itself is found and the missing node
       // 12 is what fails.
       f.vfioIs("");
       f.driverIs("vfio-pci");
     },
     AccessPath::vfio, FakeSysfs::kAddress, 0, "VFIO group", "vfio/12 does not exist"},
    {"vfio: complete",
     [](FakeSysfs& f) {
       // The link's group and the node under /dev/vfio must carry the same number, here 12, for
       // the group file to be found.
       f.iommuGroupIs("12");
       f.vfioIs("12");
       f.driverIs("vfio-pci");
     },
     AccessPath::vfio, FakeSysfs::kAddress, 0, "", ""},
};

// Runs the table through deviceRequirements and checks the result in two ways: by the first unmet
// entry, and by whether requireAll throws on the same list.
TEST(DeviceChecks, EachMissingRequirementIsTheRefusalWithItsFix) {
  for (CheckCase const& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new tree for each row keeps one row's damage out of the next; the destructor removes it at
    // the end of the pass.
    FakeSysfs tree;
    c.change(tree);
    auto const all =
        Hardware::Pci::deviceRequirements(tree.paths(), c.address, c.bar, kWindow, c.path);
    Requirement const r = firstUnmet(all);
    EXPECT_EQ(r.name, c.unmet);
    // For a row that expects success, `found` is "" and the search matches at once, so this line
    // tests the refusals alone.
    EXPECT_NE(r.line().find(c.found), std::string::npos) << r.line();
    if (*c.unmet != '\0') {
      EXPECT_FALSE(r.fix.empty());
      EXPECT_THROW(Hardware::Pci::requireAll(all), Hardware::Pci::DeviceRefusal);
    } else {
      EXPECT_NO_THROW(Hardware::Pci::requireAll(all));
      // The length is fixed for a complete device, 8 entries on the raw path and 5 on the VFIO
      // path, so a requirement dropped from or added to either list shows up here.
      EXPECT_EQ(all.size(), c.path == AccessPath::raw ? 8u : 5u);
    }
  }
}

// Compares the size and modification time of resource0 around one run of the checks on the raw
// path. The tree is set up before the first stat, so its own writes don't count.
TEST(DeviceChecks, LookingChangesNoFileOfTheDevice) {
  FakeSysfs tree;
  std::string const enable = "1\n";
  tree.write("enable", enable);
  struct stat before {};
  ASSERT_EQ(::stat(tree.resource().c_str(), &before), 0);
  (void)Hardware::Pci::deviceRequirements(tree.paths(), FakeSysfs::kAddress, 0, kWindow,
                                          AccessPath::raw);
  struct stat after {};
  ASSERT_EQ(::stat(tree.resource().c_str(), &after), 0);
  // Opening the file with truncation would bring its 0x40000 bytes down to 0.
  EXPECT_EQ(before.st_size, after.st_size);
  // The test runs quickly, so a write could fall in the same second as the file's creation; the
  // nanoseconds would still tell them apart.
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
}

// Without the rights to the resource file, the refusal says so. Run as an unprivileged user:
// root's rights reach every file.
TEST(DeviceChecks, NoRightsToTheResourceFileIsRefused) {
  // mkdtemp makes the root folder with mode 0700. It is opened to 0755 below so that the child,
  // under another user id, can still reach resource0, which barIs creates with mode 0600.
  FakeSysfs tree;
  ::chmod(tree.root().c_str(), 0755);
  // Carries the child's result back: a failed expectation in a forked child would not be counted
  // by the parent's test run.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The rights are given up in a child because setuid from root can't be undone, and the parent
  // still needs its own to remove the tree.
  pid_t const pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // The group goes first: after setuid the process may no longer change it. Exit code 3 tells
    // the parent that the change failed. The child leaves by _exit, so it never runs the tree's
    // destructor and deletes the files under the parent.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    Requirement const r = firstUnmet(Hardware::Pci::deviceRequirements(
        tree.paths(), FakeSysfs::kAddress, 0, kWindow, AccessPath::raw));
    // The name comes first, up to the '|', so the parent can split it from the line again.
    std::string const text = r.name + "|" + r.line();
    (void)!::write(fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buf[512];
  // read returns 0 only when no write end is open, which is why the parent closes its own copy
  // first. Reading before waitpid also keeps the child from blocking on a full pipe.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, n);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 3) GTEST_SKIP() << "cannot become another user";
  // If the child sent nothing, the text is empty and this fails rather than passing by accident.
  EXPECT_EQ(text.substr(0, text.find('|')), "rights") << text;
  EXPECT_NE(text.find("no read and write rights to " + tree.resource()), std::string::npos) << text;
  EXPECT_NE(text.find("fix: run as root"), std::string::npos) << text;
}

// Adds the two conditions one at a time to the same tree. The group link alone still gives raw;
// the VFIO nodes tip it to vfio, although no driver is bound at that point.
TEST(DeviceChecks, TheVfioPathIsTakenWhereAnIommuGroupAndVfioExist) {
  FakeSysfs tree;
  EXPECT_EQ(Hardware::Pci::accessPathOf(tree.paths(), FakeSysfs::kAddress), AccessPath::raw);
  tree.iommuGroupIs("7");
  EXPECT_EQ(Hardware::Pci::accessPathOf(tree.paths(), FakeSysfs::kAddress), AccessPath::raw);
  tree.vfioIs("7");
  EXPECT_EQ(Hardware::Pci::accessPathOf(tree.paths(), FakeSysfs::kAddress), AccessPath::vfio);
  EXPECT_EQ(Hardware::Pci::iommuGroup(tree.paths(), FakeSysfs::kAddress), "7");
}

// A good address comes back with its domain filled in, its parts padded and its letters in lower
// case: "3:0.1" becomes "0000:03:00.1". A bad one gives the empty string, as for function 8, which
// is past the highest function 7, or a bus of three digits.
TEST(DeviceChecks, AddressesAreCanonicalOrRefused) {
  struct Case {
    char const* text;
    char const* want;
  } const cases[] = {{"0000:03:00.0", "0000:03:00.0"},
                     {"3:0.1", "0000:03:00.1"},
                     {"0001:A0:1F.7", "0001:a0:1f.7"},
                     {"00:00.8", ""},
                     {"0000:03:00.0/../x", ""},
                     {"", ""},
                     {"00000:03:00.0", ""},
                     {"0000:003:00.0", ""},
                     {"0000:03:00", ""},
                     {"g0:00.0", ""}};
  for (Case const& c : cases) EXPECT_EQ(Hardware::Pci::canonicalAddress(c.text), c.want) << c.text;
}

}  // namespace
