/*
 * Maps host memory as one shared region, publishes its bus window and turns bus addresses back
 * into host pointers. DmaMemoryRegionIs checks the settings, gets a mapping from an existing file,
 * anonymous memory or a file it creates, and only then builds the object, sets the process-wide
 * window and records the region as its reporter. The destructor withdraws the window before it
 * unmaps the memory.
 */
#include "platform/DmaMemoryRegion.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <sstream>

#include "platform/DmaMemory.h"
#include "runtime/Exception.h"

namespace Hardware {

namespace {
// The region whose window dmamem_get_limits reports: the last one made.
std::atomic<DmaMemoryRegion const*> reporter{nullptr};
}  // namespace

Zel::Ptr<DmaMemoryRegion> DmaMemoryRegion::DmaMemoryRegionIs(Settings const& s) {
  if (s.bytes == 0) throw Zel::RangeException("DMA memory: size must be greater than 0");
  // Summed in 64 bits so that the end cannot wrap: base 0xFFFFFFF0 with 15 bytes ends at
  // 0xFFFFFFFF and passes, with 16 bytes it reaches 0x100000000 and throws.
  if (Zel::U64{s.busBase} + s.bytes > 0xFFFFFFFFull) {
    std::ostringstream os;
    os << "DMA memory: window of " << s.bytes << " bytes at bus address 0x" << std::hex << s.busBase
       << " passes the end of the 32-bit bus";
    throw Zel::RangeException(os.str());
  }
  void* base = MAP_FAILED;
  std::size_t skip = 0;  // bytes of the mapping's first page before fileOffset
  if (s.existing) {
    if (s.path.empty()) throw Zel::RangeException("DMA memory: an existing region needs a file");
    int const fd = ::open(s.path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) throw Zel::RangeException("DMA memory " + s.path + ": " + std::strerror(errno));
    struct stat st {};
    // Failures below are collected here instead of thrown, so that the one close runs on each
    // path; base stays MAP_FAILED until mmap succeeds.
    std::string why;
    if (::fstat(fd, &st) != 0) {
      why = std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
      why = "not a regular file";
    } else if (static_cast<Zel::U64>(st.st_size) < s.fileOffset ||
               static_cast<Zel::U64>(st.st_size) - s.fileOffset < s.bytes) {
      why = "holds " + std::to_string(st.st_size) + " bytes, not " + std::to_string(s.bytes) +
            " from offset " + std::to_string(s.fileOffset) + " on";
    } else {
      auto const page = static_cast<Zel::U64>(::sysconf(_SC_PAGESIZE));
      // mmap takes only page-aligned file offsets, so the mapping starts at the page boundary
      // below fileOffset. With 4096-byte pages, offset 5000 gives skip 904 and a mapping from
      // 4096.
      skip = static_cast<std::size_t>(s.fileOffset % page);
      base = ::mmap(nullptr, skip + s.bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd,
                    static_cast<off_t>(s.fileOffset - skip));
      if (base == MAP_FAILED) why = std::strerror(errno);
    }
    ::close(fd);
    if (base == MAP_FAILED) throw Zel::RangeException("DMA memory " + s.path + ": " + why);
  } else if (s.path.empty()) {
    base = ::mmap(nullptr, s.bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED)
      throw Zel::RangeException(std::string("DMA memory: ") + std::strerror(errno));
  } else {
    int const fd = ::open(s.path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) throw Zel::RangeException("DMA memory " + s.path + ": " + std::strerror(errno));
    if (::ftruncate(fd, s.bytes) == 0)
      base = ::mmap(nullptr, s.bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // Saved before close, which may change errno; it holds the error of ftruncate or of mmap,
    // whichever failed.
    int const e = errno;
    ::close(fd);
    if (base == MAP_FAILED)
      throw Zel::RangeException("DMA memory " + s.path + ": " + std::strerror(e));
  }
  // The region's first byte lies skip bytes into the mapping, while munmap later needs the
  // unshifted base and the full length.
  Zel::Ptr<DmaMemoryRegion> region(new DmaMemoryRegion(s.path, static_cast<Zel::U8*>(base) + skip,
                                                       s.busBase, s.bytes, base, skip + s.bytes));
  dmaMemoryWindowIs(region->busBase(), region->busEnd());
  reporter.store(region.ptr());
  return region;
}

DmaMemoryRegion::DmaMemoryRegion(std::string path, Zel::U8* base, Zel::U32 busBase, Zel::U32 bytes,
                                 void* mapping, std::size_t mappingBytes)
    : path_(std::move(path)),
      base_(base),
      mapping_(mapping),
      mappingBytes_(mappingBytes),
      busBase_(busBase),
      bytes_(bytes) {}

DmaMemoryRegion::~DmaMemoryRegion() {
  // Chips must not be told they may still reach memory that is going away.
  // A later region, or a host that set the window itself, keeps its window.
  std::uint32_t base = 0;
  std::uint32_t end = 0;
  dmamem_get_limits(&base, &end);
  DmaMemoryRegion const* self = this;
  // The exchange succeeds only while this region is still the reporter; the comparison then
  // catches a window set directly since.
  if (reporter.compare_exchange_strong(self, nullptr) && base == busBase_ && end == busEnd())
    dmaMemoryWindowIs(0, 0);
  ::munmap(mapping_, mappingBytes_);
}

bool DmaMemoryRegion::contains(Zel::U32 busAddress, Zel::U64 length) const {
  // For a window of 0x1000 bytes at 0x10000000, address 0x10000FFC passes with length 4 and fails
  // with length 5.
  return busAddress >= busBase_ && Zel::U64{busAddress} + length <= Zel::U64{busEnd()};
}

Zel::U8* DmaMemoryRegion::bytesAt(Zel::U32 busAddress, Zel::U64 length) const {
  return contains(busAddress, length) ? base_ + (busAddress - busBase_) : nullptr;
}

}  // namespace Hardware
