// Fe1600CmicDmaChipHam: the chip DMA HAM of FE1600 chips.
//
// The FE1600's CMIC has one fixed block of four registers for reads (chip table to host
// memory) and one for writes, at the addresses of our FE1600 layout
// (platform/Fe1600Constants.h). A start writes the SBUS address, the host address and the entry
// count, clears the configuration register and then writes it with `enabled` and the beats,
// which starts the channel. The same configuration register reports the end: `done` and
// `error`. The HAM never waits and never checks that a start or an abort took effect.
#pragma once

#include "chipham/Fe1600CmicDmaRegisters.h"
#include "chipham/SandCmicDmaChipHam.h"
#include "cmicdma/Export.h"
#include "platform/Fe1600Constants.h"

namespace Hardware::Sand {

// The addresses of one FE1600 DMA block, as read32 and write32 take them.
struct Fe1600CmicDmaBlock {
  U32 hostMemAddr;  // the host buffer's bus address
  U32 sbusAddr;     // the `address` word of the request's sbusAddr
  U32 entryCount;   // numEntries
  U32 cfg;          // Fe1600CmicDmaCfgReg; read back for the result

  // Block `block` of our FE1600 layout (Fe1600Constants::kReadBlock or kWriteBlock).
  static constexpr Fe1600CmicDmaBlock of(U32 block) {
    return {Fe1600Constants::hostMemAddrRegAddr(block), Fe1600Constants::sbusAddrRegAddr(block),
            Fe1600Constants::entryCountRegAddr(block), Fe1600Constants::cfgRegAddr(block)};
  }
};

class CMICDMA_EXPORT Fe1600CmicDmaChipHam : public SandCmicDmaChipHam {
 public:
  // Its type descriptor and generic view (the type catalogue, introspection/).
  static Zel::Type const* _fwkType();
  class CMICDMA_NO_EXPORT GenericIf_;
  Zel::Ptr<Zel::Type const> fwkType() const override;
  // The reactor classes add no callback to those of SandCmicDmaChipHam.
  class NotifieeConst : public SandCmicDmaChipHam::NotifieeConst {};
  class Notifiee : public NotifieeConst {
   public:
    Zel::Ptr<Fe1600CmicDmaChipHam> notifier() const {
      return Zel::Ptr<Fe1600CmicDmaChipHam>(static_cast<Fe1600CmicDmaChipHam*>(
          const_cast<Hardware::ChipHam*>(NotifieeConst::notifier().ptr())));
    }
  };

  static constexpr Fe1600CmicDmaBlock readBlock =
      Fe1600CmicDmaBlock::of(Fe1600Constants::kReadBlock);
  static constexpr Fe1600CmicDmaBlock writeBlock =
      Fe1600CmicDmaBlock::of(Fe1600Constants::kWriteBlock);

  Fe1600CmicDmaChipHam(Zel::Name const& name, Zel::Ptr<Fru::HamImpl> const& hamImpl);

  // Checks the buffer against the DMA memory window (Zel::RangeException, nothing touched),
  // runs the SIGBUS test hook, flags the request's direction and starts its block.
  void doTriggerDma(CmicDmaRequest const& dmaRequest) override;
  // Decodes the configuration register of the flagged direction. A read-back of 0 means the
  // channel was reset under the transfer: dmaFailed, both flags cleared, a level-3 line.
  CmicDmaOperResult dmaOperResult() override;
  void doAbortDma() override;

  // Program and start one block, nothing else: no range check, no in-progress flag.
  void doTriggerDmaRead(CmicSbusAddr const& sbusAddr, U32 data, U32 entrySize, U32 numEntries);
  void doTriggerDmaWrite(CmicSbusAddr const& sbusAddr, U32 data, U32 entrySize, U32 numEntries);

  Zel::String8 attributeString(Zel::U32 attributeId) const override;

 private:
  CMICDMA_NO_EXPORT void doStartBlock(Fe1600CmicDmaBlock const& block, char const* operation,
                                      CmicSbusAddr const& sbusAddr, U32 data, U32 entrySize,
                                      U32 numEntries);
};

CMICDMA_EXPORT Zel::Ptr<Fe1600CmicDmaChipHam> fe1600CmicDmaChipHamFactory(
    Zel::Name const& name, Zel::Ptr<Fru::HamImpl> const& hamImpl);

}  // namespace Hardware::Sand
