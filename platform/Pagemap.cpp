/*
 * Reads the pagemap entries that cover a byte range, checks them page by page and turns the first
 * frame into one physical address. Refusals are returned as an unmet requirement with a fix, not
 * thrown. All the entries are read and the file is closed before the first one is judged. The
 * checks on a page go from its flags to its frame number and then to its place after the first
 * frame.
 */
#include "platform/Pagemap.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace Hardware {

namespace {

constexpr Zel::U64 kPresent = Zel::U64{1} << 63;
constexpr Zel::U64 kSwapped = Zel::U64{1} << 62;
// Bits 55 and up are flags, so they must be masked off before a frame is compared or multiplied.
constexpr Zel::U64 kFrameMask = (Zel::U64{1} << 55) - 1;

std::string hex(Zel::U64 v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
  return buf;
}

// The address is 0 in a refusal, so callers must look at requirement.met before using it.
PhysicalRange refused(std::string found, std::string fix) {
  return {{"pagemap frames", false, std::move(found), std::move(fix)}, 0};
}

}  // namespace

PhysicalRange physicalRangeOf(std::string const& pagemapPath, std::uintptr_t address,
                              std::size_t bytes, Zel::U64 limit) {
  if (bytes == 0) return refused("an empty range has no physical address", "ask for some bytes");
  Zel::U64 const firstPage = address / kPagemapPageBytes;
  // The last byte, not the end, picks the last page: 0x1000 bytes from 0x1800 on reach byte
  // 0x27FF, so pages 1 and 2 are read. A range that ends on a page boundary takes in no extra
  // page.
  Zel::U64 const lastPage = (Zel::U64{address} + bytes - 1) / kPagemapPageBytes;
  Zel::U64 const pages = lastPage - firstPage + 1;
  int const fd = ::open(pagemapPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return refused("cannot read " + pagemapPath + ": " + std::strerror(errno),
                   "run as root (reading frame numbers needs CAP_SYS_ADMIN)");
  std::vector<Zel::U64> entries(pages);
  std::size_t const want = pages * sizeof(Zel::U64);
  std::size_t got = 0;
  int error = 0;
  while (got < want) {
    // An entry is 8 bytes, so page 1 starts at file offset 8.
    ssize_t const n = ::pread(fd, reinterpret_cast<char*>(entries.data()) + got, want - got,
                              static_cast<off_t>(firstPage * sizeof(Zel::U64) + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Zero bytes means the file ended early: error stays 0 and the message below says so instead
      // of quoting errno.
      error = n < 0 ? errno : 0;
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (got < want)
    return refused("cannot read the pagemap entries of " + hex(address) + " in " + pagemapPath +
                       (error != 0 ? std::string(": ") + std::strerror(error) : ": short file"),
                   "run as root on a kernel with /proc/PID/pagemap");
  Zel::U64 firstFrame = 0;
  for (Zel::U64 i = 0; i < pages; ++i) {
    Zel::U64 const e = entries[i];
    Zel::U64 const page = (firstPage + i) * kPagemapPageBytes;
    if ((e & kPresent) == 0 || (e & kSwapped) != 0)
      return refused("the page at " + hex(page) + " is " +
                         ((e & kSwapped) != 0 ? "swapped out" : "not present"),
                     "lock the memory before reading its frames (mlock)");
    Zel::U64 const frame = e & kFrameMask;
    // Tested before the contiguity check: a hidden one-page range would otherwise pass as physical
    // address 0.
    if (frame == 0)
      return refused("page frame numbers read as zero in " + pagemapPath +
                         ": the kernel hides them from a process without CAP_SYS_ADMIN",
                     "run as root, or use VFIO with an IOMMU");
    if (i == 0) {
      firstFrame = frame;
    } else if (frame != firstFrame + i) {
      return refused("DMA memory of " + std::to_string(bytes) +
                         " bytes is not physically contiguous: the page at " + hex(page) +
                         " is frame " + hex(frame) + ", not " + hex(firstFrame + i),
                     "reserve huge pages (echo 64 > /proc/sys/vm/nr_hugepages) so that the "
                     "memory is one huge page, or use VFIO with an IOMMU");
    }
  }
  // Frame 0x1234 and offset 0x800 in the page give 0x1234800.
  Zel::U64 const physical = firstFrame * kPagemapPageBytes + address % kPagemapPageBytes;
  if (physical + bytes > limit)
    return refused("DMA memory at physical " + hex(physical) + " to " + hex(physical + bytes) +
                       " does not end below 4 GiB: the chip takes 32-bit bus addresses",
                   "reserve huge pages early (hugepages=N on the kernel command line) so that "
                   "they come from low memory, or use VFIO with an IOMMU");
  return {{"pagemap frames",
           true,
           "physical " + hex(physical) + " to " + hex(physical + bytes) + ", contiguous",
           {}},
          physical};
}

}  // namespace Hardware
