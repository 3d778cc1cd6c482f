// Hardware::PinnedDmaMemory: DMA memory for a chip on the bus, known by its bus address, the
// device path's counterpart of DmaMemoryRegion. Three sources:
//   physical  locked memory (one huge page run when the machine has free huge pages, locked
//             4 KiB pages otherwise) whose bus address is its physical address, read from
//             PROC/self/pagemap: the raw path, without an IOMMU;
//   iova      the same locked memory, whose bus address is an IOVA the caller maps it at
//             through VFIO (platform/Vfio.h);
//   file      an existing file that another process maps too (a chip model in its own
//             process), at a bus base the caller names: for tests. The file is never created,
//             resized or written beyond what the chip and the agent move.
// Construction checks everything first and throws Pci::DeviceRefusal (one line: what is missing
// and the fix) before it reports anything; once made, the memory's window [busBase, busEnd) is
// what dmamem_get_limits reports, until the memory goes (unless another window was reported
// since).
#pragma once

#include <string>
#include <vector>

#include "cmicdma/PlatformExport.h"
#include "platform/PciDevice.h"
#include "runtime/Ptr.h"
#include "runtime/Types.h"

namespace Hardware {

class CMICDMA_PLATFORM_EXPORT PinnedDmaMemory : public Zel::PtrInterface {
 public:
  enum class Source { physical, iova, file };
  struct Settings {
    Source source = Source::physical;
    Pci::SystemPaths paths;
    Zel::U32 bytes = 1u << 20;
    std::string file;      // Source::file
    Zel::U64 busBase = 0;  // Source::file and Source::iova: the bus address of the first byte
  };

  static Zel::Ptr<PinnedDmaMemory> PinnedDmaMemoryIs(Settings const& settings);
  ~PinnedDmaMemory() override;

  Zel::U8* base() const { return base_; }
  Zel::U32 busBase() const { return busBase_; }
  Zel::U32 bytes() const { return bytes_; }
  Zel::U32 busEnd() const { return busBase_ + bytes_; }
  bool hugePages() const { return hugePageBytes_ != 0; }
  // The whole mapping, from base(): bytes() rounded up to its pages.
  std::size_t mappedBytes() const { return mapBytes_; }
  // "one 2048 KiB huge page, locked, physical 0x... (pagemap)": how the memory was had.
  std::string const& how() const { return how_; }

  // What the physical source needs for `bytes`, for `probe`: huge pages, the memlock limit,
  // and pagemap frames that are readable, contiguous and below 4 GiB (tried on memory mapped,
  // locked and released again; no window is reported).
  static std::vector<Pci::Requirement> requirements(Pci::SystemPaths const& paths, Zel::U32 bytes);

 private:
  PinnedDmaMemory() = default;

  Zel::U8* base_ = nullptr;
  std::size_t mapBytes_ = 0;
  Zel::U32 busBase_ = 0;
  Zel::U32 bytes_ = 0;
  std::size_t hugePageBytes_ = 0;
  bool reported_ = false;  // the window dmamem_get_limits reports was ours
  std::string how_;
};

}  // namespace Hardware
