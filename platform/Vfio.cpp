/*
 * Opens a device through VFIO in the order the kernel demands: container, group, group into
 * container, IOMMU type, then the device file. Each descriptor goes into the object as soon as it
 * is opened, so a refusal at a later step lets the destructor close what was already had. DMA
 * mappings go through the container, while config space is read and written through the device
 * file at the offset found during opening. The list of mappings ties doMapDma to the destructor,
 * which undoes them.
 */
#include "platform/Vfio.h"

#include <fcntl.h>
#include <linux/vfio.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace Hardware {

namespace {

using Pci::DeviceRefusal;

// The longest result, "0x" with 16 digits and the terminator, takes 19 of the 24 bytes.
std::string hex(Zel::U64 v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
  return buf;
}

[[noreturn]] void refuse(std::string found, std::string fix) {
  throw DeviceRefusal({"VFIO", false, std::move(found), std::move(fix)});
}

}  // namespace

Zel::Ptr<VfioDevice> VfioDevice::VfioDeviceIs(Pci::SystemPaths const& paths,
                                              std::string const& address, unsigned bar,
                                              Zel::U64 windowBytes) {
  // Held by the Ptr from the start, with its descriptors at -1, so that a throw below closes just
  // the ones already opened.
  Zel::Ptr<VfioDevice> d(new VfioDevice());
  d->address_ = address;
  d->group_ = Pci::iommuGroup(paths, address);
  std::string const containerPath = paths.dev + "/vfio/vfio";
  std::string const groupPath = paths.dev + "/vfio/" + d->group_;
  d->container_ = ::open(containerPath.c_str(), O_RDWR | O_CLOEXEC);
  if (d->container_ < 0)
    refuse("cannot open " + containerPath + ": " + std::strerror(errno), "modprobe vfio-pci");
  // A file that does not know this ioctl gives -1, which tells "not a container" from a container
  // with another API version.
  int const version = ::ioctl(d->container_, VFIO_GET_API_VERSION);
  if (version < 0)
    refuse(containerPath + " is not a VFIO container: " + std::strerror(errno),
           "modprobe vfio-pci");
  if (version != VFIO_API_VERSION)
    refuse(containerPath + " speaks VFIO API " + std::to_string(version) + ", not " +
               std::to_string(VFIO_API_VERSION),
           "a kernel whose VFIO this agent speaks");
  // Version 2 is preferred and version 1 is the fallback; -1 means neither. The choice is kept for
  // VFIO_SET_IOMMU, which the kernel accepts only once a group is in the container.
  int const type =
      ::ioctl(d->container_, VFIO_CHECK_EXTENSION, VFIO_TYPE1v2_IOMMU) > 0 ? VFIO_TYPE1v2_IOMMU
      : ::ioctl(d->container_, VFIO_CHECK_EXTENSION, VFIO_TYPE1_IOMMU) > 0 ? VFIO_TYPE1_IOMMU
                                                                           : -1;
  if (type < 0) refuse("the VFIO container offers no type 1 IOMMU", "modprobe vfio_iommu_type1");
  d->groupFd_ = ::open(groupPath.c_str(), O_RDWR | O_CLOEXEC);
  if (d->groupFd_ < 0)
    refuse("cannot open " + groupPath + ": " + std::strerror(errno),
           errno == EBUSY ? "another process holds the group: stop it"
                          : "run as root, or give the agent's user the group file");
  // argsz tells the kernel how much of the struct the caller knows; left at zero, the call fails
  // with EINVAL. The other VFIO structs here follow the same rule.
  vfio_group_status status{};
  status.argsz = sizeof status;
  if (::ioctl(d->groupFd_, VFIO_GROUP_GET_STATUS, &status) != 0 ||
      (status.flags & VFIO_GROUP_FLAGS_VIABLE) == 0)
    refuse("IOMMU group " + d->group_ +
               " is not viable: a device in it is bound to a kernel "
               "driver",
           "bind every device of " + paths.sysfs + "/kernel/iommu_groups/" + d->group_ +
               "/devices to vfio-pci");
  // The ioctl takes a pointer to the container's descriptor, not its value.
  if (::ioctl(d->groupFd_, VFIO_GROUP_SET_CONTAINER, &d->container_) != 0)
    refuse("cannot set the group's container: " + std::string(std::strerror(errno)),
           "check the kernel's log (dmesg)");
  if (::ioctl(d->container_, VFIO_SET_IOMMU, type) != 0)
    refuse("cannot set the IOMMU type: " + std::string(std::strerror(errno)),
           errno == EPERM ? "the IOMMU has no interrupt remapping (dmesg says so): turn it on, "
                            "or load vfio_iommu_type1 with allow_unsafe_interrupts=1"
                          : "check the kernel's log (dmesg)");
  // Works only after the group has a container with its IOMMU set; the result is a new descriptor,
  // owned by this object.
  d->device_ = ::ioctl(d->groupFd_, VFIO_GROUP_GET_DEVICE_FD, address.c_str());
  if (d->device_ < 0)
    refuse("cannot open device " + address + " through VFIO: " + std::strerror(errno),
           "bind it to vfio-pci");
  vfio_region_info region{};
  region.argsz = sizeof region;
  region.index = VFIO_PCI_BAR0_REGION_INDEX + bar;
  if (::ioctl(d->device_, VFIO_DEVICE_GET_REGION_INFO, &region) != 0)
    refuse("device " + address + " has no BAR " + std::to_string(bar) + " region",
           "pick the BAR with --bar N");
  if ((region.flags & VFIO_REGION_INFO_FLAG_MMAP) == 0 || region.size < windowBytes)
    refuse("BAR " + std::to_string(bar) + " through VFIO is " + std::to_string(region.size) +
               " bytes" +
               ((region.flags & VFIO_REGION_INFO_FLAG_MMAP) == 0 ? ", not mappable" : "") +
               "; the chip's register map needs " + std::to_string(windowBytes),
           "check --chip and --bar");
  // An offset into the device's file, to be given to mmap on deviceFd(), not a bus address.
  d->barOffset_ = region.offset;
  d->barBytes_ = region.size;
  vfio_region_info config{};
  config.argsz = sizeof config;
  config.index = VFIO_PCI_CONFIG_REGION_INDEX;
  if (::ioctl(d->device_, VFIO_DEVICE_GET_REGION_INFO, &config) != 0)
    refuse("device " + address + " shows no config space through VFIO", "bind it to vfio-pci");
  d->configOffset_ = config.offset;
  return d;
}

VfioDevice::~VfioDevice() {
  // Unmapping needs the container still open, so it comes before the closes. Each range is
  // released exactly as it was mapped, and a failure is ignored because a destructor has nobody to
  // tell.
  for (Mapping const& m : mappings_) {
    vfio_iommu_type1_dma_unmap unmap{};
    unmap.argsz = sizeof unmap;
    unmap.iova = m.iova;
    unmap.size = m.bytes;
    (void)::ioctl(container_, VFIO_IOMMU_UNMAP_DMA, &unmap);
  }
  for (int fd : {device_, groupFd_, container_})
    if (fd >= 0) ::close(fd);
}

// The kernel pins the pages, which count against the memlock limit, hence the ENOMEM advice.
// Address, IOVA and size must be multiples of the IOMMU's page size, or the call fails.
void VfioDevice::doMapDma(void* vaddr, Zel::U64 iova, Zel::U64 bytes) {
  vfio_iommu_type1_dma_map map{};
  map.argsz = sizeof map;
  map.flags = VFIO_DMA_MAP_FLAG_READ | VFIO_DMA_MAP_FLAG_WRITE;
  map.vaddr = reinterpret_cast<Zel::U64>(vaddr);
  map.iova = iova;
  map.size = bytes;
  if (::ioctl(container_, VFIO_IOMMU_MAP_DMA, &map) != 0)
    throw DeviceRefusal({"VFIO DMA", false,
                         "cannot map " + std::to_string(bytes) + " bytes of DMA memory at IOVA " +
                             hex(iova) + ": " + std::strerror(errno),
                         errno == ENOMEM ? "raise the memlock limit (ulimit -l unlimited)"
                                         : "check the kernel's log (dmesg)"});
  // Recorded only after the kernel accepted it, so the destructor never unmaps a range that was
  // refused.
  mappings_.push_back({iova, bytes});
}

void VfioDevice::busMasterIs(bool on) {
  Zel::U16 command = 0;
  // The 16-bit command register stands at byte 4 of PCI config space.
  off_t const at = static_cast<off_t>(configOffset_ + 4);
  if (::pread(device_, &command, sizeof command, at) != sizeof command)
    throw DeviceRefusal({"bus master", false,
                         "cannot read the command register of " + address_ + " through VFIO",
                         "check the kernel's log (dmesg)"});
  // On sets bits 1 (memory space) and 2 (bus master); off clears bit 2 alone, so the BAR still
  // answers. From 0x0400, on gives 0x0406 and off then gives 0x0402.
  command = static_cast<Zel::U16>(on ? command | 0x6 : command & ~0x4);
  if (::pwrite(device_, &command, sizeof command, at) != sizeof command)
    throw DeviceRefusal({"bus master", false,
                         "cannot write the command register of " + address_ + " through VFIO",
                         "check the kernel's log (dmesg)"});
}

}  // namespace Hardware
