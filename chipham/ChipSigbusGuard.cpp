#include "chipham/ChipSigbusGuard.h"

#include <signal.h>

#include <cstdio>

#include "runtime/Assert.h"

namespace Hardware::Sand::ChipSigbusGuard {

namespace {

// The action that sigbus_catch() found in force.
struct sigaction savedAction;
// Looked up before the handler is installed: finding a facility by name takes a lock, which a
// signal handler must not.
Zel::TraceFacility const* handlerTrace = nullptr;

}  // namespace

void Tag::onSignal() noexcept {
  handlerTrace->emitSignalSafe(1, " sigbus ");
}

void sigbus_catch() {
  handlerTrace = &chipHamTrace();
  if (Guard::install(&savedAction) < 0) {
    std::perror("sigaction for SIGBUS ");
    ZEL_ASSERT_MSG(false, " Fail to install sigbus handler!");
  }
}

void sigbus_restore() {
  if (Guard::restore(savedAction) < 0) {
    std::perror("restoring sigaction for SIGBUS ");
    ZEL_ASSERT_MSG(false, " Fail to uninstall sigbus handler!");
  }
}

}  // namespace Hardware::Sand::ChipSigbusGuard
