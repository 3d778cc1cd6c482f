// EngineRig: one DMA engine over an in-process register file, under virtual time, for the
// benchmarks and the allocation test.
//
// The register file is the test kit's scripted one (tests/support/ChipRegisterFile.h): a read of
// a channel's result register shows the transfer done on the `pollsUntilDone`-th read after the
// last register write (1: done at the first poll; 0: never done, the transfer stays running),
// so the rig measures the engine and the HAM and nothing of a device. Time is virtual: a
// non-blocking request's wake-up is reached by moving the clock, never by waiting; rigs that
// run side by side share one virtual time. The rig switches both trace facilities off and puts
// their levels back when it goes. RequestLoop drives one key's request over and over, DepthLoop
// one request at a time behind a queue of a given depth, LogLoop the log alone; FloorRig runs
// the floor on the same register file.
#pragma once

#include <signal.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <vector>

#include "ChipRegisterFile.h"
#include "TestChipKinds.h"
#include "engine/CmicDmaSm.h"
#include "engine/EngineTrace.h"
#include "kinds/ChipKinds.h"
#include "platform/DmaMemory.h"
#include "runtime/Clock.h"
#include "runtime/Trace.h"

namespace Bench {

using Hardware::Sand::CmicDmaOperResult;
using Hardware::Sand::CmicDmaRequest;
using Hardware::Sand::CmicDmaRequestKey;
using Zel::U32;

// A chip kind of the registry (kinds/ChipKinds.h), as the rigs take it: its HAM factory and
// name come from there. The kinds the benchmarks and tests name are spelt out below.
struct Chip {
  Hardware::Kinds::ChipKind const* kind;
  static Chip const arad, fe1600, fe3200;
};
inline Chip const Chip::arad{Hardware::Kinds::chipKind("arad")};
inline Chip const Chip::fe1600{Hardware::Kinds::chipKind("fe1600")};
inline Chip const Chip::fe3200{Hardware::Kinds::chipKind("fe3200")};

inline char const* chipName(Chip chip) {
  return chip.kind->name;
}

// Every kind of the registry, in its order.
inline std::vector<Chip> everyChip() {
  std::vector<Chip> chips;
  for (Hardware::Kinds::ChipKind const& kind : Hardware::Kinds::chipKinds())
    chips.push_back({&kind});
  return chips;
}

// The DMA memory window of every rig: wide enough for any transfer the benchmarks ask for.
inline constexpr U32 kDmaBase = 0x00100000;
inline constexpr U32 kDmaEnd = 0xF0000000;

// The tests' scripted register file of the chip (tests/support/ChipRegisterFile.h).
class RegisterFile : public Hardware::Test::ChipRegisterFile {
 public:
  RegisterFile(Chip chip, U32 pollsUntilDone)
      : ChipRegisterFile(Hardware::Test::testChipKind(*chip.kind), pollsUntilDone) {}
};

// The kind's HAM, named as its kind, over `regs`.
inline Zel::Ptr<Hardware::Sand::SandCmicDmaChipHam> chipHamOf(Chip chip,
                                                              Zel::Ptr<Fru::HamImpl> const& regs) {
  return Hardware::Test::chipHamOf(Hardware::Test::testChipKind(*chip.kind), regs);
}

// A read of `numEntries` 16-byte entries into buffer 0 or 1 of DMA memory. A client that asks
// for the same key again changes its request; flipping the buffer is that change.
inline CmicDmaRequest requestOf(U32 numEntries, bool blocking = false, U32 buffer = 0) {
  return CmicDmaRequest(Hardware::Sand::dmaRead(), kDmaBase + buffer * 0x1000u,
                        Hardware::Sand::CmicSbusAddr(0x10, 5), numEntries, 16, blocking);
}

// Switches every level of both facilities off (or on) for its life.
class TraceLevels {
 public:
  explicit TraceLevels(U32 mask)
      : engine_(Hardware::Sand::cmicDmaSmTrace()),
        ham_(Zel::traceFacility("SandCmicDmaChipHam")),
        engineBefore_(engine_.levels()),
        hamBefore_(ham_.levels()) {
    engine_.levelsIs(mask);
    ham_.levelsIs(mask);
  }
  ~TraceLevels() {
    engine_.levelsIs(engineBefore_);
    ham_.levelsIs(hamBefore_);
  }
  TraceLevels(TraceLevels const&) = delete;
  TraceLevels& operator=(TraceLevels const&) = delete;

 private:
  Zel::TraceFacility& engine_;
  Zel::TraceFacility& ham_;
  U32 engineBefore_;
  U32 hamBefore_;
};

struct EngineRig {
  // With `sharedTime`, the rig runs on that virtual time (another rig's, side by side with it);
  // otherwise it installs its own.
  explicit EngineRig(Chip chip = Chip::fe1600, U32 pollsUntilDone = 1,
                     Zel::VirtualTime* sharedTime = nullptr)
      : ownTime(sharedTime != nullptr ? nullptr : new Zel::VirtualTime(100.0)),
        time(sharedTime != nullptr ? *sharedTime : *ownTime),
        regs(new RegisterFile(chip, pollsUntilDone)),
        ham(chipHamOf(chip, regs)) {
    Hardware::dmaMemoryWindowIs(kDmaBase, kDmaEnd);
    engine = Hardware::Sand::cmicDmaSmFactory(configDir, statusDir, clock, ham);
  }
  ~EngineRig() { engine = nullptr; }
  EngineRig(EngineRig const&) = delete;
  EngineRig& operator=(EngineRig const&) = delete;

  // Adds a config under ("rig", id); the engine takes it in at once.
  Zel::Ptr<Hardware::Sand::CmicDmaRequestConfig> add(U32 id, CmicDmaRequest const& request) {
    return configDir->requestConfigIs(CmicDmaRequestKey("rig", id), request);
  }
  CmicDmaOperResult result(U32 id) const {
    auto const s = statusDir->status(CmicDmaRequestKey("rig", id));
    return s ? s->result() : Hardware::Sand::dmaNotStarted();
  }
  // Moves the clock to the engine's wake-up, which polls the transfer under way.
  void wake() { loop.advanceTo(engine->zelClock()->timeMin()); }
  Zel::U64 succeeded() const { return engine->dmaCompletedCount(Hardware::Sand::dmaSucceeded()); }

  TraceLevels quiet{0};
  std::unique_ptr<Zel::VirtualTime> ownTime;
  Zel::VirtualTime& time;
  Zel::Ptr<Zel::Clock> clock = Zel::Clock::ClockIs("clock");
  Zel::ActivityLoop loop{clock};
  Zel::Ptr<Hardware::Sand::CmicDmaRequestConfigDir> configDir =
      Hardware::Sand::CmicDmaRequestConfigDir::CmicDmaRequestConfigDirIs("rig");
  Zel::Ptr<Hardware::Sand::CmicDmaRequestStatusDir> statusDir =
      Hardware::Sand::CmicDmaRequestStatusDir::CmicDmaRequestStatusDirIs("rig.status");
  Zel::Ptr<RegisterFile> regs;
  Zel::Ptr<Hardware::Sand::SandCmicDmaChipHam> ham;
  Zel::Ptr<Hardware::Sand::CmicDmaSm> engine;
};

// The road of one request, over and over, on one key: the client changes the config's
// request (a new version), the engine starts it, and for a non-blocking request the clock's
// wake-up polls it done and completes it. A blocking request is served inside the change.
class RequestLoop {
 public:
  RequestLoop(EngineRig& rig, U32 numEntries, bool blocking)
      : rig_(rig),
        requests_{requestOf(numEntries, blocking, 0), requestOf(numEntries, blocking, 1)},
        config_(rig.add(0, requests_[0])) {
    if (!blocking) rig_.wake();
  }
  void one() {
    if (requests_[0].blocking()) {
      // Served in place, without the clock: time passes as the transfer would have taken it,
      // so that each completion is logged at its own time, as on a real clock.
      rig_.time.advance(rig_.engine->dmaDurationEstimate(requests_[0].numEntries()));
      config_->requestIs(requests_[++i_ & 1]);
    } else {
      config_->requestIs(requests_[++i_ & 1]);
      rig_.wake();
    }
  }

 private:
  EngineRig& rig_;
  CmicDmaRequest requests_[2];
  Zel::Ptr<Hardware::Sand::CmicDmaRequestConfig> config_;
  Zel::U64 i_ = 0;
};

// Requests with `n` pending: each one() completes the head (which starts the next) and the
// client asks again for the key just served, at the tail. The constructor runs one full round
// (at least `warm` requests), so that every key has its status and the log is full.
class DepthLoop {
 public:
  DepthLoop(EngineRig& rig, U32 n, Zel::U64 warm) : rig_(rig), n_(n) {
    configs_.reserve(n);
    for (U32 k = 0; k < n; ++k) configs_.push_back(rig.add(k, requestOf(1)));
    for (Zel::U64 i = 0; i < std::max<Zel::U64>(n, warm); ++i) one();
  }
  void one() {
    rig_.wake();
    Zel::U64 const round = served_ / n_;
    configs_[served_ % n_]->requestIs(requestOf(1, false, static_cast<U32>((round + 1) & 1)));
    ++served_;
  }
  bool depthHeld() const { return rig_.engine->pendingDmaRequests() == n_; }

 private:
  EngineRig& rig_;
  U32 n_;
  std::vector<Zel::Ptr<Hardware::Sand::CmicDmaRequestConfig>> configs_;
  Zel::U64 served_ = 0;
};

// doLogCompletedDma alone, into a log of `max` entries kept full: each one() is one eviction
// and one insertion. Each entry is keyed by its logTime, so time moves on between completions.
class LogLoop {
 public:
  LogLoop(EngineRig& rig, U32 max) : rig_(rig) {
    rig.engine->maxEventsInLogIs(max);
    for (U32 k = 0; k < max; ++k) one();
  }
  void one() {
    rig_.time.advance(1e-6);
    rig_.engine->doLogCompletedDma(request_, Hardware::Sand::dmaSucceeded());
  }

 private:
  EngineRig& rig_;
  CmicDmaRequest const request_ = requestOf(1);
};

// The floor of one request: the HAM's start and one poll, each inside the guard the engine
// puts around a HAM call, called directly (no engine, no directories) on a register file
// whose status reads done at the first poll.
class FloorRig {
 public:
  explicit FloorRig(Chip chip = Chip::fe1600)
      : regs_(new RegisterFile(chip, 1)),
        ham_(chipHamOf(chip, regs_)),
        saved_(new unsigned char[sizeof(struct sigaction)]) {
    Hardware::dmaMemoryWindowIs(kDmaBase, kDmaEnd);
    std::memset(&action(), 0, sizeof(struct sigaction));
    action().sa_handler = onSigbus;
  }
  FloorRig(FloorRig const&) = delete;
  FloorRig& operator=(FloorRig const&) = delete;

  CmicDmaOperResult one() {
    CmicDmaRequest const& request = requests_[++i_ & 1];
    guarded([&] {
      ham_.ptr()->doTriggerDma(request);
      return Hardware::Sand::dmaInProgress();
    });
    return guarded([&] { return ham_.ptr()->dmaOperResult(); });
  }

 private:
  static struct sigaction& action() {
    static struct sigaction a;
    return a;
  }
  static sigjmp_buf& jumpPoint() {
    static sigjmp_buf j;
    return j;
  }
  static void onSigbus(int) { siglongjmp(jumpPoint(), 1); }

  // Call for call the engine's guard: install the handler, saving the action in force; set
  // the jump point with the signal mask saved; call; restore the saved action.
  template <class Call>
  CmicDmaOperResult guarded(Call&& call) {
    CmicDmaOperResult volatile result = Hardware::Sand::dmaHwNotPresent();
    struct sigaction* saved = reinterpret_cast<struct sigaction*>(saved_.get());
    sigaction(SIGBUS, &action(), saved);
    if (sigsetjmp(jumpPoint(), 1) == 0) result = call();
    sigaction(SIGBUS, saved, nullptr);
    return result;
  }

  TraceLevels quiet_{0};
  Zel::Ptr<RegisterFile> regs_;
  Zel::Ptr<Hardware::Sand::SandCmicDmaChipHam> ham_;
  std::unique_ptr<unsigned char[]> saved_;
  CmicDmaRequest requests_[2] = {requestOf(1, false, 0), requestOf(1, false, 1)};
  Zel::U64 i_ = 0;
};

}  // namespace Bench
