// SandCmicDmaChipHam: the chip DMA hardware-access model that the DMA engine drives.
//
// The engine holds a Zel::Ptr<SandCmicDmaChipHam> and never knows which chip is behind it.
// It calls, one at a time and only inside its SIGBUS guard:
//   doTriggerDma(request)  program the channel and start the transfer; return at once
//   dmaOperResult()        dmaInProgress while it runs, then dmaSucceeded, dmaFailed or
//                          dmaHwNotPresent (status read all ones); a final result clears
//                          both in-progress flags
//   doAbortDma()           stop the channel of the direction in progress; clears both flags
// Subclasses (Arad, FE1600, FE3200) program the registers through hamImpl(). This base
// raises Zel::NoImplementationException for the DMA operations it cannot do, keeps the
// per-direction in-progress flags (never both set), the SIGBUS test switch, the DMA memory
// range check and the chip-side SIGBUS guard.
#pragma once

#include <map>

#include "cmicdma/Export.h"
#include "platform/ChipHam.h"
#include "platform/CmicDmaRequest.h"
#include "platform/HamImpl.h"

namespace Hardware::Sand {

class CMICDMA_EXPORT SandCmicDmaChipHam : public Hardware::ChipHam {
 public:
  // Its type descriptor and generic view (the type catalogue, introspection/).
  static Zel::Type const* _fwkType();
  class CMICDMA_NO_EXPORT GenericIf_;
  Zel::Ptr<Zel::Type const> fwkType() const override;
  class NotifieeConst : public Hardware::ChipHam::NotifieeConst {
   public:
    virtual void onDmaOperationInProgress(CmicDmaOperation) {}
    virtual void onDmaOperationInProgresszelImmediate() {}
    virtual void onDmaOperationInProgress() {}
    virtual void onSendSigbusOnDmaRequest() {}
  };
  // The writable variant: the same callbacks, with the HAM reachable for writing.
  class Notifiee : public NotifieeConst {
   public:
    Zel::Ptr<SandCmicDmaChipHam> notifier() const {
      return Zel::Ptr<SandCmicDmaChipHam>(static_cast<SandCmicDmaChipHam*>(
          const_cast<Hardware::ChipHam*>(NotifieeConst::notifier().ptr())));
    }
  };
  using InProgressMap = std::map<CmicDmaOperation, bool>;

  SandCmicDmaChipHam(Zel::Name const& name, Zel::Ptr<Fru::HamImpl> const& hamImpl);
  ~SandCmicDmaChipHam() override;

  Zel::Ptr<Fru::HamImpl> const& hamImpl() const { return hamImpl_; }

  bool dmaOperationInProgress(CmicDmaOperation op) const;

  // The preconditions of the DMA operations, one home each: the HAMs assert them, and the
  // engine and the generic view check them before a call could reach an assertion.
  //
  // A request runs as a write for dmaWrite() and as a read for every other operation value.
  static bool isWriteRequest(CmicDmaRequest const& dmaRequest) {
    return dmaRequest.operation() == dmaWrite();
  }
  // The in-progress collection holds members for the two directions only.
  static bool isDirection(CmicDmaOperation op) { return op == dmaWrite() || op == dmaRead(); }
  // A transfer is flagged in either direction: what a poll and an abort require.
  bool transferInProgress() const {
    return dmaOperationInProgress(dmaWrite()) || dmaOperationInProgress(dmaRead());
  }
  // A start of `dmaRequest` may flag its direction: the opposite one is not in progress.
  bool startAllowed(CmicDmaRequest const& dmaRequest) const {
    return !dmaOperationInProgress(isWriteRequest(dmaRequest) ? dmaRead() : dmaWrite());
  }
  // `op` may be flagged `value`: a direction, and never both directions at once.
  bool flagAllowed(CmicDmaOperation op, bool value) const {
    return isDirection(op) &&
           (!value || !dmaOperationInProgress(op == dmaWrite() ? dmaRead() : dmaWrite()));
  }
  InProgressMap const& dmaOperationInProgressMap() const { return inProgress_; }
  bool sendSigbusOnDmaRequest() const { return sendSigbusOnDmaRequest_; }

  // DMA operations, in slot order after those of ChipHam.
  virtual void doTriggerDma(CmicDmaRequest const& dmaRequest);
  virtual CmicDmaOperResult dmaOperResult();
  virtual void doAbortDma();
  virtual void doTriggerSigbus();
  virtual CmicDmaOperResult dmaReadOpResult();
  virtual bool dmaOperationInProgressDel(CmicDmaOperation op);
  virtual void dmaOperationInProgressDel(InProgressMap::const_iterator it);
  virtual void dmaOperationInProgressNotify(CmicDmaOperation op);
  virtual void dmaOperationInProgressIs(CmicDmaOperation op, bool value);
  virtual void sendSigbusOnDmaRequestIs(bool value);

  void dmaOperationInProgressDelAll();
  // The SIGBUS test hook: when sendSigbusOnDmaRequest is set, traces and raises SIGBUS.
  void doSendSigbusOnDmaRequestIfEnable();

  Zel::String8 attributeString(Zel::U32 attributeId) const override;

 protected:
  // Refuses a request whose buffer lies outside the DMA memory window (udmaRangeValid): a
  // level-3 line and a Zel::RangeException naming the range and the window, before any
  // register or flag is touched. Chip HAMs call it at the start of doTriggerDma.
  void doCheckDmaBufferRange(CmicDmaRequest const& dmaRequest) const;
  // What every chip's start does before it programs a register: asserts hamImpl, refuses a
  // buffer outside DMA memory (doCheckDmaBufferRange), fires the SIGBUS test hook when
  // `sigbusHook`, then flags the request's direction, asserting the other one is not flagged.
  // Returns true for a write.
  bool doBeginTransfer(CmicDmaRequest const& dmaRequest, bool sigbusHook);

  // The result frame every chip shares. doDecodeResultRegister reads the result register of the
  // flagged direction (`readAddr` for a read, `writeAddr` for a write; no flag asserts) and ends
  // the transfer on a final result. doDecodeResultWord reads the register at `address`, traces
  // the word under `operation`'s name and settles what no chip bit decodes: all ones is
  // dmaHwNotPresent (both flags cleared). For a chip whose started channel never reads back 0
  // (`zeroRegisterText` given), 0 is a reset under the transfer: dmaFailed, with a level-3 line
  // naming the register as `zeroRegisterText` + address + `zeroReadText` + word. Any other word
  // goes to `decode`; done ends the transfer, failed when error is also set, and `endClears`
  // says whether such an end clears both flags.
  struct ResultBits {
    bool done;
    bool error;
  };
  using ResultDecode = ResultBits (*)(U32 word);
  CMICDMA_NO_EXPORT CmicDmaOperResult doDecodeResultRegister(U32 readAddr, U32 writeAddr,
                                                             char const* zeroRegisterText,
                                                             char const* zeroReadText,
                                                             ResultDecode decode);
  CMICDMA_NO_EXPORT CmicDmaOperResult doDecodeResultWord(U32 address, char const* operation,
                                                         char const* zeroRegisterText,
                                                         char const* zeroReadText,
                                                         ResultDecode decode, bool endClears);
  // The register of the flagged direction: `readAddr` for a read, `writeAddr` for a write.
  // Asserts that a direction is flagged, and not both.
  CMICDMA_NO_EXPORT U32 flaggedRegister(U32 readAddr, U32 writeAddr, char const* noneText) const;
  // The chips' abort: asserts a flagged direction, clears both flags, traces and writes
  // `abortWord` to that direction's register (`readReg` or `writeReg`).
  CMICDMA_NO_EXPORT void doAbortFlaggedDirection(U32 readReg, U32 writeReg, U32 abortWord);
  // Clears the read flag, then the write flag (reactors see them in that order).
  CMICDMA_NO_EXPORT void doClearDirectionsInProgress();

 private:
  Zel::Ptr<Fru::HamImpl> hamImpl_;
  InProgressMap inProgress_;
  bool sendSigbusOnDmaRequest_ = false;
};

CMICDMA_EXPORT Zel::Ptr<SandCmicDmaChipHam> sandCmicDmaChipHamFactory(
    Zel::Name const& name, Zel::Ptr<Fru::HamImpl> const& hamImpl);

}  // namespace Hardware::Sand
