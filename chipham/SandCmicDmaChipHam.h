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

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <utility>

#include "cmicdma/Export.h"
#include "platform/ChipHam.h"
#include "platform/CmicDmaRequest.h"
#include "platform/HamImpl.h"

namespace Hardware::Sand {

// DirectionFlags: the HAM's in-progress collection, keyed by CmicDmaOperation with a bool per
// member. Members exist for the two directions only, each in a fixed slot, and are listed in key
// order (dmaWrite, then dmaRead) as a map would list them; a missing member reads as false. It
// has the map's interface that its readers use (iteration over key/value pairs, find, contains,
// size, equality), without a search or an allocation.
class DirectionFlags {
 public:
  using key_type = CmicDmaOperation;
  using mapped_type = bool;
  using value_type = std::pair<CmicDmaOperation const, bool>;
  using key_compare = std::less<CmicDmaOperation>;
  using size_type = std::size_t;

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = DirectionFlags::value_type;
    using difference_type = std::ptrdiff_t;
    using pointer = value_type const*;
    using reference = value_type const&;

    const_iterator() = default;
    reference operator*() const { return flags_->slots_[slot_]; }
    pointer operator->() const { return &flags_->slots_[slot_]; }
    const_iterator& operator++() {
      slot_ = flags_->memberFrom(slot_ + 1);
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator const before = *this;
      ++*this;
      return before;
    }
    bool operator==(const_iterator const& o) const { return slot_ == o.slot_; }

   private:
    friend class DirectionFlags;
    const_iterator(DirectionFlags const* flags, unsigned slot) : flags_(flags), slot_(slot) {}
    DirectionFlags const* flags_ = nullptr;
    unsigned slot_ = kSlots;
  };
  using iterator = const_iterator;

  DirectionFlags() = default;
  // Members as given; a key that is not a direction has no slot and is left out.
  DirectionFlags(std::initializer_list<std::pair<CmicDmaOperation, bool>> members) {
    for (auto const& [op, value] : members) is(op, value);
  }
  DirectionFlags(DirectionFlags const& o) { *this = o; }
  DirectionFlags& operator=(DirectionFlags const& o) {
    if (this == &o) return *this;
    for (unsigned s = 0; s < kSlots; ++s) {
      present_[s] = o.present_[s];
      slots_[s].second = o.slots_[s].second;
    }
    return *this;
  }

  // The slot of a direction; kSlots for any other operation value.
  static unsigned slotOf(CmicDmaOperation op) {
    return op == dmaWrite() ? 0u : op == dmaRead() ? 1u : kSlots;
  }
  // The member's value, false when there is none.
  bool value(CmicDmaOperation op) const {
    unsigned const s = slotOf(op);
    return s < kSlots && slots_[s].second;
  }
  // Creates or changes the member of a direction (slotOf(op) < kSlots); true when it changed.
  bool is(CmicDmaOperation op, bool value) {
    unsigned const s = slotOf(op);
    if (s >= kSlots || (present_[s] && slots_[s].second == value)) return false;
    present_[s] = true;
    slots_[s].second = value;
    return true;
  }
  // Removes the member in slot `s`; false when there was none.
  bool del(unsigned s) {
    if (s >= kSlots || !present_[s]) return false;
    present_[s] = false;
    slots_[s].second = false;
    return true;
  }

  bool empty() const { return !present_[0] && !present_[1]; }
  size_type size() const { return size_type(present_[0]) + size_type(present_[1]); }
  bool contains(CmicDmaOperation op) const {
    unsigned const s = slotOf(op);
    return s < kSlots && present_[s];
  }
  size_type count(CmicDmaOperation op) const { return contains(op) ? 1 : 0; }
  const_iterator find(CmicDmaOperation op) const {
    return contains(op) ? const_iterator(this, slotOf(op)) : end();
  }
  const_iterator begin() const { return const_iterator(this, memberFrom(0)); }
  const_iterator end() const { return const_iterator(this, kSlots); }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }

  bool operator==(DirectionFlags const& o) const {
    for (unsigned s = 0; s < kSlots; ++s) {
      if (present_[s] != o.present_[s] || slots_[s].second != o.slots_[s].second) return false;
    }
    return true;
  }

 private:
  static constexpr unsigned kSlots = 2;
  unsigned memberFrom(unsigned s) const {
    while (s < kSlots && !present_[s]) ++s;
    return s;
  }
  // A missing member's value stays false, so a read needs no presence test.
  value_type slots_[kSlots] = {{dmaWrite(), false}, {dmaRead(), false}};
  bool present_[kSlots] = {false, false};
};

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
  using InProgressMap = DirectionFlags;

  SandCmicDmaChipHam(Zel::Name const& name, Zel::Ptr<Fru::HamImpl> const& hamImpl);
  ~SandCmicDmaChipHam() override;

  Zel::Ptr<Fru::HamImpl> const& hamImpl() const { return hamImpl_; }

  bool dmaOperationInProgress(CmicDmaOperation op) const { return inProgress_.value(op); }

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
    return inProgress_.value(dmaWrite()) || inProgress_.value(dmaRead());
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
