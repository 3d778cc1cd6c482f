// SurvivalRig: one engine driving one of the three real chip HAMs, as a host agent builds it,
// for the survival matrix (SurvivalMatrixTest.cpp): a request directory, a status directory,
// a clock run by an activity loop under virtual time, and a client that watches every status
// so that an action can run from inside a status notification. A second directory, clock and
// HAM of the same kind stand by for the actions that re-point the engine.
//
// The chip behind the HAM is a scripted register file (ChipRegisters): every read answers the
// word of a running transfer while transfers are held and the word of a finished one once they
// are let end, whatever the address (so a HAM whose registers move, as Arad's do with cmicId,
// still reads a chip). A read takes 1 ms of virtual time, as a bus access takes real time,
// so a blocking poll reaches its time limit. sigbusOnNextAccessIs() makes the next access a
// genuine bus error, as a pulled card does (the test kit's pulled-card page).
//
// runInChild() runs one cell in a child process, so that an assertion or a fatal signal in
// one cell is reported with its text and the other cells still run.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ChipHamTesting.h"
#include "EngineTestRig.h"
#include "PulledCard.h"
#include "SigbusTesting.h"
#include "TestChipKinds.h"
#include "engine/CmicDmaSm.h"
#include "platform/HamImpl.h"
#include "runtime/Assert.h"
#include "runtime/Clock.h"
#include "runtime/Trace.h"

namespace Hardware::Test::Survival {

using Sand::CmicDmaOperation;
using Sand::CmicDmaOperResult;
using Sand::CmicDmaRequest;
using Sand::CmicDmaRequestConfig;
using Sand::CmicDmaRequestConfigDir;
using Sand::CmicDmaRequestKey;
using Sand::CmicDmaRequestStatus;
using Sand::CmicDmaRequestStatusDir;
using Sand::CmicDmaSm;
using Sand::CmicSbusAddr;
using Sand::SandCmicDmaChipHam;
using Zel::U32;

// The DMA memory window and the host buffer every good request uses.
inline constexpr U32 kWindowBase = 0x10000000;
inline constexpr U32 kWindowEnd = 0x10100000;
inline constexpr U32 kBuffer = 0x10000400;

// One chip kind as the rig's register file plays it, from its row of the tests' chip-kind table
// (TestChipKinds.h): its HAM and the HAM's type, and the words its result register reads while a
// transfer runs and once it has ended without error.
struct ChipKind {
  TestChipKind const& row;
  // The start fires the HAM's SIGBUS test switch.
  bool startFiresSigbusSwitch = row.startFiresSigbusSwitch;

  Zel::Type const* type() const { return row.hamType(); }
  U32 runningWord() const { return row.startedWord | row.status.running; }
  U32 doneWord() const { return row.startedWord | row.status.done; }
  char const* name() const { return row.title(); }
  Zel::Ptr<SandCmicDmaChipHam> hamIs(Zel::Name const& n, Zel::Ptr<Fru::HamImpl> const& regs) const {
    return row.kind().ham(n, regs);
  }
};

// Every kind of the tests' table, in the registry's order.
inline std::vector<ChipKind> const& chipKinds() {
  static std::vector<ChipKind> const kinds = [] {
    std::vector<ChipKind> out;
    for (TestChipKind const& row : testChipKinds()) out.push_back({row});
    return out;
  }();
  return kinds;
}

class ChipRegisters : public Fru::HamImpl {
 public:
  static constexpr Zel::Seconds kAccessTime = 0.001;

  static Zel::Ptr<ChipRegisters> ChipRegistersIs(ChipKind const& kind, Zel::VirtualTime& time) {
    return Zel::Ptr<ChipRegisters>(new ChipRegisters(kind, time));
  }

  void read32(U32, U32& value) override {
    access();
    time_.advance(kAccessTime);
    value = transfersEnd_ ? kind_.doneWord() : kind_.runningWord();
  }
  void write32(U32, U32) override { access(); }

  // Held: a started transfer keeps running. Let end: the next poll sees it done.
  void transfersEndIs(bool end) { transfersEnd_ = end; }
  void sigbusOnNextAccessIs() {
    pulledCardPage();  // made here, not on the faulting path (PulledCard.h)
    sigbusArmed_ = true;
  }
  std::size_t accesses() const { return accesses_; }

 private:
  ChipRegisters(ChipKind const& kind, Zel::VirtualTime& time) : kind_(kind), time_(time) {}

  // Nothing with a destructor is alive here while the access faults, so a guard may jump out.
  void access() {
    ++accesses_;
    if (!sigbusArmed_) return;
    sigbusArmed_ = false;
    touchPulledCard();
  }

  ChipKind const& kind_;
  Zel::VirtualTime& time_;
  bool transfersEnd_ = false;
  bool sigbusArmed_ = false;
  std::size_t accesses_ = 0;
};

// Where an action runs: from the rig's own code, or from inside a call out of the engine: the
// client's status notification in which a request's status first appears (before its start
// has run), in which it first shows dmaInProgress, or in which it gets a final result; an
// observer's notification of a HAM flag set or cleared (inside a guarded HAM call); or a trace
// sink given one of the engine's lines.
enum class Moment {
  outside,
  insideFirstStatus,
  insideInProgressStatus,
  insideFinalStatus,
  insideHamFlagSet,
  insideHamFlagClear,
  insideTraceLine,
};

inline char const* momentName(Moment m) {
  switch (m) {
    case Moment::outside:
      return "outside any notification";
    case Moment::insideFirstStatus:
      return "inside the first status notification";
    case Moment::insideInProgressStatus:
      return "inside the dmaInProgress status notification";
    case Moment::insideFinalStatus:
      return "inside a final-status notification";
    case Moment::insideHamFlagSet:
      return "inside the notification of a HAM flag set";
    case Moment::insideHamFlagClear:
      return "inside the notification of a HAM flag cleared";
    case Moment::insideTraceLine:
      return "inside a trace sink";
  }
  return "?";
}

inline bool isFinal(CmicDmaOperResult r) {
  return r != Sand::dmaNotStarted() && r != Sand::dmaInProgress();
}

inline std::string text(CmicDmaRequestKey const& key) {
  std::ostringstream os;
  os << key;
  return os.str();
}

// The client's view of the status directory: it watches every status that appears, and runs
// an armed hook once, from inside the notification it waits for.
class StatusWatch : public CmicDmaRequestStatusDir::NotifieeConst {
 public:
  using Hook = std::function<void(Moment)>;

  void armIs(Moment moment, CmicDmaRequestKey const& key, Hook hook) {
    moment_ = moment;
    key_ = key;
    hook_ = std::move(hook);
  }
  bool armed() const { return static_cast<bool>(hook_); }

  void onStatus(CmicDmaRequestKey const& key) override {
    Zel::Ptr<CmicDmaRequestStatus> const status = notifier()->status(key);
    if (!status) return;  // removed
    // Reactors are kept for the watch's life: dropping one from inside its own callback (an
    // action that withdraws its request from there) would pull its frame away.
    Zel::Ptr<ResultWatch> w(new ResultWatch(this));
    w->notifierIs(status);
    watches_.push_back(w);
    if (moment_ == Moment::insideFirstStatus && key == key_) fire();
  }

 private:
  class ResultWatch : public CmicDmaRequestStatus::NotifieeConst {
   public:
    explicit ResultWatch(StatusWatch* owner) : owner_(owner) {}
    void onResult() override {
      CmicDmaRequestStatus const& s = *notifier();
      if (!(s.key() == owner_->key_)) return;
      if ((owner_->moment_ == Moment::insideFinalStatus && isFinal(s.result())) ||
          (owner_->moment_ == Moment::insideInProgressStatus &&
           s.result() == Sand::dmaInProgress()))
        owner_->fire();
    }

   private:
    StatusWatch* owner_;
  };

  void fire() {
    if (!hook_) return;
    Hook hook = std::move(hook_);
    hook_ = nullptr;
    hook(moment_);
  }

  Moment moment_ = Moment::outside;
  CmicDmaRequestKey key_;
  Hook hook_;
  std::vector<Zel::Ptr<ResultWatch>> watches_;
};

// An observer of a HAM's flags: runs an armed hook once, from inside the notification of a flag
// set or cleared (which the HAM sends from inside the engine's guarded call).
class HamWatch : public SandCmicDmaChipHam::NotifieeConst {
 public:
  using Hook = std::function<void(Moment)>;
  void armIs(Moment moment, Hook hook) {
    moment_ = moment;
    hook_ = std::move(hook);
  }
  bool armed() const { return static_cast<bool>(hook_); }
  void onDmaOperationInProgress(CmicDmaOperation op) override {
    if (!hook_) return;
    auto const* ham = static_cast<SandCmicDmaChipHam const*>(notifier().ptr());
    bool const set = ham->dmaOperationInProgress(op);
    if (set != (moment_ == Moment::insideHamFlagSet)) return;
    Hook hook = std::move(hook_);
    hook_ = nullptr;
    hook(moment_);
  }

 private:
  Moment moment_ = Moment::outside;
  Hook hook_;
};

// A trace sink that runs an armed hook once, from inside the line of the engine that contains
// `marker`; every line is passed over otherwise.
class TraceHook : public Zel::TraceSink {
 public:
  using Hook = std::function<void(Moment)>;
  TraceHook() : previous_(Zel::traceSink()) { Zel::traceSinkIs(this); }
  ~TraceHook() override { Zel::traceSinkIs(previous_); }
  void armIs(std::string marker, Hook hook) {
    marker_ = std::move(marker);
    hook_ = std::move(hook);
  }
  bool armed() const { return static_cast<bool>(hook_); }
  void line(Zel::TraceRecord const& record) override {
    if (!hook_ || record.facility != "SandCmicDmaSm" ||
        record.text.find(marker_) == std::string_view::npos)
      return;
    Hook hook = std::move(hook_);
    hook_ = nullptr;
    hook(Moment::insideTraceLine);
  }

 private:
  Zel::TraceSink* previous_;
  std::string marker_;
  Hook hook_;
};

// The shared engine rig (EngineTestRig.h) over the kind's HAM "chip0", with what stands by.
class Rig : public EngineTestRig<> {
 public:
  explicit Rig(ChipKind const& chipKind) : kind(chipKind) {
    ham = kind.hamIs("chip0", regs);
    watch->notifierIs(statusDir);
    hamWatch->notifierIs(ham);
    makeEngine();
  }
  ~Rig() { engine = nullptr; }  // its clean-up is watched and runs inside the window

  ChipKind const& kind;
  Hardware::Test::DmaWindowScope window{kWindowBase, kWindowEnd};
  Zel::Ptr<Zel::Clock> otherClock = Zel::Clock::ClockIs("other clock");
  Zel::ActivityLoop otherLoop{otherClock};
  Zel::Ptr<CmicDmaRequestConfigDir> otherDir =
      CmicDmaRequestConfigDir::CmicDmaRequestConfigDirIs("other requests");
  Zel::Ptr<ChipRegisters> regs = ChipRegisters::ChipRegistersIs(kind, time);
  Zel::Ptr<ChipRegisters> otherRegs = ChipRegisters::ChipRegistersIs(kind, time);
  Zel::Ptr<SandCmicDmaChipHam> otherHam = kind.hamIs("chip1", otherRegs);
  Zel::Ptr<StatusWatch> watch{new StatusWatch()};
  Zel::Ptr<HamWatch> hamWatch{new HamWatch()};

  // The request the state's action is about ("this"), the one queued behind it ("next"), and a
  // key that no config ever has.
  CmicDmaRequestKey self{"c", 1};
  CmicDmaRequestKey next{"c", 2};
  CmicDmaRequestKey const ghost{"ghost", 7};
  CmicDmaRequestKey const fresh{"fresh", 1};

  // What went wrong, in order; an empty list is a cell that passed.
  std::vector<std::string> problems;
  void problem(std::string const& what) { problems.push_back(what); }

  static CmicDmaRequest goodRequest(CmicDmaOperation op = Sand::dmaRead()) {
    return CmicDmaRequest(op, kBuffer, CmicSbusAddr(0x40, 5), 3, 8, false);
  }
  // A buffer outside DMA memory: the HAM refuses it before touching a register.
  static CmicDmaRequest refusedRequest() {
    return CmicDmaRequest(Sand::dmaRead(), kWindowEnd, CmicSbusAddr(0x40, 5), 3, 8, false);
  }

  Zel::Ptr<CmicDmaRequestConfig> add(CmicDmaRequestKey const& key,
                                     CmicDmaRequest const& request = goodRequest()) {
    return EngineTestRig::add(key, request);
  }
  Zel::Ptr<CmicDmaRequestConfig> config(CmicDmaRequestKey const& key) const {
    Zel::Ptr<CmicDmaRequestConfig> c = configDir->requestConfig(key);
    if (!c) c = otherDir->requestConfig(key);
    return c;
  }
  // A state's precondition; a broken one means the cell does not test what it says.
  void expectResult(CmicDmaRequestKey const& key, CmicDmaOperResult want, char const* state) {
    if (result(key) == want) return;
    std::ostringstream os;
    os << "state " << state << ": " << key << " is " << result(key) << ", not " << want;
    problem(os.str());
  }

  void transfersEndIs(bool end) {
    regs->transfersEndIs(end);
    otherRegs->transfersEndIs(end);
  }

  // Runs the activity loops (both clocks) for `seconds` of virtual time in 10 ms steps, or until
  // `done` holds.
  template <class Done>
  bool driveUntil(Done const& done, Zel::Seconds seconds) {
    for (Zel::Seconds t = 0; t < seconds; t += 0.01) {
      if (done()) return true;
      loop.advanceBy(0.01);
      otherLoop.runDue();
    }
    return done();
  }
  void drive(Zel::Seconds seconds) {
    driveUntil([] { return false; }, seconds);
  }

  // The directories whose configs must end: the rig's own and the one the engine watches now.
  std::vector<Zel::Ptr<CmicDmaRequestConfigDir>> directories() const {
    std::vector<Zel::Ptr<CmicDmaRequestConfigDir>> dirs{configDir};
    Zel::Ptr<CmicDmaRequestConfigDir> const current = engine->configDir();
    if (current && current != configDir) dirs.push_back(current);
    return dirs;
  }
  bool served(CmicDmaRequestConfig const& c) const {
    Zel::Ptr<CmicDmaRequestStatus> const s = statusDir->status(c.key());
    return s && s->statusVersion() == c.configVersion() && isFinal(s->result());
  }
  bool allServed() const {
    for (auto const& dir : directories())
      for (auto const& [key, c] : dir->requestConfigMap())
        if (!served(*c)) return false;
    return true;
  }
  // Every config that has no final status at its version, with what its status says.
  std::vector<std::string> stranded() const {
    std::vector<std::string> out;
    for (auto const& dir : directories()) {
      for (auto const& [key, c] : dir->requestConfigMap()) {
        if (served(*c)) continue;
        std::ostringstream os;
        os << key << " (in " << dir->name() << ") configVersion " << c->configVersion();
        if (Zel::Ptr<CmicDmaRequestStatus> const s = statusDir->status(key)) {
          os << ", status at version " << s->statusVersion() << " says " << s->result();
        } else {
          os << ", no status";
        }
        out.push_back(os.str());
      }
    }
    return out;
  }
  void hook(Moment moment, CmicDmaRequestKey const& key, StatusWatch::Hook h) {
    watch->armIs(moment, key, std::move(h));
  }
  bool hookPending() const { return watch->armed() || hamWatch->armed(); }
};

// What a child process left: whether it exited 0, and otherwise how it ended and what it wrote.
struct ChildOutcome {
  bool passed;
  std::string text;
};

// A SIGBUS that reaches the process's own action (a signal raised outside any guard, as the
// HAM's doTriggerSigbus does) is counted and returns; a bus error that comes back at once,
// over and over, is a fault outside any guard and ends the child saying so.
inline volatile sig_atomic_t hostSigbusCount = 0;
inline void hostSigbusAction(int) {
  hostSigbusCount = hostSigbusCount + 1;
  if (hostSigbusCount > 3) {
    static char const text[] = "a bus error outside any guarded call reached the host's action\n";
    (void)!::write(2, text, sizeof text - 1);
    ::_exit(97);
  }
}

// Runs `body` (which returns the cell's problems, one per line) in a child process. The
// problems come back through a shared page; what the child wrote to stderr (an assertion's
// text, trace lines) is kept for a child that did not exit by itself. A child that is not done
// after 20 s of real time is stopped: a cell that hangs.
template <class Body>
ChildOutcome runInChild(Body const& body) {
  constexpr std::size_t kReportBytes = 1 << 16;
  void* const shared =
      ::mmap(nullptr, kReportBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) return {false, std::string("mmap: ") + std::strerror(errno)};
  char* const report = static_cast<char*>(shared);
  report[0] = '\0';
  std::fflush(stdout);
  std::fflush(stderr);
  int fds[2];
  if (::pipe(fds) != 0) {
    ::munmap(shared, kReportBytes);
    return {false, std::string("pipe: ") + std::strerror(errno)};
  }
  pid_t const pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    ::munmap(shared, kReportBytes);
    return {false, std::string("fork: ") + std::strerror(errno)};
  }
  if (pid == 0) {
    ::close(fds[0]);
    ::dup2(fds[1], 2);
    ::close(fds[1]);
    ::alarm(20);
    SigbusActionScope const host(hostSigbusAction);  // the child ends without undoing it
    std::string const problems = body();
    std::size_t const n = std::min(problems.size(), kReportBytes - 1);
    std::memcpy(report, problems.data(), n);
    report[n] = '\0';
    ::_exit(problems.empty() ? 0 : 1);
  }
  ::close(fds[1]);
  std::string output;
  char buffer[4096];
  for (;;) {
    ssize_t const n = ::read(fds[0], buffer, sizeof buffer);
    if (n > 0) {
      output.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  std::string const problems(report);
  ::munmap(shared, kReportBytes);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {true, ""};
  if (WIFEXITED(status) && WEXITSTATUS(status) == 1 && !problems.empty()) return {false, problems};
  std::ostringstream how;
  if (WIFSIGNALED(status)) {
    int const sig = WTERMSIG(status);
    if (sig == SIGALRM)
      how << "hung: stopped after 20 s";
    else
      how << "killed by signal " << sig << " (" << ::strsignal(sig) << ")";
  } else {
    how << "exited with status " << WEXITSTATUS(status);
  }
  std::string const tail =
      output.size() > 3000 ? "..." + output.substr(output.size() - 3000) : output;
  return {false, how.str() + ": " + tail + problems};
}

}  // namespace Hardware::Test::Survival
