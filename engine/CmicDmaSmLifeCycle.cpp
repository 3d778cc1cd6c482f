// CmicDmaSm's life cycle: creation, initialisation, clean-up, and the binding of its inputs.
#include <signal.h>

#include <algorithm>
#include <exception>
#include <unordered_set>

#include "engine/CmicDmaSm.h"
#include "engine/CmicDmaSmRoad.h"
#include "engine/EngineTrace.h"
#include "runtime/Assert.h"
#include "runtime/Ravelog.h"
#include "runtime/Type.h"

namespace Hardware::Sand {

using Zel::Seconds;
using Zel::U32;

// Made before the other objects of the library with dynamic initialisation, so that whatever
// they write while the library loads finds the facility.
[[gnu::init_priority(101)]] EngineTraceFacility engineTrace;

// ---- Construction, initialisation, clean-up -------------------------------------------------

CmicDmaSm::CmicDmaSm(Zel::Ptr<CmicDmaRequestConfigDir> const& configDir,
                     Zel::Ptr<CmicDmaRequestStatusDir> const& statusDir,
                     Zel::Ptr<Zel::Clock const> const& clock,
                     Zel::Ptr<SandCmicDmaChipHam> const& chipHam) {
  if (configDir) zelConfigDir_ = Zel::Ptr<ZelConfigDir>(new ZelConfigDir(this, configDir));
  statusDir_ = statusDir;
  if (clock) zelClock_ = Zel::Ptr<ZelClock>(new ZelClock(this, clock));
  chipHam_ = chipHam;
  // Every other attribute holds its default from the member initialisers. Nobody counts the
  // engine yet, so the bodies run without keeping it alive.
  triggerNext();
  initialize();
}

Zel::Ptr<CmicDmaSm> CmicDmaSm::CmicDmaSmIs(Zel::Ptr<CmicDmaRequestConfigDir> const& configDir,
                                           Zel::Ptr<CmicDmaRequestStatusDir> const& statusDir,
                                           Zel::Ptr<Zel::Clock const> const& clock,
                                           Zel::Ptr<SandCmicDmaChipHam> const& chipHam) {
  Zel::Ptr<CmicDmaSm> sm(new CmicDmaSm(configDir, statusDir, clock, chipHam));
  sm->hasNotificationActiveIs(true);
  return sm;
}

Zel::Ptr<CmicDmaSm> cmicDmaSmFactory(Zel::Ptr<CmicDmaRequestConfigDir> const& configDir,
                                     Zel::Ptr<CmicDmaRequestStatusDir> const& statusDir,
                                     Zel::Ptr<Zel::Clock const> const& clock,
                                     Zel::Ptr<SandCmicDmaChipHam> const& chipHam) {
  return CmicDmaSm::CmicDmaSmIs(configDir, statusDir, clock, chipHam);
}

CmicDmaSm::~CmicDmaSm() {
  // Nothing here calls a client: clean-up writes no status, and a transfer under way is left to
  // its HAM (an abort would notify the HAM's observers from inside the destructor). The reactors
  // let the engine go first, so that nothing a trace sink does from inside clean-up's line
  // reaches an engine being destroyed.
  zelDoZombieReactors(true);
  if (zelConfigDir_) zelConfigDir_->cmicDmaSmIs(nullptr);
  if (zelClock_) zelClock_->cmicDmaSmIs(nullptr);
  dmaRequestSmDelAll();
  // Reactors made elsewhere (through the catalogue) that still reach the engine let it go too.
  while (!boundRequestSms_.empty()) (*boundRequestSms_.begin())->detach();
  cleanup();
  pending_.delAll();
}

void CmicDmaSm::requestSmBound(CmicDmaRequestSm* sm, bool bound) {
  if (bound) {
    boundRequestSms_.insert(sm);
  } else {
    boundRequestSms_.erase(sm);
  }
}

Zel::Ptr<Zel::Type const> CmicDmaSm::fwkType() const {
  return _fwkType();
}

void CmicDmaSm::hasNotificationActiveIs(bool active) {
  if (zelConfigDir_) zelConfigDir_->hasNotificationActiveIs(active);
  if (zelClock_) zelClock_->hasNotificationActiveIs(active);
  for (auto const& [key, sm] : dmaRequestSm_) sm->hasNotificationActiveIs(active);
}

void CmicDmaSm::zelDoZombieReactors(bool zombie) {
  if (zelConfigDir_) zelConfigDir_->zelDoZombieReactors(zombie);
  if (zelClock_) zelClock_->zelDoZombieReactors(zombie);
  for (auto const& [key, sm] : dmaRequestSm_) sm->zelDoZombieReactors(zombie);
}

void CmicDmaSm::handleInitialized() {
  entry([this] { initialize(); });
}

void CmicDmaSm::initialize() {
  CMICDMASM_TRACE(1, "handleInitialized", name(), "");
  // After a clean-up, the requests it dropped (and any config whose version was never served)
  // are queued again: nothing else would give them a final status.
  if (cleanedUp_) requeueUnserved();
  // With requests pending (re-initialisation while a transfer runs, or after a caught SIGBUS
  // left some queued), the clock's next pass polls the transfer under way or starts the head;
  // disarming it would leave them waiting for ever.
  clockTimeMinIs(pending_.empty() ? Zel::kNever : Zel::now());
  delete[] savedSigaction_;
  savedSigaction_ = new unsigned char[sizeof(struct sigaction)];
  dmaHwPresent_ = true;
  ZEL_TRACE(CMICDMASM_FACILITY, 1,
            "handleInitialized"
                << " init done.  dmaAccess=" << dmaHwPresent_);
  initialized_ = true;
}

bool CmicDmaSm::versionServed(CmicDmaRequestConfig const& config) const {
  Zel::Ptr<CmicDmaRequestStatus> const status =
      statusDir_ ? statusDir_->status(config.key()) : nullptr;
  return status && status->statusVersion() == config.configVersion() &&
         isFinalResult(status->result());
}

void CmicDmaSm::requeueUnserved() {
  cleanedUp_ = false;
  CmicDmaRequestConfigDir const* const dir = configDirPtr();
  if (dir == nullptr || !statusDir_) return;
  std::vector<CmicDmaRequestKey> unserved;
  for (auto const& [key, config] : dir->requestConfigMap()) {
    if (config && !key.null() && !versionServed(*config)) unserved.push_back(key);
  }
  std::sort(unserved.begin(), unserved.end());
  for (CmicDmaRequestKey const& key : unserved) {
    ZEL_RAVELOG("%s request %s:%u queued again at initialisation", name(), key.name(), key.id());
    CMICDMASM_TRACE(3, "handleInitialized", name(),
                    " Request " << key << " has no final status; queued again");
    queueOrFail(key);
  }
}

void CmicDmaSm::handleCleanup() {
  entry([this] { cleanup(); });
}

void CmicDmaSm::cleanup() {
  CMICDMASM_TRACE(1, "handleCleanup", name(), "");
  // No transfer is aborted and no status is written: the requests dropped here are queued
  // again by the next initialisation (requeueUnserved), whose start stops a transfer left
  // running on the chip first.
  dmaRequestSmDelAll();
  dmaCompletedLogDelAll();
  dmaCompletedCountDelAll();
  pendingDmaRequestDelAll();
  underWay_ = false;
  keptConfig_ = nullptr;
  keptStatus_ = nullptr;
  headConfig_ = nullptr;
  headStatus_ = nullptr;
  delete[] savedSigaction_;
  savedSigaction_ = nullptr;
  sigbusCaught_ = false;
  dmaHwPresent_ = false;
  cleanedUp_ = true;
  if (!EngineGuard::inAccess()) formerHams_.clear();
}

std::vector<Zel::Ptr<CmicDmaRequestConfig>> CmicDmaSm::takenIn() const {
  std::vector<Zel::Ptr<CmicDmaRequestConfig>> out;
  std::unordered_set<CmicDmaRequestConfig const*> seen;
  auto const add = [&](Zel::Ptr<CmicDmaRequestConfig> const& config) {
    if (config && seen.insert(config.ptr()).second) out.push_back(config);
  };
  if (CmicDmaRequestConfigDir const* dir = configDirPtr()) {
    for (auto it = pending_.begin(); !it.atEnd(); ++it) add(dir->requestConfig(*it));
    // Since a clean-up, the configs it dropped are still the engine's to serve (the next
    // initialisation queues them again): each listed config whose version has no final status.
    if (cleanedUp_) {
      for (auto const& [key, config] : dir->requestConfigMap())
        if (config && !key.null() && !versionServed(*config)) add(config);
    }
  }
  for (auto const& [key, sm] : dmaRequestSm_) add(sm->config());
  return out;
}

void CmicDmaSm::endRequests(std::vector<Zel::Ptr<CmicDmaRequestConfig>> const& configs,
                            char const* operation, char const* why) {
  if (!statusDir_) return;
  for (Zel::Ptr<CmicDmaRequestConfig> const& config : configs) {
    CmicDmaRequestKey const key = config->key();
    // Still listed under its key by the directory now watched: served from there (a config
    // of the new directory under the same key owns the key's status too).
    if (requestListed(key)) continue;
    if (auto const sm = dmaRequestSm(key); sm && sm->config() == config) dmaRequestSmDel(key);
    U32 const version = config->configVersion();
    Zel::Ptr<CmicDmaRequestStatus> status = statusDir_->status(key);
    if (status && status->statusVersion() == version && isFinalResult(status->result())) continue;
    ZEL_RAVELOG("%s request %s:%u ended by %s", name(), key.name(), key.id(), why);
    CMICDMASM_TRACE(3, operation, name(),
                    " Request " << key << " configVersion " << version << " ended by " << why
                                << " with result " << dmaAborted());
    finalStatusIs(key, version, dmaAborted());
  }
}

void CmicDmaSm::finalStatusIs(CmicDmaRequestKey const& key, U32 version, CmicDmaOperResult result) {
  // The status is written the way a start writes it, then given its final result; each write
  // notifies, and a client may change the directory in between. A notification that throws
  // stops neither write: the exception goes on to the caller once the result is written.
  std::exception_ptr thrown;
  Zel::Ptr<CmicDmaRequestStatus> status = statusDir_->status(key);
  try {
    if (status) {
      status->statusVersionIs(version);
    } else {
      status = statusDir_->statusIs(key, version);
    }
  } catch (...) {
    thrown = std::current_exception();
    status = statusDir_->status(key);
  }
  if (status) {
    try {
      status->resultIs(result);
    } catch (...) {
      if (!thrown) thrown = std::current_exception();
    }
  }
  if (thrown) std::rethrow_exception(thrown);
}

void CmicDmaSm::unwound() noexcept {
  // A client's notification threw out of the road: whatever the road had not done yet is done
  // by the clock's next pass, which polls the transfer under way or walks the queue.
  if (!pending_.empty()) clockTimeMinIs(Zel::now());
}

// ---- The engine's inputs: its directory, its clock and its HAM, bound and replaced ----------

CmicDmaRequestConfigDir const* CmicDmaSm::configDirPtr() const {
  if (!zelConfigDir_) return nullptr;
  return static_cast<Zel::BasicNotifieeConst<CmicDmaRequestConfigDir> const&>(*zelConfigDir_)
      .notifier()
      .ptr();
}

Zel::Ptr<CmicDmaRequestConfigDir> CmicDmaSm::configDir() const {
  return Zel::Ptr<CmicDmaRequestConfigDir>(const_cast<CmicDmaRequestConfigDir*>(configDirPtr()));
}

void CmicDmaSm::configDirIs(Zel::Ptr<CmicDmaRequestConfigDir> const& dir) {
  Zel::KeepAlive const keep(*this);
  try {
    if (!dir) {
      configDirDel();
      return;
    }
    if (zelConfigDir_) {
      if (configDirPtr() == dir.ptr()) return;
      // The walk that re-binding runs withdraws a transfer whose config the new directory lacks
      // and drops the queued keys it lacks; the requests taken in from the old directory that
      // the new one does not list end here, so that none waits for ever.
      std::vector<Zel::Ptr<CmicDmaRequestConfig>> const before = takenIn();
      zelConfigDir_->notifierIs(dir);
      endRequests(before, "configDirIs", "re-pointing the request directory");
    } else {
      zelConfigDir_ = Zel::Ptr<ZelConfigDir>(new ZelConfigDir(this, dir));
    }
  } catch (...) {
    unwound();
    throw;
  }
}

void CmicDmaSm::configDirDel() {
  Zel::KeepAlive const keep(*this);
  try {
    if (!zelConfigDir_) return;
    // Without a directory no request can be served: the transfer under way is stopped, the queue
    // given up, and every request taken in from the directory ends.
    std::vector<Zel::Ptr<CmicDmaRequestConfig>> const before = takenIn();
    if (transferUnderWay()) abortTransfer(pending_.head());
    pendingDmaRequestDelAll();
    underWay_ = false;
    keptConfig_ = nullptr;
    clockTimeMinIs(Zel::kNever);
    zelConfigDir_->zelDoZombieReactors(true);
    zelConfigDir_->cmicDmaSmIs(nullptr);
    zelConfigDir_ = nullptr;
    endRequests(before, "configDirDel", "dropping the request directory");
  } catch (...) {
    unwound();
    throw;
  }
}

Zel::Ptr<Zel::Clock const> CmicDmaSm::clock() const {
  return zelClock_ ? zelClock_->notifier() : nullptr;
}

void CmicDmaSm::clockIs(Zel::Ptr<Zel::Clock const> const& clock) {
  Zel::KeepAlive const keep(*this);
  try {
    if (!clock) {
      clockDel();
      return;
    }
    if (zelClock_) {
      zelClock_->notifierIs(clock);
    } else {
      zelClock_ = Zel::Ptr<ZelClock>(new ZelClock(this, clock));
    }
  } catch (...) {
    unwound();
    throw;
  }
}

void CmicDmaSm::clockDel() {
  if (!zelClock_) return;
  zelClock_->zelDoZombieReactors(true);
  zelClock_->cmicDmaSmIs(nullptr);
  zelClock_ = nullptr;
}

void CmicDmaSm::clockTimeMinIs(Seconds t) {
  // Without a clock there is nothing to arm: a non-blocking transfer is then polled once a
  // clock is given (a new clock reactor starts due at once).
  if (zelClock_) zelClock_->timeMinIs(t);
}

Seconds CmicDmaSm::clockTimeMin() const {
  return zelClock_ ? zelClock_->timeMin() : Zel::kNever;
}

Zel::Name CmicDmaSm::name() const {
  CmicDmaRequestConfigDir const* dir = configDirPtr();
  return dir != nullptr ? dir->name() : Zel::Name();
}

void CmicDmaSm::chipHamIs(Zel::Ptr<SandCmicDmaChipHam> const& chipHam) {
  Zel::KeepAlive const keep(*this);
  try {
    if (chipHam == chipHam_) return;
    if (!transferUnderWay()) {
      hamIs(chipHam);
      return;
    }
    // Only the HAM that started the transfer can read its end or stop its channel: the transfer
    // is stopped there and its request fails, and the next request starts on the new HAM.
    CmicDmaRequestKey const key = pending_.head();
    ZEL_RAVELOG("%s chip HAM replaced while the transfer of %s:%u was under way", name(),
                key.name(), key.id());
    CMICDMASM_TRACE(3, "chipHamIs", name(),
                    " chip HAM replaced while the transfer of request " << key << " was under way");
    abortTransfer(key);
    hamIs(chipHam);
    if (isHead(key) && transferUnderWay()) complete(key, dmaFailed());
  } catch (...) {
    unwound();
    throw;
  }
}

void CmicDmaSm::hamIs(Zel::Ptr<SandCmicDmaChipHam> const& chipHam) {
  // While a guarded access is under way, a HAM call further down the stack may still run on the
  // HAM replaced here (an observer of its flags replaced it from inside): it is kept until the
  // engine replaces its HAM again outside every access, is cleaned up, or goes.
  if (EngineGuard::inAccess()) {
    if (chipHam_) formerHams_.push_back(chipHam_);
  } else {
    formerHams_.clear();
  }
  chipHam_ = chipHam;
}

}  // namespace Hardware::Sand
