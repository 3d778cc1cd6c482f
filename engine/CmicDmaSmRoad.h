// The steps of a request's road that CmicDmaSm's state machine takes in line, kept beside their
// public forms, which call the same steps: the log and count of a completion
// (doLogCompletedDma), and the start and the poll of a transfer inside the SIGBUS guard
// (doTriggerDma, dmaOperResult). The guard is a Zel::SigbusGuard of its own: its handler,
// action and jump point are shared by every engine of the process, and the single activity
// thread keeps their use to one guarded call at a time. Inside the library only.
#pragma once

#include <signal.h>

#include <exception>

#include "engine/CmicDmaSm.h"
#include "engine/EngineTrace.h"
#include "runtime/Assert.h"
#include "runtime/Clock.h"
#include "runtime/Ravelog.h"
#include "runtime/SigbusGuard.h"

namespace Hardware::Sand {

inline Zel::U64& CmicDmaSm::countOf(CmicDmaOperResult result) {
  auto const slot = static_cast<Zel::U32>(result);
  if (slot < kCmicDmaOperResults && countSlot_[slot] != nullptr) return *countSlot_[slot];
  Zel::U64& count = dmaCompletedCount_[result];
  if (slot < kCmicDmaOperResults) countSlot_[slot] = &count;
  return count;
}

// The assertions name the expressions as doLogCompletedDma() has always written them.
[[gnu::always_inline]] inline void CmicDmaSm::logCompletion(CmicDmaRequest const& failedRequest,
                                                            CmicDmaOperResult dmaResult,
                                                            Zel::U32 levels) {
  CMICDMASM_TRACE_IN(levels, 8, "doLogCompletedDma", name(),
                     "Request: " << failedRequest << " Result : " << dmaResult);
  ZEL_ASSERT(dmaResult != dmaInProgress());
  ZEL_ASSERT(dmaResult != dmaNotStarted());
  ++countOf(dmaResult);  // dmaCompletedCountInc(dmaResult, 1)
  Zel::Seconds const logTime = Zel::now();
  // Exactly one eviction per completion, decided before the new entry is stored: a log that
  // is already above a lowered limit keeps its size.
  if (dmaCompletedLog_.size() >= maxEventsInLog_ && !dmaCompletedLog_.empty()) {
    CMICDMASM_TRACE_IN(levels, 9, "doLogCompletedDma", name(), "Deleting old event from log");
    // The oldest leaves the ring's front, and the slot serves the newest at its back: a full log
    // allocates nothing. An entry already logged at this time is overwritten, as
    // dmaCompletedLogIs() does.
    dmaCompletedLog_.replaceOldest(logTime, failedRequest, dmaResult);
    return;
  }
  dmaCompletedLog_.emplaceNewest(logTime, failedRequest, dmaResult);
}

// The engine's guard. Its handler writes the "sigbus" line through the engine's facility, which
// stands at its place from the library's loading on (finding one by name would take a lock).
struct EngineSigbus {
  static void onSignal() noexcept { CMICDMASM_FACILITY.emitSignalSafe(0, "sigbus"); }
};
using EngineGuard = Zel::SigbusGuard<EngineSigbus>;

// The guard's install and restore as every guarded call makes them, kept in line with the call;
// a failure, which is rare, is reported out of line.
inline bool CmicDmaSm::guardInstall() {
  // Without the buffer there is nowhere to keep the action in force (the engine was cleaned
  // up): installing ours would lose it for good, so that counts as a failed install.
  sigbusCaught_ = savedSigaction_ != nullptr &&
                  EngineGuard::install(reinterpret_cast<struct sigaction*>(savedSigaction_)) >= 0;
  if (!sigbusCaught_) [[unlikely]] {
    guardInstallFailed();
    return false;
  }
  return true;
}

inline void CmicDmaSm::guardRestore() {
  // After a failed install nothing was installed and the buffer holds no saved action: the
  // action in force before the call is still in force.
  if (!sigbusCaught_) return;
  sigbusCaught_ = false;
  if (EngineGuard::restore(*reinterpret_cast<struct sigaction const*>(savedSigaction_)) < 0)
    guardRestoreFailed();
}

template <class Call>
[[gnu::always_inline]] inline CmicDmaOperResult CmicDmaSm::guardedHamCall(
    char const* operation, CmicDmaRequestKey const& key, Call&& call) {
  // Between sigsetjmp and the HAM's return nothing with a destructor is created: the jump
  // skips the frames above this one. A HAM that raises leaves the guard's run, which lets the
  // exception through, and is answered here. Without the guard a bus error (a vanished chip)
  // would end the process, so then the chip is not touched and the call fails.
  if (!guardInstall()) return unguardedCallRefused(operation, key);
  CmicDmaOperResult result;
  try {
    result = EngineGuard::run(call, [&] {
      handleSigbus(key);
      return dmaHwNotPresent();
    });
  } catch (std::exception const& e) {
    char const* const what = e.what();
    ZEL_RAVELOG("%s %s raised for request %s:%u: %s", name(), operation, key.name(), key.id(),
                what);
    CMICDMASM_TRACE(3, operation, name(),
                    " Request " << key << " failed: the HAM raised: " << what);
    result = dmaFailed();
  } catch (...) {
    ZEL_RAVELOG("%s %s raised for request %s:%u: %s", name(), operation, key.name(), key.id(),
                "an unknown exception");
    CMICDMASM_TRACE(3, operation, name(),
                    " Request " << key << " failed: the HAM raised an unknown exception");
    result = dmaFailed();
  }
  guardRestore();
  return result;
}

[[gnu::always_inline]] inline CmicDmaOperResult CmicDmaSm::triggerGuarded(
    CmicDmaRequestKey const& key, CmicDmaRequest const& dmaRequest, Zel::U32 levels) {
  CMICDMASM_TRACE_IN(levels, 8, "doTriggerDma", name(), "Key " << key << " Request " << dmaRequest);
  if (hwAccessible()) {
    // Read once: nothing between here and the guarded call below reaches the HAM.
    bool const stray = chipHam_->transferInProgress();
    if (stray) {
      // The HAM shows a transfer this engine did not start (one started through the HAM
      // directly): the channel is the engine's, so that transfer is stopped first.
      ZEL_RAVELOG("%s stopping a transfer the engine did not start before request %s:%u", name(),
                  key.name(), key.id());
      CMICDMASM_TRACE(3, "doTriggerDma", name(),
                      " Stopping a transfer the engine did not start before request " << key);
    }
    return guardedHamCall("doTriggerDma", key, [this, &dmaRequest, stray] {
      SandCmicDmaChipHam* const ham = chipHam_.ptr();
      // With no transfer in progress neither direction is flagged, so the start is allowed;
      // after an abort a flag may stay (a HAM whose abort leaves it, an observer that set it).
      if (stray) {
        ham->doAbortDma();
        if (!ham->startAllowed(dmaRequest)) return dmaFailed();
      }
      ham->doTriggerDma(dmaRequest);
      return dmaInProgress();
    });
  }
  ZEL_RAVELOG("%s DMA H/W not present when triggering request %s:%u", name(), key.name(), key.id());
  CMICDMASM_TRACE(5, "doTriggerDma", name(),
                  " DMA H/W not present when triggering request " << key);
  return dmaHwNotPresent();
}

[[gnu::always_inline]] inline CmicDmaOperResult CmicDmaSm::pollGuarded(CmicDmaRequestKey const& key,
                                                                       Zel::U32 levels) {
  CMICDMASM_TRACE_IN(levels, 8, "dmaOperResult", name(), "");
  if (hwAccessible()) {
    if (!chipHam_->transferInProgress()) {
      // The transfer was ended outside the engine (through the HAM directly): its result is
      // gone, so the request fails.
      ZEL_RAVELOG("%s Request %s:%u failed: no transfer in progress on the HAM", name(), key.name(),
                  key.id());
      CMICDMASM_TRACE(3, "dmaOperResult", name(),
                      " Request " << key << " failed: no transfer in progress on the HAM");
      return dmaFailed();
    }
    CmicDmaOperResult const r =
        guardedHamCall("dmaOperResult", key, [this] { return chipHam_.ptr()->dmaOperResult(); });
    if (r == dmaSucceeded() || r == dmaInProgress()) return r;
    ZEL_RAVELOG("%s Request %s:%u failed with result %s", name(), key.name(), key.id(),
                resultName(r));
    return r;
  }
  ZEL_RAVELOG("%s DMA H/W not present when processing DMA result of %s:%u", name(), key.name(),
              key.id());
  CMICDMASM_TRACE(5, "dmaOperResult", name(),
                  "DMA H/W not present when processing DMA result of " << key);
  return dmaHwNotPresent();
}

}  // namespace Hardware::Sand
