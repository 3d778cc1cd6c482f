// Fru::MmioHamImpl: register access through a memory-mapped register window.
//
// The window is a file mapped shared: on a switch, a PCI BAR resource file; here, the file that
// a chip model also maps. Each access is one 32-bit acquire load or release store at the
// address the HAM computes, taken as a byte offset into the window. hwPresent() is true while
// the window is mapped. Truncating the file under the mapping makes the next access raise a
// genuine SIGBUS, as a pulled card does; the access path keeps nothing with a destructor alive
// across the load or store, so a SIGBUS handler may jump out of it. An address outside the
// window (or not 32-bit aligned) reads 0xFFFFFFFF and drops the write, as a bus does for an
// address that no device decodes; such accesses are counted.
#pragma once

#include <functional>
#include <string>

#include "cmicdma/PlatformExport.h"
#include "platform/HamImpl.h"
#include "runtime/Ptr.h"
#include "runtime/Types.h"

namespace Fru {

class CMICDMA_PLATFORM_EXPORT MmioHamImpl : public HamImpl {
 public:
  enum class Access { read, write, readDone };
  // A device model in the same process may watch the bus: the observer runs before each read
  // and after each write that reaches the window, so the device sees the host's accesses in
  // the order the host makes them, and once more after each read (readDone), so that the
  // device can order what it did before the value the host saw with what the host does next:
  // the device maps the window file at other addresses, so the word itself carries no ordering
  // that a race detector can see. On a switch nobody sets one.
  using Observer = std::function<void(Access access, Zel::U32 address)>;

  // Maps the first `windowBytes` bytes of the file at `path` (0: the whole file as it is now).
  // Throws Zel::RangeException naming the file and the reason when the file cannot be opened
  // or mapped, or the size is zero, not a multiple of 4 or larger than the file.
  static Zel::Ptr<MmioHamImpl> MmioHamImplIs(std::string const& path, Zel::U64 windowBytes = 0);
  // Maps `windowBytes` bytes of the open file `fd` from `offset` on (a VFIO device's BAR region);
  // `name` stands for the file in path() and messages. The descriptor stays the caller's.
  static Zel::Ptr<MmioHamImpl> MmioHamImplOf(int fd, Zel::U64 offset, Zel::U64 windowBytes,
                                             std::string const& name);
  ~MmioHamImpl() override;

  void read32(Zel::U32 address, Zel::U32& value) override;
  void write32(Zel::U32 address, Zel::U32 value) override;
  // Mapped, and not switched off with hwPresentIs(false).
  bool hwPresent() const override;

  std::string const& path() const { return path_; }
  Zel::U64 windowBytes() const { return bytes_; }
  // Accesses outside the window or misaligned, since mapping.
  Zel::U64 strayAccesses() const { return strays_; }

  void observerIs(Observer observer) { observer_ = std::move(observer); }
  // Unmaps the window: hwPresent() turns false and later accesses are stray.
  void unmap();

 private:
  MmioHamImpl(std::string path, void* base, Zel::U64 bytes);
  Zel::U32* word(Zel::U32 address) const;

  std::string path_;
  void* base_;
  Zel::U64 bytes_;
  Zel::U64 strays_ = 0;
  Observer observer_;
};

}  // namespace Fru
