/*
 * Gets the memory that chip and host share for DMA, from a file or from locked anonymous pages,
 * and reports its bus window through dmaMemoryWindowIs(). PinnedDmaMemoryIs() creates the object
 * first and fills it step by step, so that a refusal on the way releases what it already holds.
 * The window is reported last, and the destructor takes it back. requirements() makes the same
 * lock and pagemap attempt as a trial and keeps no memory.
 */
#include "platform/PinnedDmaMemory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/DmaMemory.h"
#include "platform/Pagemap.h"

namespace Hardware {

namespace {

using Pci::DeviceRefusal;
using Pci::Requirement;

std::string hex(Zel::U64 v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
  return buf;
}

// Rounds up, so that a few bytes do not show as 0 KiB: 4097 gives 5 KiB.
std::string kib(Zel::U64 bytes) {
  return std::to_string((bytes + 1023) / 1024) + " KiB";
}

// `to` must not be 0, but need not be a power of two: 3 MiB to 2 MiB gives 4 MiB.
std::size_t roundUp(std::size_t v, std::size_t to) {
  return (v + to - 1) / to * to;
}

// Huge pages as PROC/meminfo shows them: the default size and how many are free.
struct HugePages {
  std::size_t bytes = 0;
  std::size_t free = 0;
};

HugePages hugePagesOf(Pci::SystemPaths const& paths) {
  HugePages h;
  std::ifstream f(paths.proc + "/meminfo");
  for (std::string line; std::getline(f, line);) {
    std::istringstream s(line);
    std::string key;
    std::size_t value = 0;
    s >> key >> value;
    // The file gives this size in kB: a value of 2048 becomes 2097152 bytes.
    if (key == "Hugepagesize:") h.bytes = value * 1024;
    if (key == "HugePages_Free:") h.free = value;
  }
  return h;
}

std::string memlockLimit() {
  rlimit r{};
  if (::getrlimit(RLIMIT_MEMLOCK, &r) != 0) return "unknown";
  return r.rlim_cur == RLIM_INFINITY ? "unlimited" : kib(r.rlim_cur);
}

// Locked memory of at least `bytes`: a run of huge pages when enough are free, 4 KiB pages
// otherwise. Throws DeviceRefusal when it cannot be mapped or locked.
struct Locked {
  // No destructor: the receiver must unmap, and with mapBytes, not the bytes it asked for, since
  // munmap takes huge pages only whole.
  Zel::U8* base = nullptr;
  std::size_t mapBytes = 0;
  std::size_t hugePageBytes = 0;
};

Locked lockedMemory(Pci::SystemPaths const& paths, std::size_t bytes) {
  Locked l;
  HugePages const h = hugePagesOf(paths);
  void* p = MAP_FAILED;
  // 3 MiB with 2 MiB pages needs two free ones. The count can change before mmap, so a failure
  // here is not an error: the 4 KiB branch below takes over and sets mapBytes anew.
  if (h.bytes != 0 && h.free * h.bytes >= roundUp(bytes, h.bytes)) {
    l.mapBytes = roundUp(bytes, h.bytes);
    p = ::mmap(nullptr, l.mapBytes, PROT_READ | PROT_WRITE,
               MAP_PRIVATE | MAP_ANONYMOUS | MAP_HUGETLB | MAP_POPULATE, -1, 0);
    if (p != MAP_FAILED) l.hugePageBytes = h.bytes;
  }
  if (p == MAP_FAILED) {
    l.mapBytes = roundUp(bytes, kPagemapPageBytes);
    p = ::mmap(nullptr, l.mapBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  }
  if (p == MAP_FAILED)
    throw DeviceRefusal({"DMA memory", false,
                         "cannot map " + kib(bytes) + " of DMA memory: " + std::strerror(errno),
                         "free some memory"});
  l.base = static_cast<Zel::U8*>(p);
  // A child of ours must never share these pages copy-on-write: the chip writes the parent's.
  (void)::madvise(p, l.mapBytes, MADV_DONTFORK);
  if (::mlock(p, l.mapBytes) != 0) {
    // munmap may overwrite errno, so the cause is kept first.
    int const e = errno;
    ::munmap(p, l.mapBytes);
    throw DeviceRefusal({"memlock limit", false,
                         "cannot lock " + kib(l.mapBytes) + " of DMA memory (" + std::strerror(e) +
                             "): the memlock limit is " + memlockLimit(),
                         "raise it: ulimit -l unlimited, or LimitMEMLOCK=infinity for a service"});
  }
  // Every page in place before its frame is read.
  for (std::size_t i = 0; i < l.mapBytes; i += kPagemapPageBytes)
    static_cast<volatile Zel::U8*>(l.base)[i] = 0;
  return l;
}

std::string whatLocked(Locked const& l) {
  return l.hugePageBytes != 0
             ? std::to_string(l.mapBytes / l.hugePageBytes) + " huge page(s) of " +
                   kib(l.hugePageBytes) + ", locked"
             : std::to_string(l.mapBytes / kPagemapPageBytes) + " page(s) of 4 KiB, locked";
}

void requireWindow(Zel::U64 busBase, Zel::U64 bytes) {
  // The end itself must fit in 32 bits: 4096 bytes at 0xFFFFE000 end at 0xFFFFF000 and pass; at
  // 0xFFFFF000 they end at 0x100000000 and are refused.
  if (busBase + bytes > 0xFFFFFFFFull)
    throw DeviceRefusal({"DMA memory", false,
                         "DMA memory of " + std::to_string(bytes) + " bytes at bus address " +
                             hex(busBase) + " passes the end of the 32-bit bus",
                         "give a lower bus base (--dma-bus-base)"});
}

}  // namespace

Zel::Ptr<PinnedDmaMemory> PinnedDmaMemory::PinnedDmaMemoryIs(Settings const& s) {
  if (s.bytes == 0)
    throw DeviceRefusal({"DMA memory", false, "DMA memory of 0 bytes", "ask for some bytes"});
  Zel::Ptr<PinnedDmaMemory> m(new PinnedDmaMemory());
  m->bytes_ = s.bytes;
  if (s.source == Source::file) {
    requireWindow(s.busBase, s.bytes);
    int const fd = ::open(s.file.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
      throw DeviceRefusal(
          {"DMA memory", false,
           "cannot open the DMA memory file " + s.file + ": " + std::strerror(errno),
           "name an existing file that the chip maps too (--dma-memory)"});
    struct stat st {};
    // Failures are collected here rather than thrown, so that the descriptor is closed in one
    // place. A short file must be refused: mmap would accept it, and an access past its last page
    // would raise SIGBUS.
    std::string why;
    if (::fstat(fd, &st) != 0)
      why = std::strerror(errno);
    else if (!S_ISREG(st.st_mode))
      why = "not a regular file";
    else if (static_cast<Zel::U64>(st.st_size) < s.bytes)
      why = "it is " + std::to_string(st.st_size) + " bytes, the run needs " +
            std::to_string(s.bytes);
    void* p = MAP_FAILED;
    if (why.empty()) {
      // Shared, so that writes reach the file and its other mappings; the mapping outlives the
      // close below.
      p = ::mmap(nullptr, s.bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      if (p == MAP_FAILED) why = std::strerror(errno);
    }
    ::close(fd);
    if (!why.empty())
      throw DeviceRefusal({"DMA memory", false, "DMA memory file " + s.file + ": " + why,
                           "name the file the chip maps, large enough for the run"});
    m->base_ = static_cast<Zel::U8*>(p);
    m->mapBytes_ = s.bytes;
    m->busBase_ = static_cast<Zel::U32>(s.busBase);
    m->how_ = "the file " + s.file + " at bus " + hex(s.busBase) + " (--dma-memory)";
  } else {
    Locked const l = lockedMemory(s.paths, s.bytes);
    // Handed to the object at once: from here on its destructor unmaps the memory when a later
    // step throws.
    m->base_ = l.base;
    m->mapBytes_ = l.mapBytes;
    m->hugePageBytes_ = l.hugePageBytes;
    if (s.source == Source::physical) {
      // Asks for the requested bytes, not the rounded mapping, so unused pages at the end may lie
      // anywhere. The default limit makes the address fit the cast below.
      PhysicalRange const r = physicalRangeOf(s.paths.proc + "/self/pagemap",
                                              reinterpret_cast<std::uintptr_t>(l.base), s.bytes);
      if (!r.requirement.met) {
        // The memory goes with `m`.
        throw DeviceRefusal(r.requirement);
      }
      m->busBase_ = static_cast<Zel::U32>(r.physical);
      m->how_ = whatLocked(l) + ", physical " + hex(r.physical) + " (pagemap)";
    } else {
      // No pagemap here: the IOMMU translates, so the pages may be scattered behind one run of bus
      // addresses.
      requireWindow(s.busBase, s.bytes);
      m->busBase_ = static_cast<Zel::U32>(s.busBase);
      m->how_ = whatLocked(l) + ", IOVA " + hex(s.busBase) + " (VFIO)";
    }
  }
  dmaMemoryWindowIs(m->busBase_, m->busEnd());
  // Set after the report, so that an object that failed earlier leaves the window alone when it is
  // destroyed.
  m->reported_ = true;
  return m;
}

PinnedDmaMemory::~PinnedDmaMemory() {
  std::uint32_t base = 0, end = 0;
  // The window is cleared only while its limits are still this object's; one that another object
  // has reported since then stays.
  dmamem_get_limits(&base, &end);
  if (reported_ && base == busBase_ && end == busEnd()) dmaMemoryWindowIs(0, 0);
  if (base_ != nullptr) ::munmap(base_, mapBytes_);
}

std::vector<Requirement> PinnedDmaMemory::requirements(Pci::SystemPaths const& paths,
                                                       Zel::U32 bytes) {
  std::vector<Requirement> out;
  HugePages const h = hugePagesOf(paths);
  std::size_t const needed = h.bytes != 0 ? roundUp(bytes, h.bytes) / h.bytes : 0;
  if (h.bytes == 0)
    out.push_back({"huge pages", false, "the kernel offers no huge pages",
                   "a kernel with hugetlbfs; without it only 4 KiB of DMA memory is contiguous"});
  else if (h.free < needed)
    out.push_back({"huge pages", false,
                   std::to_string(h.free) + " free huge pages of " + kib(h.bytes) + ", " +
                       std::to_string(needed) + " needed",
                   "echo " + std::to_string(needed + 8) + " > /proc/sys/vm/nr_hugepages"});
  else
    out.push_back(
        {"huge pages", true, std::to_string(h.free) + " free huge pages of " + kib(h.bytes), {}});
  try {
    // A shortage of huge pages does not end the trial: lockedMemory() falls back to 4 KiB pages,
    // and the pagemap shows whether they happen to be contiguous.
    Locked const l = lockedMemory(paths, bytes);
    out.push_back({"memlock limit",
                   true,
                   "locked " + kib(l.mapBytes) + " (limit " + memlockLimit() + ")",
                   {}});
    PhysicalRange const r = physicalRangeOf(paths.proc + "/self/pagemap",
                                            reinterpret_cast<std::uintptr_t>(l.base), bytes);
    ::munmap(l.base, l.mapBytes);
    out.push_back(r.requirement);
  } catch (DeviceRefusal const& e) {
    // Comes from lockedMemory(), as physicalRangeOf() returns its refusals; the list then ends
    // without a pagemap entry.
    out.push_back(e.requirement());
  }
  return out;
}

}  // namespace Hardware
