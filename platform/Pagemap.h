// Hardware::Pagemap: the physical addresses of the process's own memory, read from
// /proc/self/pagemap, for DMA memory on a machine without an IOMMU (the bus address of a byte is
// then its physical address).
//
// The file has one 64-bit entry per 4 KiB page of virtual memory, at offset (address / 4096) * 8:
// bit 63 present, bit 62 swapped, bits 0-54 the page frame number; a huge page shows as its 4 KiB
// parts, frame after frame. Without CAP_SYS_ADMIN the kernel reads every frame as 0, which is
// refused, as is a page that is not present or swapped, a range whose frames do not follow each
// other, and a range that does not end at or below the chip's reach (4 GiB for 32-bit bus
// addresses). The pages must be locked first: a page that moves changes its frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "cmicdma/PlatformExport.h"
#include "platform/PciDevice.h"
#include "runtime/Types.h"

namespace Hardware {

inline constexpr Zel::U64 kPagemapPageBytes = 4096;

struct CMICDMA_PLATFORM_EXPORT PhysicalRange {
  Pci::Requirement requirement;  // "pagemap frames": met, or why not and the fix
  Zel::U64 physical = 0;         // of the range's first byte, when met
};

// The physical address of [address, address + bytes) as the pagemap file at `pagemapPath` shows
// it; the range must be present, contiguous and end at or below `limit` (the default: the last
// 32-bit bus address, since the window's end is one too).
CMICDMA_PLATFORM_EXPORT PhysicalRange physicalRangeOf(std::string const& pagemapPath,
                                                      std::uintptr_t address, std::size_t bytes,
                                                      Zel::U64 limit = 0xFFFFFFFFull);

}  // namespace Hardware
