// ScriptedChipHam: a SandCmicDmaChipHam for engine tests whose answers come from a script, and
// ChipHamDouble, the frame it shares with every other HAM double of the tests.
//
// ChipHamDouble holds what the chip HAMs hold, with the base's own predicates: a start flags
// its direction and needs the opposite one idle; a poll and an abort need a direction in
// progress; a final poll result and an abort clear both flags; a start refused by the buffer
// check touches no flag; a SIGBUS during a start leaves the flag set. A call that breaks a
// precondition is a fault of the code under test: it is reported (a test failure naming the
// call and the flags it found; in a harness without GoogleTest, a message and abort()) and
// returns without doing anything else.
//
// ScriptedChipHam records every start, poll and abort, in order, in one list. Polls answer the
// scripted results in turn (the last one repeats; dmaSucceeded when nothing is scripted). A
// fault can be scripted for the next call of an operation: a real SIGBUS raised at the calling
// thread, a read of an address (a truncated memory-mapped file gives a genuine bus error), or a
// Zel::RangeException (at a start, a refusal like the buffer check's). A start also runs the
// base's SIGBUS test hook, as the FE HAMs do, and can apply the base's DMA memory range check.
// The fault paths keep nothing with a destructor alive in their frames, so a SIGBUS handler
// may jump out of them.
#pragma once

#include <signal.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "RecordingHamImpl.h"
#include "chipham/SandCmicDmaChipHam.h"
#include "runtime/Exception.h"

#ifndef CMICDMA_HAM_DOUBLE_ABORTS
#include <gtest/gtest.h>
#endif

namespace Hardware::Test {

class ChipHamDouble : public Sand::SandCmicDmaChipHam {
 public:
  // Calls that broke a precondition so far.
  std::size_t brokenPreconditions() const { return broken_; }

 protected:
  ChipHamDouble(Zel::Name const& name, Zel::Ptr<Fru::HamImpl> const& hamImpl)
      : SandCmicDmaChipHam(name, hamImpl) {}

  // The flags as a text, for the report of a broken precondition.
  std::string flagsText() const {
    bool const r = dmaOperationInProgress(Sand::dmaRead());
    bool const w = dmaOperationInProgress(Sand::dmaWrite());
    if (r && w) return "both dmaRead and dmaWrite in progress";
    if (r) return "dmaRead in progress";
    if (w) return "dmaWrite in progress";
    return "no direction in progress";
  }

  void reportBroken(char const* call, char const* needs) {
    ++broken_;
    std::string const text = std::string(name().c_str()) + ": " + call + " needs " + needs +
                             ", but found " + flagsText();
#ifdef CMICDMA_HAM_DOUBLE_ABORTS
    std::fprintf(stderr, "HAM double: %s\n", text.c_str());
    std::abort();
#else
    ADD_FAILURE() << text;
#endif
  }

  // A start of `request` may go on: the opposite direction is idle. Reports the break.
  bool startMayGoOn(Sand::CmicDmaRequest const& request) {
    if (startAllowed(request)) return true;
    reportBroken("doTriggerDma", isWriteRequest(request) ? "dmaRead idle" : "dmaWrite idle");
    return false;
  }
  // Flags the request's direction, as the chip HAMs do before the first register write.
  void flagStarted(Sand::CmicDmaRequest const& request) {
    dmaOperationInProgressIs(isWriteRequest(request) ? Sand::dmaWrite() : Sand::dmaRead(), true);
  }
  // A poll or an abort may go on: one direction, and only one, is in progress.
  bool transferCallMayGoOn(char const* call) {
    if (transferInProgress() &&
        !(dmaOperationInProgress(Sand::dmaRead()) && dmaOperationInProgress(Sand::dmaWrite())))
      return true;
    reportBroken(call, "one direction in progress");
    return false;
  }
  // What a final poll result and an abort do.
  void clearDirections() {
    dmaOperationInProgressIs(Sand::dmaRead(), false);
    dmaOperationInProgressIs(Sand::dmaWrite(), false);
  }
  static bool isFinal(Sand::CmicDmaOperResult r) {
    return r != Sand::dmaInProgress() && r != Sand::dmaNotStarted();
  }

 private:
  std::size_t broken_ = 0;
};

class ScriptedChipHam : public ChipHamDouble {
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

  // The chip HAMs' order: the buffer check (a refusal touches no flag), the SIGBUS test hook,
  // the direction check and flag, then the registers, where a bus error leaves the flag set.
  void doTriggerDma(Sand::CmicDmaRequest const& dmaRequest) override {
    calls_.push_back({Op::trigger, dmaRequest});
    if (rangeCheck_) doCheckDmaBufferRange(dmaRequest);
    if (takeFault(Op::trigger, Fault::exception)) throw Zel::RangeException("scripted HAM fault");
    doSendSigbusOnDmaRequestIfEnable();
    if (!startMayGoOn(dmaRequest)) return;
    flagStarted(dmaRequest);
    applyFault(Op::trigger);
  }

  Sand::CmicDmaOperResult dmaOperResult() override {
    calls_.push_back({Op::poll, {}});
    if (!transferCallMayGoOn("dmaOperResult")) return Sand::dmaFailed();
    if (onPoll_) onPoll_();
    applyFault(Op::poll);
    Sand::CmicDmaOperResult r = Sand::dmaSucceeded();
    if (!results_.empty()) {
      r = results_[nextResult_];
      if (nextResult_ + 1 < results_.size()) ++nextResult_;
    }
    if (isFinal(r)) clearDirections();
    return r;
  }

  // The flags are cleared before the register write that stops the channel, as the chip HAMs
  // do, so a bus error on that write leaves none set.
  void doAbortDma() override {
    calls_.push_back({Op::abort, {}});
    if (!transferCallMayGoOn("doAbortDma")) return;
    clearDirections();
    applyFault(Op::abort);
  }

 private:
  explicit ScriptedChipHam(Zel::Name const& name)
      : ChipHamDouble(name, RecordingHamImpl::RecordingHamImplIs()) {
    // Room for the calls of a long test, so that recording does not allocate on a poll.
    calls_.reserve(4096);
  }

  bool takeFault(Op op, Fault fault) {
    if (faults_[static_cast<int>(op)] != fault) return false;
    faults_[static_cast<int>(op)] = Fault::none;
    return true;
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
