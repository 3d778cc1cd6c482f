// ScriptedChipHam: a SandCmicDmaChipHam for engine tests whose answers come from a script.
//
// Every start, poll and abort is recorded, in order, in one list. Polls answer the scripted
// results in turn (the last one repeats; dmaSucceeded when nothing is scripted). A fault can be
// scripted for the next call of an operation: a real SIGBUS raised at the calling thread, a
// read of an address (a truncated memory-mapped file gives a genuine bus error), or a
// Zel::RangeException. A start also runs the base's SIGBUS test hook, as the FE HAMs do, and
// can apply the base's DMA memory range check. The fault paths keep nothing with a destructor
// alive in their frames, so a SIGBUS handler may jump out of them.
#pragma once

#include <signal.h>

#include <cstddef>
#include <functional>
#include <vector>

#include "RecordingHamImpl.h"
#include "chipham/SandCmicDmaChipHam.h"
#include "runtime/Exception.h"

namespace Hardware::Test {

class ScriptedChipHam : public Sand::SandCmicDmaChipHam {
 public:
  enum class Op { trigger, poll, abort };
  enum class Fault { none, sigbus, touch, exception };
  struct Call {
    Op op;
    Sand::CmicDmaRequest request;  // the started request (trigger only)
    bool operator==(Call const&) const = default;
  };

  static Zel::Ptr<ScriptedChipHam> ScriptedChipHamIs(Zel::Name const& name = Zel::Name("ham")) {
    return Zel::Ptr<ScriptedChipHam>(new ScriptedChipHam(name));
  }

  // The register access object; hwPresentIs(false) on it makes the engine skip the chip.
  RecordingHamImpl& recordingHamImpl() const { return static_cast<RecordingHamImpl&>(*hamImpl()); }

  // The answers of the following polls, in turn; the last one repeats.
  void pollResultsIs(std::vector<Sand::CmicDmaOperResult> results) {
    results_ = std::move(results);
    nextResult_ = 0;
  }
  // The next call of `op` faults instead of completing.
  void faultIs(Op op, Fault fault) { faults_[static_cast<int>(op)] = fault; }
  // The address that a Fault::touch reads.
  void touchAddressIs(char const volatile* address) { touch_ = address; }
  // Runs at every poll before it answers (a test advances virtual time here).
  void onPollIs(std::function<void()> f) { onPoll_ = std::move(f); }
  // Makes a start check the request's buffer against the DMA memory window first.
  void rangeCheckIs(bool on) { rangeCheck_ = on; }

  std::vector<Call> const& calls() const { return calls_; }
  std::size_t calls(Op op) const {
    std::size_t n = 0;
    for (Call const& c : calls_) n += c.op == op;
    return n;
  }
  void callsDelAll() { calls_.clear(); }

  void doTriggerDma(Sand::CmicDmaRequest const& dmaRequest) override {
    calls_.push_back({Op::trigger, dmaRequest});
    if (rangeCheck_) doCheckDmaBufferRange(dmaRequest);
    doSendSigbusOnDmaRequestIfEnable();
    applyFault(Op::trigger);
  }

  Sand::CmicDmaOperResult dmaOperResult() override {
    calls_.push_back({Op::poll, {}});
    if (onPoll_) onPoll_();
    applyFault(Op::poll);
    if (results_.empty()) return Sand::dmaSucceeded();
    Sand::CmicDmaOperResult const r = results_[nextResult_];
    if (nextResult_ + 1 < results_.size()) ++nextResult_;
    return r;
  }

  void doAbortDma() override {
    calls_.push_back({Op::abort, {}});
    applyFault(Op::abort);
  }

 private:
  explicit ScriptedChipHam(Zel::Name const& name)
      : SandCmicDmaChipHam(name, RecordingHamImpl::RecordingHamImplIs()) {
    // Room for the calls of a long test, so that recording does not allocate on a poll.
    calls_.reserve(4096);
  }

  void applyFault(Op op) {
    Fault const fault = faults_[static_cast<int>(op)];
    faults_[static_cast<int>(op)] = Fault::none;
    switch (fault) {
      case Fault::none:
        return;
      case Fault::sigbus:
        ::raise(SIGBUS);
        return;
      case Fault::touch:
        (void)*touch_;
        return;
      case Fault::exception:
        throw Zel::RangeException("scripted HAM fault");
    }
  }

  std::vector<Call> calls_;
  std::vector<Sand::CmicDmaOperResult> results_;
  std::size_t nextResult_ = 0;
  Fault faults_[3] = {Fault::none, Fault::none, Fault::none};
  char const volatile* touch_ = nullptr;
  std::function<void()> onPoll_;
  bool rangeCheck_ = false;
};

}  // namespace Hardware::Test
