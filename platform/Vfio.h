// Hardware::VfioDevice: a chip behind an IOMMU, reached through VFIO. The container
// (DEV/vfio/vfio) with the type 1 IOMMU, the device's group (DEV/vfio/GROUP), which must be
// viable (every device in it bound to vfio-pci or to no driver), and the device itself, whose
// BAR is a region of its file that MmioHamImpl maps. DMA memory is mapped into the IOMMU at an
// IOVA the caller chooses (VFIO_IOMMU_MAP_DMA), which is then the chip's bus address for it; the
// chip reaches nothing else.
//
// Making one checks each step and throws Pci::DeviceRefusal with the one that failed and its
// fix; nothing is written to the device until busMasterIs(true). Destruction unmaps the DMA
// mappings and closes the files (the group is left to the kernel: closing it detaches it).
#pragma once

#include <string>
#include <vector>

#include "cmicdma/PlatformExport.h"
#include "platform/PciDevice.h"
#include "runtime/Ptr.h"
#include "runtime/Types.h"

namespace Hardware {

class CMICDMA_PLATFORM_EXPORT VfioDevice : public Zel::PtrInterface {
 public:
  // The device at `address` (canonical), its BAR `bar`, which must hold `windowBytes`.
  static Zel::Ptr<VfioDevice> VfioDeviceIs(Pci::SystemPaths const& paths,
                                           std::string const& address, unsigned bar,
                                           Zel::U64 windowBytes);
  ~VfioDevice() override;

  int deviceFd() const { return device_; }
  Zel::U64 barOffset() const { return barOffset_; }
  Zel::U64 barBytes() const { return barBytes_; }
  std::string const& group() const { return group_; }

  // Maps [vaddr, vaddr + bytes) of our memory at `iova` for the device to read and write.
  void doMapDma(void* vaddr, Zel::U64 iova, Zel::U64 bytes);
  // Memory space and bus mastering on in the device's command register (config space).
  void busMasterIs(bool on);

 private:
  VfioDevice() = default;

  std::string address_;
  std::string group_;
  int container_ = -1;
  int groupFd_ = -1;
  int device_ = -1;
  Zel::U64 barOffset_ = 0;
  Zel::U64 barBytes_ = 0;
  Zel::U64 configOffset_ = 0;
  struct Mapping {
    Zel::U64 iova;
    Zel::U64 bytes;
  };
  std::vector<Mapping> mappings_;
};

}  // namespace Hardware
