// AradCmicDmaChipHam: the chip HAM of Arad, programming the SBUS DMA channels of one CMIC.
//
// Reads use channel 0 and writes channel 1 of the CMIC instance `cmicId`, which each operation
// reads afresh. A start writes, in order, control 0, opcode, SBUS start address, host buffer
// address, entry count, words per entry and control 1, and returns without waiting; a poll
// reads the channel's status once; an abort is one write of control 2. The two directions are
// never flagged in progress together (a start asserts it). dosigTriggerDma and
// sigdmaOperResult, for the generic interface, run under the chip-side SIGBUS guard and turn a
// bus error into dmaHwNotPresent; a blocking dosigTriggerDma polls at most 102 times, 1 ms apart.
#pragma once

#include "chipham/AradCmicDmaRegisters.h"
#include "chipham/SandCmicDmaChipHam.h"
#include "cmicdma/Export.h"

namespace Hardware::Sand {

class CMICDMA_EXPORT AradCmicDmaChipHam : public SandCmicDmaChipHam {
 public:
  // Its type descriptor and generic view (the type catalogue, introspection/).
  static Zel::Type const* _fwkType();
  class CMICDMA_NO_EXPORT GenericIf_;
  Zel::Ptr<Zel::Type const> fwkType() const override;
  class NotifieeConst : public SandCmicDmaChipHam::NotifieeConst {
   public:
    virtual void onCmicId() {}
  };
  // The writable variant: the same callbacks, with the HAM reachable for writing.
  class Notifiee : public NotifieeConst {
   public:
    Zel::Ptr<AradCmicDmaChipHam> notifier() const {
      return Zel::Ptr<AradCmicDmaChipHam>(static_cast<AradCmicDmaChipHam*>(
          const_cast<Hardware::ChipHam*>(NotifieeConst::notifier().ptr())));
    }
  };

  AradCmicDmaChipHam(Zel::Name const& name, Zel::Ptr<Fru::HamImpl> const& hamImpl);

  U32 cmicId() const { return cmicId_; }
  void cmicIdIs(U32 value);
  U64 readChannel() const { return 0; }
  U64 writeChannel() const { return 1; }

  void doTriggerDma(CmicDmaRequest const& dmaRequest) override;
  CmicDmaOperResult dmaOperResult() override;
  void doAbortDma() override;
  // The read channel's status, whatever is flagged; a final result leaves the flags alone.
  CmicDmaOperResult dmaReadOpResult() override;

  // doTriggerDma under the chip-side SIGBUS guard; for a blocking request, then polls with
  // sigdmaOperResult until a final result or 102 polls. A request refused by the range check
  // raises its Zel::RangeException with the guard already removed.
  CmicDmaOperResult dosigTriggerDma(CmicDmaRequest const& dmaRequest);
  // dmaOperResult under the chip-side SIGBUS guard.
  CmicDmaOperResult sigdmaOperResult();

  Zel::String8 attributeString(Zel::U32 attributeId) const override;

 private:
  // The status register's done and error bits.
  static ResultBits decodeStatus(U32 word);
  U32 cmicId_ = 1;
};

CMICDMA_EXPORT Zel::Ptr<AradCmicDmaChipHam> aradCmicDmaChipHamFactory(
    Zel::Name const& name, Zel::Ptr<Fru::HamImpl> const& hamImpl);

// The sleep between the polls of a blocking dosigTriggerDma, usleep unless a test replaces it
// (to count the sleeps without taking the time). Returns the one it replaces.
using AradPollSleep = int (*)(unsigned microseconds);
CMICDMA_EXPORT AradPollSleep aradPollSleepIs(AradPollSleep sleep);

}  // namespace Hardware::Sand
