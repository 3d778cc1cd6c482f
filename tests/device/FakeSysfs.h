// A tree of plain files laid out as sysfs, procfs and /dev show a PCI device, for the device
// path's checks: a device folder with its `resource` table, a BAR's resourceN file (a plain
// file of the BAR's size, which a chip model can serve as its register window), `enable`,
// `config` (the card's identity words and its command register), and the `driver` and
// `iommu_group` links; a lockdown file; the VFIO nodes as plain files. Each test changes what
// its case needs; the tree goes at the end.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/PciDevice.h"

namespace Device::Test {

class FakeSysfs {
 public:
  static constexpr char const* kAddress = "0000:03:00.0";

  // A device at kAddress whose BAR 0 is a memory BAR of `barBytes`, enabled, bus master on, no
  // driver bound, no IOMMU.
  explicit FakeSysfs(unsigned long long barBytes = 0x40000) {
    char name[] = "/tmp/cmicdma-fake-sysfs.XXXXXX";
    if (::mkdtemp(name) != nullptr) root_ = name;
    paths_.sysfs = root_ + "/sys";
    paths_.proc = root_ + "/proc";
    paths_.dev = root_ + "/dev";
    run("mkdir -p '" + folder() + "' '" + paths_.proc + "' '" + paths_.dev + "' '" + paths_.sysfs +
        "/kernel/security' '" + paths_.sysfs + "/bus/pci/drivers'");
    barIs(0, barBytes, 0x40200);
    write("enable", "1\n");
    configCommandIs(0x0006);
    writeAt("/sys/kernel/security/lockdown", "[none] integrity confidentiality\n");
  }
  ~FakeSysfs() {
    if (!root_.empty()) run("rm -rf '" + root_ + "'");
  }
  FakeSysfs(FakeSysfs const&) = delete;
  FakeSysfs& operator=(FakeSysfs const&) = delete;

  Hardware::Pci::SystemPaths const& paths() const { return paths_; }
  std::string const& root() const { return root_; }
  std::string folder() const { return paths_.sysfs + "/bus/pci/devices/" + kAddress; }
  std::string resource(unsigned bar = 0) const {
    return folder() + "/resource" + std::to_string(bar);
  }

  // A file of the device folder.
  void write(std::string const& name, std::string const& text) const {
    std::ofstream(folder() + "/" + name, std::ios::binary) << text;
  }
  // A file anywhere in the tree, by its path below the root ("/sys/kernel/...").
  void writeAt(std::string const& path, std::string const& text) const {
    std::ofstream(root_ + path, std::ios::binary) << text;
  }
  void remove(std::string const& name) const { run("rm -rf '" + folder() + "/" + name + "'"); }
  void removeDevice() const { run("rm -rf '" + folder() + "'"); }

  // BAR `bar` in the resource table (the lines before it unassigned) and its resource file.
  void barIs(unsigned bar, unsigned long long bytes, unsigned long long flags) const {
    std::string table;
    for (unsigned i = 0; i <= bar; ++i) {
      char line[80];
      unsigned long long const start = 0xfe000000ull, end = start + bytes - 1;
      std::snprintf(line, sizeof line, "0x%016llx 0x%016llx 0x%016llx\n", i == bar ? start : 0,
                    i == bar ? end : 0, i == bar ? flags : 0);
      table += line;
    }
    write("resource", table);
    int const fd = ::open(resource(bar).c_str(), O_RDWR | O_CREAT, 0600);
    if (fd >= 0) {
      (void)::ftruncate(fd, static_cast<off_t>(bytes));
      ::close(fd);
    }
  }
  // The first bytes of `config`: the identity words of the emulated shared-memory card our guest
  // test uses as the chip's window (1af4:1110), then the command register.
  void configCommandIs(unsigned command) const {
    std::string config(64, '\0');
    config[0] = '\xf4';
    config[1] = '\x1a';
    config[2] = '\x10';
    config[3] = '\x11';
    config[4] = static_cast<char>(command & 0xff);
    config[5] = static_cast<char>(command >> 8);
    write("config", config);
  }
  void driverIs(std::string const& driver) const {
    run("mkdir -p '" + paths_.sysfs + "/bus/pci/drivers/" + driver + "'");
    remove("driver");
    run("ln -s '../../../bus/pci/drivers/" + driver + "' '" + folder() + "/driver'");
  }
  void iommuGroupIs(std::string const& group) const {
    run("mkdir -p '" + paths_.sysfs + "/kernel/iommu_groups/" + group + "'");
    remove("iommu_group");
    run("ln -s '../../../kernel/iommu_groups/" + group + "' '" + folder() + "/iommu_group'");
  }
  void vfioIs(std::string const& group) const {
    run("mkdir -p '" + paths_.dev + "/vfio' && touch '" + paths_.dev + "/vfio/vfio'");
    if (!group.empty()) run("touch '" + paths_.dev + "/vfio/" + group + "'");
  }

 private:
  static void run(std::string const& command) {
    if (std::system(command.c_str()) != 0)
      std::fprintf(stderr, "fake sysfs: %s failed\n", command.c_str());
  }

  std::string root_;
  Hardware::Pci::SystemPaths paths_;
};

}  // namespace Device::Test
