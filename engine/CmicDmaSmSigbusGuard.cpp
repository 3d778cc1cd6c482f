// CmicDmaSm's SIGBUS guard and the three HAM calls it wraps (start, poll, abort): the guard's
// public forms (sigbus_catch, sigbus_restore), its failures and a bus error's answer, and the
// three calls. The guard itself and the start and the poll, which the road takes in line, are
// in engine/CmicDmaSmRoad.h.
#include <signal.h>

#include <cerrno>
#include <exception>

#include "engine/CmicDmaSm.h"
#include "engine/CmicDmaSmRoad.h"
#include "engine/EngineTrace.h"
#include "runtime/Ravelog.h"
#include "runtime/SigbusGuard.h"

namespace Hardware::Sand {

void CmicDmaSm::sigbus_catch() {
  guardInstall();
}

void CmicDmaSm::sigbus_restore() {
  guardRestore();
}

void CmicDmaSm::guardInstallFailed() {
  if (savedSigaction_ == nullptr) errno = EFAULT;
  int const error = errno;
  ZEL_RAVELOG("%s failed to install SIGBUS handler errno: %d", name(), error);
  CMICDMASM_TRACE(0, "sigbus_catch", name(),
                  "Fail to install SIGBUS handler!"
                      << "errno=" << error);
}

CmicDmaOperResult CmicDmaSm::unguardedCallRefused(char const* operation,
                                                  CmicDmaRequestKey const& key) {
  ZEL_RAVELOG("%s %s not made for request %s:%u: no SIGBUS handler installed", name(), operation,
              key.name(), key.id());
  CMICDMASM_TRACE(3, operation, name(),
                  " Request " << key << " failed: no SIGBUS handler installed, the chip is not "
                              << "touched");
  return dmaFailed();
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

CmicDmaOperResult CmicDmaSm::doTriggerDma(CmicDmaRequestKey const& key,
                                          CmicDmaRequest const& dmaRequest) {
  return triggerGuarded(key, dmaRequest, CMICDMASM_FACILITY.levels());
}

CmicDmaOperResult CmicDmaSm::dmaOperResult(CmicDmaRequestKey const& key) {
  return pollGuarded(key, CMICDMASM_FACILITY.levels());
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
