#include "chipham/ChipSigbusGuard.h"

#include <signal.h>

#include <cstdio>
#include <cstring>

#include "chipham/ChipHamTrace.h"
#include "runtime/Assert.h"

namespace Hardware::Sand::ChipSigbusGuard {

sigjmp_buf jumpPoint;

namespace {

struct sigaction installedAction;
struct sigaction savedAction;
// Looked up before the handler is installed: finding a facility by name takes a lock, which a
// signal handler must not.
Zel::TraceFacility const* handlerTrace = nullptr;

void sigbus(int) {
  handlerTrace->emitSignalSafe(1, " sigbus ");
  siglongjmp(jumpPoint, 1);
}

}  // namespace

void sigbus_catch() {
  handlerTrace = &chipHamTrace();
  std::memset(&installedAction, 0, sizeof installedAction);
  std::memset(&savedAction, 0, sizeof savedAction);
  installedAction.sa_handler = sigbus;
  sigemptyset(&installedAction.sa_mask);
  installedAction.sa_flags = 0;
  if (sigaction(SIGBUS, &installedAction, &savedAction) < 0) {
    std::perror("sigaction for SIGBUS ");
    ZEL_ASSERT_MSG(false, " Fail to install sigbus handler!");
  }
}

void sigbus_restore() {
  if (sigaction(SIGBUS, &savedAction, nullptr) < 0) {
    std::perror("restoring sigaction for SIGBUS ");
    ZEL_ASSERT_MSG(false, " Fail to uninstall sigbus handler!");
  }
}

}  // namespace Hardware::Sand::ChipSigbusGuard
