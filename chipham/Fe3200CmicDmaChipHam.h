// Fe3200CmicDmaChipHam: the chip DMA HAM of FE3200 chips.
//
// The FE3200's CMIC has, per direction, a channel of seven registers (configuration, request,
// entry count, opcode, SBUS address, host memory address, status), at the addresses of our
// FE3200 layout (platform/Fe3200Constants.h). A start programs six of them in a fixed order and
// ends with the configuration write that sets `enabled`; the result comes from the separate
// status register (`done`, `error`). The HAM never waits and never checks that a start or an
// abort took effect.
#pragma once

#include "chipham/Fe3200CmicDmaRegisters.h"
#include "chipham/SandCmicDmaChipHam.h"
#include "cmicdma/Export.h"
#include "platform/Fe3200Constants.h"

namespace Hardware::Sand {

// The addresses of one FE3200 DMA channel, as read32 and write32 take them.
struct Fe3200CmicDmaChannel {
  U32 cfg;          // Fe3200CmicDmaCfgReg
  U32 req;          // Fe3200CmicDmaReqReg
  U32 entryCount;   // numEntries
  U32 opcode;       // Fe3200CmicDmaOpcodeReg
  U32 sbusAddr;     // the `address` word of the request's sbusAddr
  U32 hostMemAddr;  // the host buffer's bus address
  U32 status;       // Fe3200CmicDmaStatusReg, read only

  // Channel `channel` of our FE3200 layout (Fe3200Constants::kReadChannel or kWriteChannel).
  static constexpr Fe3200CmicDmaChannel of(U32 channel) {
    namespace Regs = Fe3200Constants;
    return {Regs::cfgRegAddr(channel),        Regs::reqRegAddr(channel),
            Regs::entryCountRegAddr(channel), Regs::opcodeRegAddr(channel),
            Regs::sbusAddrRegAddr(channel),   Regs::hostMemAddrRegAddr(channel),
            Regs::statusRegAddr(channel)};
  }
};

class CMICDMA_EXPORT Fe3200CmicDmaChipHam : public SandCmicDmaChipHam {
 public:
  // Its type descriptor and generic view (the type catalogue, introspection/).
  static Zel::Type const* _fwkType();
  class CMICDMA_NO_EXPORT GenericIf_;
  Zel::Ptr<Zel::Type const> fwkType() const override;
  // The reactor classes add no callback to those of SandCmicDmaChipHam.
  class NotifieeConst : public SandCmicDmaChipHam::NotifieeConst {};
  class Notifiee : public NotifieeConst {
   public:
    Zel::Ptr<Fe3200CmicDmaChipHam> notifier() const {
      return Zel::Ptr<Fe3200CmicDmaChipHam>(static_cast<Fe3200CmicDmaChipHam*>(
          const_cast<Hardware::ChipHam*>(NotifieeConst::notifier().ptr())));
    }
  };

  static constexpr Fe3200CmicDmaChannel readChannelRegs =
      Fe3200CmicDmaChannel::of(Fe3200Constants::kReadChannel);
  static constexpr Fe3200CmicDmaChannel writeChannelRegs =
      Fe3200CmicDmaChannel::of(Fe3200Constants::kWriteChannel);

  Fe3200CmicDmaChipHam(Zel::Name const& name, Zel::Ptr<Fru::HamImpl> const& hamImpl);

  // Checks the buffer against the DMA memory window (Zel::RangeException, nothing touched),
  // runs the SIGBUS test hook, flags the request's direction and starts its channel.
  void doTriggerDma(CmicDmaRequest const& dmaRequest) override;
  // Decodes the status register of the flagged direction. A status of 0 means the channel
  // was reset under the transfer: dmaFailed, both flags cleared, a level-3 line.
  CmicDmaOperResult dmaOperResult() override;
  void doAbortDma() override;

  // Program and start one channel, nothing else: no range check, no in-progress flag.
  void doTriggerDmaRead(CmicSbusAddr const& sbusAddr, U32 data, U32 entrySize, U32 numEntries);
  void doTriggerDmaWrite(CmicSbusAddr const& sbusAddr, U32 data, U32 entrySize, U32 numEntries);

  Zel::String8 attributeString(Zel::U32 attributeId) const override;
};

CMICDMA_EXPORT Zel::Ptr<Fe3200CmicDmaChipHam> fe3200CmicDmaChipHamFactory(
    Zel::Name const& name, Zel::Ptr<Fru::HamImpl> const& hamImpl);

}  // namespace Hardware::Sand
