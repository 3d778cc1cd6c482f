// The steps of a request's road that several of CmicDmaSm's phases share, taken in line: the
// lookups of a config and a status by key, kept from one to the next (configOf, statusOf); a
// key's place in the queue (queueOrFail); the walk that completion asks for (the dispatch's
// walkPendingDmaRequests, triggerNextAfterCompletion); the log and count of a completion
// (doLogCompletedDma); the frame of a public operation (entry); and the start and the poll of a
// transfer inside the SIGBUS guard (doTriggerDma, dmaOperResult), whose public forms call the
// same steps. The guard is a Zel::SigbusGuard of its own: its handler, action and jump point are
// shared by every engine of the process, and the single activity thread keeps their use to one
// guarded call at a time. Inside the library only.
#pragma once

#include <signal.h>

#include <exception>

#include "engine/CmicDmaSm.h"
#include "engine/EngineTrace.h"
#include "runtime/Assert.h"
#include "runtime/Clock.h"
#include "runtime/Exception.h"
#include "runtime/Ravelog.h"
#include "runtime/SigbusGuard.h"

namespace Hardware::Sand {

// ---- Lookups by key -------------------------------------------------------------------------

// In line on the road; the lookup itself is out of line.
inline CmicDmaRequestConfig* CmicDmaSm::configOf(CmicDmaRequestKey const& key) {
  CmicDmaRequestConfigDir const* dir = configDirPtr();
  if (dir == nullptr) return nullptr;
  // A directory sets a config's parent when it takes the config in and clears it when the
  // config leaves (removed or replaced), so a kept config whose parent is the watched directory
  // is what the lookup would find under its key.
  if (keptConfig_ && keptConfig_->parent() == dir && keptConfig_->key() == key)
    return keptConfig_.ptr();
  return configLookedUp(*dir, key);
}

inline CmicDmaRequestStatus* CmicDmaSm::statusOf(CmicDmaRequestKey const& key) {
  if (!statusDir_) return nullptr;
  if (keptStatus_ && keptStatus_->parent() == statusDir_.ptr() && keptStatus_->key() == key)
    return keptStatus_.ptr();
  return statusLookedUp(key);
}

// ---- The queue ------------------------------------------------------------------------------

// In line on the road; a request the queue cannot take is answered out of line.
[[gnu::always_inline]] inline bool CmicDmaSm::queueOrFail(CmicDmaRequestKey const& key) {
  try {
    pending_.enq(key);
    return true;
  } catch (Zel::RangeException const& e) {
    notQueued(key, e.what());
    return false;
  }
}

// ---- The walk of the queue (dispatch), as a completion asks for it --------------------------

[[gnu::always_inline]] inline void CmicDmaSm::walkPendingDmaRequests() {
  Zel::U32 levels = CMICDMASM_LEVELS();
  CMICDMASM_TRACE_IN(levels, 8, "maybeTriggerNextDmaRequest", name(),
                     " Triggering next DMA Request ");
  // An empty queue, as after the last completion, is not walked at all; a walk may reach a
  // client, so the levels are read again after it.
  if (!pending_.empty()) {
    if (headTakenUp()) return;
    levels = CMICDMASM_LEVELS();
  }
  if (((levels >> 8) & 1u) != 0) [[unlikely]] {
    CMICDMASM_TRACE_IN(levels, 8, "maybeTriggerNextDmaRequest", name(),
                       " No more DMA Requests to process ");
    // The line's sink may have queued a request (and started it, arming the clock for it): the
    // queue is walked again, and the clock is left to a head taken up.
    if (!pending_.empty() && headTakenUp()) return;
  }
  clockTimeMinIs(Zel::kNever);
}

[[gnu::always_inline]] inline void CmicDmaSm::triggerNextAfterCompletion() {
  if (dispatching_) {
    triggerPending_ = true;
  } else if (pending_.empty()) {
    // The walk of an empty queue (after the last completion, as a rule) writes its lines and
    // disarms the clock; it reaches no client and completes nothing, so it needs no dispatch
    // around it.
    walkPendingDmaRequests();
  } else {
    triggerNext();
  }
}

// ---- The log of a completion ----------------------------------------------------------------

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

// ---- The SIGBUS guard and the guarded HAM calls ---------------------------------------------

// The engine's guard. Its handler writes the "sigbus" line through the engine's facility, whose
// pointer is set from the library's loading on (finding it by name would take a lock).
struct EngineSigbus {
  static void onSignal() noexcept { CMICDMASM_FACILITY.emitSignalSafe(0, "sigbus"); }
};
using EngineGuard = Zel::SigbusGuard<EngineSigbus>;

// A public operation's frame: the engine is kept alive until it returns (a call out of it may
// drop the last reference to the engine), and an exception that leaves it (a client's
// notification that throws) leaves the engine whole, its clock armed for its queue. The road's
// own steps call the bodies directly and pay for neither.
template <class Body>
[[gnu::always_inline]] inline auto CmicDmaSm::entry(Body&& body) -> decltype(body()) {
  Zel::KeepAlive const keep(*this);
  try {
    return body();
  } catch (...) {
    unwound();
    throw;
  }
}

template <class Call>
[[gnu::always_inline]] inline CmicDmaOperResult CmicDmaSm::guardedHamCall(
    char const* operation, CmicDmaRequestKey const& key, Call&& call) {
  // The HAM is kept alive across the call: an observer of its flags may replace it from inside,
  // and the engine then keeps the HAM it replaced while a guarded access is under way (hamIs());
  // the engine itself is kept alive by the public operation the call is made in. The
  // action in force is kept in this frame, so that whatever runs inside the call
  // (handleInitialized(), another engine's guarded call) cannot take it away, and the guard is
  // installed even when the engine holds no buffer of its own. Between sigsetjmp and the HAM's
  // return nothing with a destructor is created: the jump skips the frames above the guard's run. A
  // HAM that raises leaves the guard's run, which lets the exception through, and is answered here.
  // Without the guard a bus error (a vanished chip) would end the process, so when the system
  // refuses to install it the chip is not touched and the call fails.
  SandCmicDmaChipHam& ham = *chipHam_;
  struct sigaction saved;
  if (EngineGuard::install(&saved) < 0) [[unlikely]] {
    guardInstallFailed();
    return unguardedCallRefused(operation, key);
  }
  CmicDmaOperResult result;
  try {
    result = EngineGuard::run([&] { return call(ham); },
                              [&] {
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
  if (EngineGuard::restore(saved) < 0) [[unlikely]]
    guardRestoreFailed();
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
    return guardedHamCall("doTriggerDma", key, [&dmaRequest, stray](SandCmicDmaChipHam& ham) {
      // With no transfer in progress neither direction is flagged, so the start is allowed;
      // after an abort a flag may stay (a HAM whose abort leaves it, an observer that set it).
      if (stray) {
        ham.doAbortDma();
        if (!ham.startAllowed(dmaRequest)) return dmaFailed();
      }
      ham.doTriggerDma(dmaRequest);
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
    CmicDmaOperResult const r = guardedHamCall(
        "dmaOperResult", key, [](SandCmicDmaChipHam& ham) { return ham.dmaOperResult(); });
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
