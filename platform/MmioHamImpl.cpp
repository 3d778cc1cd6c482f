/*
 * Maps a register window from a file and serves 32-bit reads and writes on it. One factory opens
 * and measures the file itself, the other maps a descriptor the caller supplies. Both accessors
 * resolve their address through word, which yields null for a bad address or an unmapped window;
 * such an access only counts as a stray and never reaches the mapping or the observer.
 */
#include "platform/MmioHamImpl.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "runtime/Exception.h"

namespace Fru {

namespace {

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define CMICDMA_MMIO_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define CMICDMA_MMIO_TSAN 1
#endif

// Under ThreadSanitizer an atomic access runs inside the sanitizer's own locks, which a SIGBUS
// jump out of the access would leave held for good. Touching the word first with a read the
// sanitizer does not see lets a pulled window fault before any of them is taken.
#ifdef CMICDMA_MMIO_TSAN
__attribute__((no_sanitize("thread"))) void faultFirst(Zel::U32 const* w) {
  (void)*static_cast<Zel::U32 const volatile*>(w);
}
#else
// Without the sanitizer the access itself may take the fault, and no extra read reaches the
// device.
inline void faultFirst(Zel::U32 const*) {}
#endif

[[noreturn]] void throwWindowError(std::string const& path, std::string const& why) {
  throw Zel::RangeException("register window " + path + ": " + why);
}

}  // namespace

Zel::Ptr<MmioHamImpl> MmioHamImpl::MmioHamImplIs(std::string const& path, Zel::U64 windowBytes) {
  int const fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) throwWindowError(path, std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int const e = errno;
    ::close(fd);
    throwWindowError(path, std::strerror(e));
  }
  Zel::U64 const fileBytes = static_cast<Zel::U64>(st.st_size);
  // Zero asks for the whole file. A longer window is refused below, because touching mapped pages
  // past the end of a file raises SIGBUS.
  Zel::U64 const bytes = windowBytes == 0 ? fileBytes : windowBytes;
  std::string why;
  if (bytes == 0)
    why = "empty window";
  else if (bytes % 4 != 0)
    why = "window size " + std::to_string(bytes) + " is not a multiple of 4";
  else if (bytes > fileBytes)
    why = "window size " + std::to_string(bytes) + " exceeds the file's " +
          std::to_string(fileBytes) + " bytes";
  if (!why.empty()) {
    ::close(fd);
    throwWindowError(path, why);
  }
  void* const base = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  int const e = errno;
  ::close(fd);  // the mapping keeps the file
  if (base == MAP_FAILED) throwWindowError(path, std::strerror(e));
  return Zel::Ptr<MmioHamImpl>(new MmioHamImpl(path, base, bytes));
}

// The descriptor stays the caller's: it is not closed here, even on failure, and the mapping does
// not need it afterwards. An offset that is not page-aligned makes mmap fail, which throws.
Zel::Ptr<MmioHamImpl> MmioHamImpl::MmioHamImplOf(int fd, Zel::U64 offset, Zel::U64 windowBytes,
                                                 std::string const& name) {
  if (windowBytes == 0 || windowBytes % 4 != 0)
    throwWindowError(
        name, "window size " + std::to_string(windowBytes) + " is not a positive multiple of 4");
  void* const base = ::mmap(nullptr, windowBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd,
                            static_cast<off_t>(offset));
  if (base == MAP_FAILED) throwWindowError(name, std::strerror(errno));
  return Zel::Ptr<MmioHamImpl>(new MmioHamImpl(name, base, windowBytes));
}

MmioHamImpl::MmioHamImpl(std::string path, void* base, Zel::U64 bytes)
    : path_(std::move(path)), base_(base), bytes_(bytes) {}

MmioHamImpl::~MmioHamImpl() {
  unmap();
}

// A null base_ marks the window as gone, so a repeated call, such as the destructor's, does
// nothing.
void MmioHamImpl::unmap() {
  if (base_ == nullptr) return;
  ::munmap(base_, bytes_);
  base_ = nullptr;
}

bool MmioHamImpl::hwPresent() const {
  return base_ != nullptr && HamImpl::hwPresent();
}

// The 64-bit sum keeps 0xFFFFFFFC + 4 from wrapping to 0. In a 16-byte window address 12 gives
// word 3, while 16 is out of range and 6 is unaligned.
Zel::U32* MmioHamImpl::word(Zel::U32 address) const {
  if (base_ == nullptr || address % 4 != 0 || Zel::U64{address} + 4 > bytes_) return nullptr;
  return static_cast<Zel::U32*>(base_) + address / 4;
}

void MmioHamImpl::read32(Zel::U32 address, Zel::U32& value) {
  Zel::U32* const w = word(address);
  if (w == nullptr) {
    ++strays_;
    value = 0xFFFFFFFFu;
    return;
  }
  // Reported before the load, so a read that faults leaves a read event with no readDone after it.
  if (observer_) observer_(Access::read, address);
  // A truncated file raises SIGBUS right here; nothing in this frame needs destroying.
  faultFirst(w);
  // Acquire keeps later memory reads behind this one, so data read after a register reports
  // completion is not fetched early.
  value = std::atomic_ref<Zel::U32>(*w).load(std::memory_order_acquire);
  if (observer_) observer_(Access::readDone, address);
}

void MmioHamImpl::write32(Zel::U32 address, Zel::U32 value) {
  Zel::U32* const w = word(address);
  if (w == nullptr) {
    ++strays_;
    return;
  }
  faultFirst(w);
  // Release keeps earlier memory writes, such as a filled buffer, ahead of the register write that
  // may start work on them.
  std::atomic_ref<Zel::U32>(*w).store(value, std::memory_order_release);
  if (observer_) observer_(Access::write, address);
}

}  // namespace Fru
