// Fru::HamImpl: register access to one device. Every register read and write of the chip
// HAMs goes through it, 32 bits at a time, at the addresses the HAMs compute.
//
// read32 always stores a value (a device that has gone away reads 0xFFFFFFFF, or the access
// raises SIGBUS); writes take effect in the order issued. hwPresent() tells whether the device
// can be reached at all; the engine reads it before every hardware call. Implementations: a
// memory-mapped register window (platform/MmioHamImpl.h) and test doubles.
#pragma once

#include "cmicdma/PlatformExport.h"
#include "runtime/Ptr.h"
#include "runtime/Types.h"

namespace Fru {

class CMICDMA_PLATFORM_EXPORT HamImpl : public Zel::PtrInterface {
 public:
  virtual void read32(Zel::U32 address, Zel::U32& value) = 0;
  virtual void write32(Zel::U32 address, Zel::U32 value) = 0;
  virtual bool hwPresent() const { return hwPresent_; }
  void hwPresentIs(bool present) { hwPresent_ = present; }

 private:
  bool hwPresent_ = true;
};

}  // namespace Fru
