// Hardware::DmaMemoryRegion: the host memory that chips reach by DMA, as one mapped region
// with a bus base address.
//
// Bus address busBase() + n is byte n of the region, for host code and chip models alike: both
// reach the same bytes. Creating a region reports its window [busBase, busEnd) through
// dmamem_get_limits (Hardware::dmaMemoryWindowIs); destroying it withdraws the window unless a
// later region (or the host itself) has reported another since. The region is a shared mapping of a
// file (created or resized to the region's size), or of anonymous memory when no path is given.
// With `existing` the file is someone else's (a host's DMA memory seen from a device in another
// process, a virtual machine's RAM file): it is mapped as it is, `bytes` of it from `fileOffset`
// on, and never created, resized or written by the mapping itself.
// Size and base are settings; the window must end at or below 2^32 - 1, since its end is a 32-bit
// bus address.
#pragma once

#include <string>

#include "cmicdma/PlatformExport.h"
#include "runtime/Ptr.h"
#include "runtime/Types.h"

namespace Hardware {

class CMICDMA_PLATFORM_EXPORT DmaMemoryRegion : public Zel::PtrInterface {
 public:
  struct Settings {
    std::string path;  // empty: anonymous shared memory
    Zel::U32 busBase = 0x10000000;
    Zel::U32 bytes = 16u << 20;
    bool existing = false;
    Zel::U64 fileOffset = 0;  // with `existing`: the file's byte that is bus address busBase
  };

  // Throws Zel::RangeException naming the setting or the file when the region cannot be made:
  // a size of zero, a window past 2^32 - 1, a file that cannot be opened, sized or mapped (with
  // `existing`: one that is not a regular file or ends before fileOffset + bytes).
  static Zel::Ptr<DmaMemoryRegion> DmaMemoryRegionIs(Settings const& settings);
  ~DmaMemoryRegion() override;

  Zel::U32 busBase() const { return busBase_; }
  Zel::U32 bytes() const { return bytes_; }
  Zel::U32 busEnd() const { return busBase_ + bytes_; }
  std::string const& path() const { return path_; }

  // True when every byte of [busAddress, busAddress + length) lies in the region.
  bool contains(Zel::U32 busAddress, Zel::U64 length) const;
  // The first of those bytes, or nullptr when the range is not wholly inside the region.
  Zel::U8* bytesAt(Zel::U32 busAddress, Zel::U64 length) const;
  // Offset of a bus address inside the region; requires contains(busAddress, 1).
  Zel::U32 offsetOf(Zel::U32 busAddress) const { return busAddress - busBase_; }

 private:
  DmaMemoryRegion(std::string path, Zel::U8* base, Zel::U32 busBase, Zel::U32 bytes, void* mapping,
                  std::size_t mappingBytes);

  std::string path_;
  Zel::U8* base_;
  void* mapping_;  // what munmap takes: base_ less the offset's part of a page
  std::size_t mappingBytes_;
  Zel::U32 busBase_;
  Zel::U32 bytes_;
};

}  // namespace Hardware
