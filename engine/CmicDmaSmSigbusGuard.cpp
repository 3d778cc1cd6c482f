// CmicDmaSm's SIGBUS guard and the three HAM calls it wraps (start, poll, abort). The guard is a
// Zel::SigbusGuard of its own: its handler, action and jump point are shared by every engine of
// the process, and the single activity thread keeps their use to one guarded call at a time.
#include <signal.h>

#include <cerrno>
#include <exception>

#include "engine/CmicDmaSm.h"
#include "engine/EngineTrace.h"
#include "runtime/Ravelog.h"
#include "runtime/SigbusGuard.h"

namespace Hardware::Sand {

namespace {

// Looked up before the handler can run: finding a facility by name takes a lock.
Zel::TraceFacility const* sigbusTrace = nullptr;
struct EngineSigbus {
  static void onSignal() noexcept {
    if (sigbusTrace != nullptr) sigbusTrace->emitSignalSafe(0, "sigbus");
  }
};
using EngineGuard = Zel::SigbusGuard<EngineSigbus>;

}  // namespace

void CmicDmaSm::sigbusPrepare() {
  sigbusTrace = &cmicDmaSmTrace();
}

void CmicDmaSm::sigbus_catch() {
  guardInstall();
}

void CmicDmaSm::sigbus_restore() {
  guardRestore();
}

// The guard's install and restore as every guarded call makes them, kept in line with the call;
// a failure, which is rare, is reported out of line.
inline void CmicDmaSm::guardInstall() {
  sigbusCaught_ = false;
  // Without the buffer there is nowhere to keep the action in force (the engine was cleaned
  // up): installing ours would lose it for good, so that counts as a failed install.
  if (savedSigaction_ != nullptr &&
      EngineGuard::install(reinterpret_cast<struct sigaction*>(savedSigaction_)) >= 0) {
    sigbusCaught_ = true;
    return;
  }
  guardInstallFailed();
}

void CmicDmaSm::guardInstallFailed() {
  if (savedSigaction_ == nullptr) errno = EFAULT;
  int const error = errno;
  ZEL_RAVELOG("%s failed to install SIGBUS handler errno: %d", name(), error);
  CMICDMASM_TRACE(0, "sigbus_catch", name(),
                  "Fail to install SIGBUS handler!"
                      << "errno=" << error);
}

inline void CmicDmaSm::guardRestore() {
  // After a failed install nothing was installed and the buffer holds no saved action: the
  // action in force before the call is still in force.
  if (!sigbusCaught_) return;
  sigbusCaught_ = false;
  if (EngineGuard::restore(*reinterpret_cast<struct sigaction const*>(savedSigaction_)) < 0)
    guardRestoreFailed();
}

void CmicDmaSm::guardRestoreFailed() {
  int const error = errno;
  ZEL_RAVELOG("%s failed to uninstall SIGBUS handler errno:%d", name(), error);
  CMICDMASM_TRACE(0, "sigbus_restore", name(),
                  "Fail to uninstall SIGBUS handler!"
                      << "errno=" << error);
}

void CmicDmaSm::handleSigbus(CmicDmaRequestKey const& key) {
  ZEL_RAVELOG("%s SIGBUS handler invoked when processing %s:%u", name(), key.name(), key.id());
  CMICDMASM_TRACE(3, "handleSigbus", name(), "Request " << key << " failed. SIGBUS caught. ");
  dmaHwPresent_ = false;
  // The bus error cut the HAM's operation short, so its in-progress flag may still be set for a
  // transfer that has been given up. Left set, it would make the first request of the other
  // direction after re-initialisation trip the HAM's one-direction-at-a-time assertion.
  if (chipHam_) chipHam_->dmaOperationInProgressDelAll();
}

template <class Call>
CmicDmaOperResult CmicDmaSm::guardedHamCall(char const* operation, CmicDmaRequestKey const& key,
                                            Call&& call) {
  // Between sigsetjmp and the HAM's return nothing with a destructor is created: the jump
  // skips the frames above this one. A HAM that raises leaves the guard's run, which lets the
  // exception through, and is answered here.
  guardInstall();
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

CmicDmaOperResult CmicDmaSm::doTriggerDma(CmicDmaRequestKey const& key,
                                          CmicDmaRequest const& dmaRequest) {
  CMICDMASM_TRACE(8, "doTriggerDma", name(), "Key " << key << " Request " << dmaRequest);
  if (hwAccessible()) {
    if (chipHam_->transferInProgress()) {
      // The HAM shows a transfer this engine did not start (one started through the HAM
      // directly): the channel is the engine's, so that transfer is stopped first.
      ZEL_RAVELOG("%s stopping a transfer the engine did not start before request %s:%u", name(),
                  key.name(), key.id());
      CMICDMASM_TRACE(3, "doTriggerDma", name(),
                      " Stopping a transfer the engine did not start before request " << key);
    }
    return guardedHamCall("doTriggerDma", key, [this, &dmaRequest] {
      SandCmicDmaChipHam* const ham = chipHam_.ptr();
      if (ham->transferInProgress()) ham->doAbortDma();
      if (!ham->startAllowed(dmaRequest)) return dmaFailed();
      ham->doTriggerDma(dmaRequest);
      return dmaInProgress();
    });
  }
  ZEL_RAVELOG("%s DMA H/W not present when triggering request %s:%u", name(), key.name(), key.id());
  CMICDMASM_TRACE(5, "doTriggerDma", name(),
                  " DMA H/W not present when triggering request " << key);
  return dmaHwNotPresent();
}

CmicDmaOperResult CmicDmaSm::dmaOperResult(CmicDmaRequestKey const& key) {
  CMICDMASM_TRACE(8, "dmaOperResult", name(), "");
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

CmicDmaOperResult CmicDmaSm::doAbortDma(CmicDmaRequestKey const& key) {
  ZEL_RAVELOG("%s aborting DMA Request %s:%u", name(), key.name(), key.id());
  CMICDMASM_TRACE(3, "doAbortDma", name(), "Aborting the DMA in progress for request " << key);
  if (hwAccessible()) {
    if (!chipHam_->transferInProgress()) {
      CMICDMASM_TRACE(3, "doAbortDma", name(),
                      " No transfer in progress on the HAM for request " << key);
      return dmaAborted();
    }
    return guardedHamCall("doAbortDma", key, [this] {
      chipHam_.ptr()->doAbortDma();
      return dmaAborted();
    });
  }
  ZEL_RAVELOG("%s DMA H/W not present when aborting DMA request %s:%u", name(), key.name(),
              key.id());
  CMICDMASM_TRACE(5, "doAbortDma", name(), "DMA H/W not present when aborting request " << key);
  return dmaHwNotPresent();
}

}  // namespace Hardware::Sand
