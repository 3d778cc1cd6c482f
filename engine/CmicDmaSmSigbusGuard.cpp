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

bool CmicDmaSm::guardInstall() {
  // Without the buffer there is nowhere to keep the action in force (the engine was cleaned
  // up): installing ours would lose it for good, so that counts as a failed install.
  if (savedSigaction_ == nullptr) errno = EFAULT;
  sigbusCaught_ = savedSigaction_ != nullptr &&
                  EngineGuard::install(reinterpret_cast<struct sigaction*>(savedSigaction_)) >= 0;
  if (!sigbusCaught_) guardInstallFailed();
  return sigbusCaught_;
}

void CmicDmaSm::guardRestore() {
  // After a failed install nothing was installed and the buffer holds no saved action: the
  // action in force before is still in force.
  if (!sigbusCaught_ || savedSigaction_ == nullptr) return;
  sigbusCaught_ = false;
  if (EngineGuard::restore(*reinterpret_cast<struct sigaction const*>(savedSigaction_)) < 0)
    guardRestoreFailed();
}

void CmicDmaSm::guardInstallFailed() {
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
  // The HAM's flags stay as the bus error left them: they tell what the chip was doing. A start
  // after re-initialisation that finds one stops that transfer first (triggerGuarded).
  dmaHwPresent_ = false;
}

CmicDmaOperResult CmicDmaSm::doTriggerDma(CmicDmaRequestKey const& key,
                                          CmicDmaRequest const& dmaRequest) {
  return entry([&] { return triggerGuarded(key, dmaRequest, CMICDMASM_LEVELS()); });
}

CmicDmaOperResult CmicDmaSm::dmaOperResult(CmicDmaRequestKey const& key) {
  return entry([&] { return pollGuarded(key, CMICDMASM_LEVELS()); });
}

CmicDmaOperResult CmicDmaSm::doAbortDma(CmicDmaRequestKey const& key) {
  return entry([&] { return abortTransfer(key); });
}

CmicDmaOperResult CmicDmaSm::abortTransfer(CmicDmaRequestKey const& key) {
  ZEL_RAVELOG("%s aborting DMA Request %s:%u", name(), key.name(), key.id());
  CMICDMASM_TRACE(3, "doAbortDma", name(), "Aborting the DMA in progress for request " << key);
  if (hwAccessible()) {
    if (!chipHam_->transferInProgress()) {
      CMICDMASM_TRACE(3, "doAbortDma", name(),
                      " No transfer in progress on the HAM for request " << key);
      return dmaAborted();
    }
    return guardedHamCall("doAbortDma", key, [](SandCmicDmaChipHam& ham) {
      ham.doAbortDma();
      return dmaAborted();
    });
  }
  ZEL_RAVELOG("%s DMA H/W not present when aborting DMA request %s:%u", name(), key.name(),
              key.id());
  CMICDMASM_TRACE(5, "doAbortDma", name(), "DMA H/W not present when aborting request " << key);
  return dmaHwNotPresent();
}

}  // namespace Hardware::Sand
