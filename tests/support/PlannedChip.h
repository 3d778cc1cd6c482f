// PlannedChip: a chip whose transfers follow a plan, seen either through a HAM double or through
// the registers that a real chip HAM programs and reads.
//
// Each transfer the chip sees started gets one TransferPlan, drawn from a seed and the
// transfer's number, so a reference model that draws the same plans predicts every answer
// without talking to the chip. The chip records every start, poll and abort it sees with the
// virtual time of each; a poll costs pollCost of virtual time (a register read and the engine's
// busy-wait take real time, so a blocking transfer that never ends reaches its time limit).
//
// Two faces over the same plans:
//   - PlannedChipHam, a HAM double (ChipHamDouble keeps the chip HAMs' preconditions) that
//     answers at the HAM's operations;
//   - PlannedRegisters, a register access for a real chip HAM made by its factory: a start is
//     the write that starts a channel, a poll a read of the channel's result register, an abort
//     the write that stops it, and the plan is realised by the words the registers answer
//     (running, done, done with error, all ones), for each chip's own register map as the tests'
//     chip-kind table (TestChipKinds.h) names it.
// Several HAMs may share one chip (a HAM replaced by another over the same device).
//
// A planned bus error is a genuine SIGBUS (a touch of a truncated mapping), raised last, with
// nothing alive that has a destructor. It is raised only while some guard has replaced the
// SIGBUS action found when the chip was made (the process's own); outside every guard the
// access is counted as unguarded instead and completes.
#pragma once

#include <signal.h>

#include <cstdint>
#include <map>
#include <vector>

#include "PulledCard.h"
#include "ScriptedChipHam.h"
#include "SigbusTesting.h"
#include "TestChipKinds.h"
#include "platform/HamImpl.h"
#include "runtime/Clock.h"

namespace Hardware::Test {

// What the chip does with one started transfer.
struct TransferPlan {
  enum class Kind {
    finish,         // `polls` polls answer dmaInProgress, then every poll answers `final`
    stall,          // every poll answers dmaInProgress
    sigbusAtStart,  // the start raises SIGBUS
    sigbusAtPoll,   // poll number `polls` (1 = the first) raises SIGBUS
    sigbusAtAbort,  // stalls, and an abort raises SIGBUS
  };
  Kind kind = Kind::finish;
  unsigned polls = 0;
  // dmaSucceeded, dmaFailed, or dmaHwNotPresent (the status read all ones).
  Sand::CmicDmaOperResult final = Sand::dmaSucceeded();
};

// The plan of transfer number `transfer` (0 = the first started) of the run `seed`.
inline TransferPlan planFor(std::uint64_t seed, std::uint64_t transfer) {
  std::uint64_t z = seed * 0x9E3779B97F4A7C15ull + transfer * 0xBF58476D1CE4E5B9ull + 1;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  unsigned const pick = static_cast<unsigned>(z % 100);
  unsigned const polls = static_cast<unsigned>((z >> 8) % 3);
  using K = TransferPlan::Kind;
  if (pick < 52) return {K::finish, polls, Sand::dmaSucceeded()};
  if (pick < 60) return {K::finish, polls + 4, Sand::dmaSucceeded()};
  if (pick < 72) return {K::finish, polls, Sand::dmaFailed()};
  if (pick < 78) return {K::finish, polls % 2, Sand::dmaHwNotPresent()};
  if (pick < 90) return {K::stall, 0, Sand::dmaSucceeded()};
  if (pick < 93) return {K::sigbusAtStart, 0, Sand::dmaSucceeded()};
  if (pick < 97) return {K::sigbusAtPoll, polls + 1, Sand::dmaSucceeded()};
  return {K::sigbusAtAbort, 0, Sand::dmaSucceeded()};
}

struct HamCall {
  enum class Op { trigger, poll, abort };
  Op op;
  // The started request (trigger only). Seen through registers it holds what they show: the
  // operation, the buffer, the SBUS address word and the entry count.
  Sand::CmicDmaRequest request;
  Zel::Seconds time;
  bool operator==(HamCall const&) const = default;
};

// What the registers of a started transfer show of its request: a read for every operation
// that is not a write.
inline Sand::CmicDmaRequest registerView(Sand::CmicDmaRequest const& r) {
  Sand::CmicDmaOperation const op =
      r.operation() == Sand::dmaWrite() ? Sand::dmaWrite() : Sand::dmaRead();
  return Sand::CmicDmaRequest(op, r.dmaBufAddr(), Sand::CmicSbusAddr(r.sbusAddr().address(), 0),
                              r.numEntries(), 0, false);
}

class PlannedChip {
 public:
  // How a poll answers.
  enum class Answer { running, succeeded, failed, allOnes };

  PlannedChip(std::uint64_t seed, Zel::Seconds pollCost, Zel::VirtualTime& time)
      : seed_(seed), pollCost_(pollCost), time_(time) {
    processAction_ = currentSigbusAction();
    pulledCardPage();  // made here, not on a faulting path
    calls_.reserve(1024);
  }
  PlannedChip(PlannedChip const&) = delete;
  PlannedChip& operator=(PlannedChip const&) = delete;

  // A transfer starts: its plan is drawn. A planned bus error strikes here.
  void started(Sand::CmicDmaRequest const& request) {
    record(HamCall::Op::trigger, request);
    plan_ = planFor(seed_, transfers_++);
    polls_ = 0;
    if (plan_.kind == TransferPlan::Kind::sigbusAtStart) fault();
  }

  // A poll: takes its time, then answers (or faults) as the current plan says.
  Answer polled() {
    record(HamCall::Op::poll, {});
    time_.advance(pollCost_);
    ++polls_;
    if (settled_ || polls_ > pollBudget_) return Answer::succeeded;
    switch (plan_.kind) {
      case TransferPlan::Kind::finish:
        if (polls_ <= plan_.polls) return Answer::running;
        if (plan_.final == Sand::dmaSucceeded()) return Answer::succeeded;
        if (plan_.final == Sand::dmaFailed()) return Answer::failed;
        return Answer::allOnes;
      case TransferPlan::Kind::sigbusAtPoll:
        if (polls_ == plan_.polls) fault();
        return Answer::running;
      default:
        return Answer::running;
    }
  }

  // An abort of whatever runs; the current plan decides whether it faults.
  void aborted() {
    record(HamCall::Op::abort, {});
    if (plan_.kind == TransferPlan::Kind::sigbusAtAbort) fault();
  }

  static Sand::CmicDmaOperResult resultOf(Answer a) {
    switch (a) {
      case Answer::running:
        return Sand::dmaInProgress();
      case Answer::succeeded:
        return Sand::dmaSucceeded();
      case Answer::failed:
        return Sand::dmaFailed();
      case Answer::allOnes:
        break;
    }
    return Sand::dmaHwNotPresent();
  }

  // Past this many polls of one transfer, every poll answers done: a transfer the plan stalls
  // ends even when the engine has no time limit (a harness that cannot wait for ever).
  void pollBudgetIs(unsigned polls) { pollBudget_ = polls; }
  // Settled: every poll answers done and nothing faults any more (the chip works again).
  void settledIs(bool on) { settled_ = on; }
  // Off: planned bus errors are not raised (while a harness calls the HAM outside any guard).
  void faultsIs(bool on) { faults_ = on; }

  std::vector<HamCall> const& calls() const { return calls_; }
  void callsDelAll() { calls_.clear(); }
  // Calls made while the SIGBUS action found at creation was in force (no guard installed).
  std::size_t unguarded() const { return unguarded_; }
  std::uint64_t transfers() const { return transfers_; }

 private:
  bool guarded() const { return !sameHandler(currentSigbusAction(), processAction_); }
  void record(HamCall::Op op, Sand::CmicDmaRequest const& request) {
    calls_.push_back({op, request, Zel::now()});
    if (!guarded()) ++unguarded_;
  }
  void fault() {
    if (settled_ || !faults_ || !guarded()) return;
    touchPulledCard();  // raises SIGBUS; never completes
  }

  std::uint64_t seed_;
  Zel::Seconds pollCost_;
  Zel::VirtualTime& time_;
  struct sigaction processAction_ {};
  TransferPlan plan_;
  unsigned polls_ = 0;
  std::uint64_t transfers_ = 0;
  unsigned pollBudget_ = ~0u;
  bool settled_ = false;
  bool faults_ = true;
  std::vector<HamCall> calls_;
  std::size_t unguarded_ = 0;
};

// A HAM double over a planned chip. A start refused by the buffer check is not seen by the
// chip, as with a real HAM.
class PlannedChipHam : public ChipHamDouble {
 public:
  static Zel::Ptr<PlannedChipHam> PlannedChipHamIs(Zel::Name const& name, PlannedChip& chip,
                                                   Zel::Ptr<Fru::HamImpl> const& access) {
    return Zel::Ptr<PlannedChipHam>(new PlannedChipHam(name, chip, access));
  }

  void doTriggerDma(Sand::CmicDmaRequest const& request) override {
    doCheckDmaBufferRange(request);  // Zel::RangeException for a buffer outside the window
    if (!startMayGoOn(request)) return;
    flagStarted(request);
    chip_.started(request);
  }

  Sand::CmicDmaOperResult dmaOperResult() override {
    if (!transferCallMayGoOn("dmaOperResult")) return Sand::dmaFailed();
    Sand::CmicDmaOperResult const r = PlannedChip::resultOf(chip_.polled());
    if (isFinal(r)) clearDirections();
    return r;
  }

  void doAbortDma() override {
    if (!transferCallMayGoOn("doAbortDma")) return;
    clearDirections();
    chip_.aborted();
  }

 private:
  PlannedChipHam(Zel::Name const& name, PlannedChip& chip, Zel::Ptr<Fru::HamImpl> const& access)
      : ChipHamDouble(name, access), chip_(chip) {}
  PlannedChip& chip_;
};

// The result register's word for an answer of a channel of `kind`, given the word that started
// the channel (kept beside the status words where the result register is the control register).
inline Zel::U32 plannedWord(TestChipKind const& kind, ChannelRegisters const& channel,
                            PlannedChip::Answer a, Zel::U32 startWord) {
  if (a == PlannedChip::Answer::allOnes) return 0xFFFFFFFFu;
  Zel::U32 const kept = channel.result == channel.control ? startWord : 0;
  if (a == PlannedChip::Answer::running) return kept | kind.status.running;
  return kept | kind.endWord(a == PlannedChip::Answer::failed);
}

// The register access of a planned chip for a real chip HAM. Registers that show no transfer
// keep what was written (0 before that).
class PlannedRegisters : public Fru::HamImpl {
 public:
  static Zel::Ptr<PlannedRegisters> PlannedRegistersIs(TestChipKind const& kind,
                                                       PlannedChip& chip) {
    return Zel::Ptr<PlannedRegisters>(new PlannedRegisters(kind, chip));
  }

  void read32(Zel::U32 address, Zel::U32& value) override {
    ChannelRegisters c{};
    Sand::CmicDmaOperation op = Sand::dmaRead();
    if (kind_.channelAt(address, c, op) && address == c.result) {
      value = plannedWord(kind_, c, chip_.polled(), written(c.control));
      return;
    }
    value = written(address);
  }

  void write32(Zel::U32 address, Zel::U32 value) override {
    written_[address] = value;
    ChannelRegisters c{};
    Sand::CmicDmaOperation op = Sand::dmaRead();
    if (!kind_.channelAt(address, c, op) || address != c.control) return;
    if (value == kind_.abortWord) {
      chip_.aborted();
    } else if ((value & 1) != 0 && (value & 2) == 0) {
      chip_.started(Sand::CmicDmaRequest(op, written(c.hostMem),
                                         Sand::CmicSbusAddr(written(c.sbusWord), 0),
                                         written(c.count), 0, false));
    }
  }

  TestChipKind const& kind() const { return kind_; }

 private:
  PlannedRegisters(TestChipKind const& kind, PlannedChip& chip) : kind_(kind), chip_(chip) {}
  Zel::U32 written(Zel::U32 address) const {
    auto const it = written_.find(address);
    return it == written_.end() ? 0 : it->second;
  }

  TestChipKind const& kind_;
  PlannedChip& chip_;
  std::map<Zel::U32, Zel::U32> written_;
};

}  // namespace Hardware::Test
