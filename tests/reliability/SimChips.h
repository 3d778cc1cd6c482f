// For tests that run the whole stack over every chip kind of the registry (kinds/ChipKinds.h:
// each kind's model, HAM and the block its model files entries under): the SBUS block kBlockId
// their requests name, and a register access that wraps another one, takes virtual time per
// access (real accesses take time, and a blocking poll loop must reach its time limit) and can
// put one fault on an access chosen by number.
//
// A faulted read returns the fault's value without reaching the device; a faulted write
// reaches it with the fault's value in place of the HAM's (a bus stuck at ones or at zero); a
// SIGBUS fault touches a truncated mapping, so the bus error is the kernel's own.
#pragma once

#include "ReliabilitySupport.h"
#include "kinds/ChipKinds.h"
#include "platform/HamImpl.h"
#include "runtime/Clock.h"

namespace Hardware::Test {

using Zel::U32;
using Zel::U8;

inline constexpr U8 kBlockId = 5;
inline constexpr Zel::Seconds kAccessTime = 0.0001;

enum class FaultKind { sigbus, allOnes, zero };
inline char const* const kFaultNames[] = {"SIGBUS", "all ones", "zero"};

// Register access over another one, with one fault placed by access number.
class FaultInjectingHamImpl : public Fru::HamImpl {
 public:
  FaultInjectingHamImpl(Zel::Ptr<Fru::HamImpl> inner, Zel::VirtualTime& time,
                        Zel::Seconds accessTime = kAccessTime)
      : inner_(std::move(inner)), time_(time), accessTime_(accessTime) {}

  void read32(U32 address, U32& value) override {
    if (faulting()) {
      if (kind_ == FaultKind::sigbus) touchPulledCard();
      value = faultValue();
      return;
    }
    inner_->read32(address, value);
  }
  void write32(U32 address, U32 value) override {
    if (faulting()) {
      if (kind_ == FaultKind::sigbus) touchPulledCard();
      value = faultValue();
    }
    inner_->write32(address, value);
  }
  bool hwPresent() const override { return inner_->hwPresent(); }

  // The `n`-th access counted from now (1 = the next) faults; with `persistent`, every access
  // from it on faults too, until faultEnd().
  void armAt(unsigned n, FaultKind kind, bool persistent) {
    counting_ = true;
    counted_ = 0;
    at_ = n;
    kind_ = kind;
    persistent_ = persistent;
  }
  // Accesses from now on are not counted: a fault not reached by now is never injected.
  void countingEnd() { counting_ = false; }
  void faultEnd() {
    counting_ = false;
    active_ = false;
  }
  bool injected() const { return injected_; }

 private:
  U32 faultValue() const { return kind_ == FaultKind::allOnes ? 0xFFFFFFFFu : 0u; }
  bool faulting() {
    time_.advance(accessTime_);
    if (active_) return true;
    if (!counting_ || ++counted_ != at_) return false;
    injected_ = true;
    active_ = persistent_;
    return true;
  }

  Zel::Ptr<Fru::HamImpl> inner_;
  Zel::VirtualTime& time_;
  Zel::Seconds accessTime_;
  bool counting_ = false;
  unsigned counted_ = 0;
  unsigned at_ = 0;
  FaultKind kind_ = FaultKind::sigbus;
  bool persistent_ = false;
  bool active_ = false;
  bool injected_ = false;
};

}  // namespace Hardware::Test
