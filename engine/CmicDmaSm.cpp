// CmicDmaSm: construction, initialisation and clean-up, its inputs, and the road of a request:
// intake, dispatch and completion. The reactors, the completion book and the SIGBUS guard have
// files of their own (CmicDmaSmReactors.cpp, CmicDmaSmCompletionBook.cpp,
// CmicDmaSmSigbusGuard.cpp).
#include "engine/CmicDmaSm.h"

#include <signal.h>
#include <time.h>

#include <algorithm>
#include <exception>
#include <iterator>
#include <sstream>
#include <unordered_set>

#include "engine/CmicDmaSmRoad.h"
#include "engine/EngineTrace.h"
#include "runtime/Assert.h"
#include "runtime/Exception.h"
#include "runtime/Ravelog.h"
#include "runtime/Type.h"

namespace Hardware::Sand {

using Zel::Seconds;
using Zel::U32;
using Zel::U64;

// Made before the other objects of the library with dynamic initialisation, so that whatever
// they write while the library loads finds the facility.
[[gnu::init_priority(101)]] EngineTraceFacility engineTrace;

namespace {

// An object reference in messages: the type, the config's key and the object's address, so that
// two configs under one key read differently.
Zel::String8 configReference(CmicDmaRequestConfig const* config) {
  std::ostringstream os;
  os << "Hardware::Sand::CmicDmaRequestConfig(";
  if (config != nullptr) {
    os << '\'' << config->key() << "' at " << static_cast<void const*>(config);
  } else {
    os << "null";
  }
  os << ')';
  return os.str();
}

}  // namespace

// ---- Construction, initialisation, clean-up ------------------------------------------------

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

bool CmicDmaSm::handledBelow(CmicDmaRequestKey const& key) const {
  // The innermost handler is the one asking; any other further down the stack counts.
  if (handling_.size() < 2) return false;
  return std::any_of(handling_.begin(), handling_.end() - 1,
                     [&](CmicDmaRequestKey const* k) { return *k == key; });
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

// ---- Inputs ---------------------------------------------------------------------------------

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

bool CmicDmaSm::requestListed(CmicDmaRequestKey const& key) const {
  CmicDmaRequestConfigDir const* dir = configDirPtr();
  return dir != nullptr && !key.null() && dir->requestConfig(key);
}

bool CmicDmaSm::completionAllowed(CmicDmaRequestKey const& key, CmicDmaOperResult result) const {
  return !pending_.empty() && isHead(key) && !transferUnderWay() && isFinalResult(result) &&
         (result == dmaAborted() || requestListed(key));
}

bool CmicDmaSm::startAllowed(CmicDmaRequestConfig const& config) const {
  CmicDmaRequestConfigDir const* dir = configDirPtr();
  return dir != nullptr && !pending_.empty() && isHead(config.key()) && !transferUnderWay() &&
         dir->requestConfig(config.key()).ptr() == &config;
}

void CmicDmaSm::pendingDmaRequestIs(U32 index, CmicDmaRequestKey const& key) {
  Zel::KeepAlive const keep(*this);
  try {
    pending_.is(index, key);
    queueChanged();
  } catch (...) {
    unwound();
    throw;
  }
}

bool CmicDmaSm::pendingDmaRequestDel(U32 index) {
  Zel::KeepAlive const keep(*this);
  try {
    bool const removed = pending_.del(index);
    if (removed) queueChanged();
    return removed;
  } catch (...) {
    unwound();
    throw;
  }
}

void CmicDmaSm::queueChanged() {
  // An edit may have taken away the only entry of a request whose version is not served yet:
  // such a request is queued again at the tail. The head whose transfer is under way serves
  // only the version it started with, so it counts for its key only while that is the
  // config's version.
  if (CmicDmaRequestConfigDir const* dir = configDirPtr()) {
    bool const underWay = transferUnderWay();
    std::unordered_set<CmicDmaRequestKey, CmicDmaRequestKeyHash> queued;
    for (auto it = pending_.begin(); !it.atEnd(); ++it)
      if (!underWay || it != pending_.begin()) queued.insert(*it);
    std::vector<CmicDmaRequestKey> missing;
    for (auto const& [key, sm] : dmaRequestSm_) {
      Zel::Ptr<CmicDmaRequestConfig> const config = sm->config();
      if (!config || queued.count(key) != 0 || !(dir->requestConfig(key) == config)) continue;
      Zel::Ptr<CmicDmaRequestStatus> const status = statusDir_ ? statusDir_->status(key) : nullptr;
      bool const servedByHead = underWay && pending_.head() == key;
      if (status && status->statusVersion() == config->configVersion() &&
          (isFinalResult(status->result()) || servedByHead))
        continue;
      missing.push_back(key);
    }
    std::sort(missing.begin(), missing.end());
    for (CmicDmaRequestKey const& key : missing) queueOrFail(key);
  }
  if (!pending_.empty() && !transferUnderWay()) clockTimeMinIs(Zel::now());
}

Zel::Ptr<CmicDmaRequestConfig> CmicDmaSm::requestConfigOf(CmicDmaRequestKey const& key) {
  return Zel::Ptr<CmicDmaRequestConfig>(configOf(key));
}

CmicDmaRequestConfig* CmicDmaSm::configLookedUp(CmicDmaRequestConfigDir const& dir,
                                                CmicDmaRequestKey const& key) {
  keptConfig_ = dir.requestConfig(key);
  return keptConfig_.ptr();
}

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

inline CmicDmaRequestConfig const* CmicDmaSm::underWayConfig() {
  CmicDmaRequestConfigDir const* dir = configDirPtr();
  if (headConfig_ && dir != nullptr && headConfig_->parent() == dir &&
      (pending_.stamp() == headStamp_ || headConfig_->key() == pending_.head()))
    return headConfig_.ptr();
  return configOf(pending_.head());
}

inline CmicDmaRequestStatus* CmicDmaSm::underWayStatus() {
  if (headStatus_ && headStatus_->parent() == statusDir_.ptr() && pending_.stamp() == headStamp_)
    return headStatus_.ptr();
  return statusOf(pending_.head());
}

Zel::Ptr<CmicDmaRequestStatus> CmicDmaSm::requestStatusOf(CmicDmaRequestKey const& key) {
  return Zel::Ptr<CmicDmaRequestStatus>(statusOf(key));
}

CmicDmaRequestStatus* CmicDmaSm::statusLookedUp(CmicDmaRequestKey const& key) {
  keptStatus_ = statusDir_->status(key);
  return keptStatus_.ptr();
}

inline CmicDmaRequestStatus* CmicDmaSm::statusOf(CmicDmaRequestKey const& key) {
  if (!statusDir_) return nullptr;
  if (keptStatus_ && keptStatus_->parent() == statusDir_.ptr() && keptStatus_->key() == key)
    return keptStatus_.ptr();
  return statusLookedUp(key);
}

Seconds CmicDmaSm::dmaDurationEstimate(U32 numEntries) const {
  return static_cast<Seconds>(numEntries) * dmaOperationTimeEstimatePerEntry_;
}

// ---- Request reactors -----------------------------------------------------------------------

Zel::Ptr<CmicDmaRequestSm> CmicDmaSm::dmaRequestSm(CmicDmaRequestKey const& key) const {
  auto const it = dmaRequestSm_.find(key);
  return it == dmaRequestSm_.end() ? nullptr : it->second;
}

Zel::Ptr<CmicDmaRequestSm> CmicDmaSm::dmaRequestSmIs(CmicDmaRequestKey const& key,
                                                     Zel::Ptr<CmicDmaRequestConfig> const& config) {
  Zel::KeepAlive const keep(*this);
  try {
    if (auto const it = dmaRequestSm_.find(key); it != dmaRequestSm_.end()) {
      Zel::Ptr<CmicDmaRequestConfig> const current = it->second->config();
      if (current == config) return it->second;
      if (current && current->parent() != configDirPtr() && handledBelow(key)) {
        // The config of the key's reactor left the directory, and the notification of that is
        // still being handled further down the stack: a call out from there put this config
        // under the key. The reactor of the config that left gives way.
        dmaRequestSmDel(key);
        return dmaRequestSmIs(key, config);
      }
      Zel::throwNameInUseException(
          "Reinstantiating the pointer interface where constructor parameter attribute _config "
          "has a different value of " +
          configReference(config.ptr()) + " than the current value of " +
          configReference(current.ptr()) + " not allowed");
    }
    CmicDmaRequestConfigDir const* dir = configDirPtr();
    bool const listed = dir != nullptr && dir->requestConfig(key) == config;
    Zel::Ptr<CmicDmaRequestSm> sm = CmicDmaRequestSm::CmicDmaRequestSmIs(key, config, this);
    if (listed && !(dir->requestConfig(key) == config)) {
      // The client withdrew the config while its new reactor started the request; the removal
      // found no reactor to drop, so this one is not kept either.
      sm->detach();
      return sm;
    }
    dmaRequestSm_.insert_or_assign(key, sm);
    sm->hasNotificationActiveIs(true);
    return sm;
  } catch (...) {
    unwound();
    throw;
  }
}

Zel::Ptr<CmicDmaRequestSm> CmicDmaSm::dmaRequestSmDel(CmicDmaRequestKey const& key) {
  auto const it = dmaRequestSm_.find(key);
  if (it == dmaRequestSm_.end()) return nullptr;
  Zel::Ptr<CmicDmaRequestSm> removed = it->second;
  dmaRequestSm_.erase(it);
  // Whoever else still holds the reactor, it no longer reaches this engine.
  removed->detach();
  return removed;
}

void CmicDmaSm::dmaRequestSmDelAll() {
  DmaRequestSmMap removed;
  removed.swap(dmaRequestSm_);
  for (auto const& [key, sm] : removed) sm->detach();
}

// ---- Intake ---------------------------------------------------------------------------------

void CmicDmaSm::handleDmaRequestConfig(CmicDmaRequestKey const& key) {
  Zel::KeepAlive const keep(*this);
  // The key whose directory notification is being handled, for a call out from here that
  // changes the directory under the same key again (dmaRequestSmIs()).
  struct HandlingScope {
    CmicDmaSm* sm;
    HandlingScope(CmicDmaSm* s, CmicDmaRequestKey const* key) : sm(s) {
      sm->handling_.push_back(key);
    }
    ~HandlingScope() { sm->handling_.pop_back(); }
  } const handling(this, &key);
  try {
    ZEL_ASSERT_MSG(configDirPtr() != nullptr, "configDir()");
    ZEL_ASSERT(statusDir());
    if (key.null()) {
      // A client's config under an empty key name: refused, the process goes on.
      ZEL_RAVELOG("%s request with an empty key name refused", name());
      CMICDMASM_TRACE(3, "handleDmaRequestConfig", name(),
                      " DMA Request with an empty key name refused, id " << key.id());
      return;
    }
    CMICDMASM_TRACE(8, "handleDmaRequestConfig", name(),
                    " DMA Request " << key << ", " << pending_.size() << " requests pending");
    if (Zel::Ptr<CmicDmaRequestConfig> const config = requestConfigOf(key)) {
      dmaRequestSmIs(key, config);
      return;
    }
    CMICDMASM_TRACE(8, "handleDmaRequestConfig", name(),
                    " Config for Request " << key << " does not exist anymore");
    // The reactor goes first, before anything here calls out: a config that a call out adds
    // under the key meanwhile is taken in afresh, and neither its reactor nor its status is
    // taken away below.
    Zel::Ptr<CmicDmaRequestSm> const gone = requestListed(key) ? nullptr : dmaRequestSmDel(key);
    if (!pending_.empty() && pending_.head() == key) {
      // Only a transfer that was started is stopped; a head withdrawn before its start (from
      // inside its own status notification, or after an immediate refusal) just leaves.
      if (transferUnderWay()) {
        abortTransfer(key);
      } else {
        CMICDMASM_TRACE(3, "handleDmaRequestConfig", name(),
                        " Request " << key << " withdrawn before its transfer started");
      }
      // An observer of the HAM's flags may have ended the transfer from inside the abort.
      if (isHead(key) && !requestListed(key)) complete(key, dmaAborted());
    }
    if (requestListed(key)) return;
    statusDir_->statusDel(key);
    // Not kept past its removal: the status goes with its config.
    if (keptStatus_ && keptStatus_->parent() == nullptr) keptStatus_ = nullptr;
    if (headConfig_ && headConfig_->parent() == nullptr && headConfig_->key() == key) {
      headConfig_ = nullptr;
      headStatus_ = nullptr;
    }
  } catch (...) {
    unwound();
    throw;
  }
}

void CmicDmaSm::handleDmaRequestChange(CmicDmaRequestKey const& key) {
  Zel::KeepAlive const keep(*this);
  try {
    // Read once for the lines up to the start: nothing before it reaches a client.
    U32 const levels = CMICDMASM_LEVELS();
    CMICDMASM_TRACE_IN(levels, 8, "handleDmaRequestChange", name(),
                       " DMA Request " << key << ", " << pending_.size() << " requests pending");
    // Held by keptConfig_ until the start below holds it as the head's config.
    CmicDmaRequestConfig const* const dmaRequestConfig = configOf(key);
    if (dmaRequestConfig == nullptr) {
      // A reactor that outlived its config's place in the watched directory (the directory was
      // re-pointed, or the removal came while notifications were off): its version is not a
      // request of this engine's directory.
      ZEL_RAVELOG("%s version of %s:%u ignored: not in the request directory", name(), key.name(),
                  key.id());
      CMICDMASM_TRACE(3, "handleDmaRequestChange", name(),
                      " Request " << key << " is not in the request directory; ignored");
      return;
    }
    if (!pending_.empty()) {
      // A blocking request behind others is queued like any other and served blocking when it
      // reaches the head.
      CMICDMASM_TRACE_IN(levels, 8, "handleDmaRequestChange", name(),
                         pending_.size() << " requests outstanding."
                                         << " First Pending Request " << pending_.head());
      queueOrFail(key);
    } else {
      CMICDMASM_TRACE_IN(levels, 8, "handleDmaRequestChange", name(),
                         " No pending DMA Requests. Enqueuing " << key);
      if (queueOrFail(key)) startHead(*dmaRequestConfig, true);
    }
    CMICDMASM_TRACE(9, "handleDmaRequestChange", name(), " Clock Time " << clockTimeMin());
  } catch (...) {
    unwound();
    throw;
  }
}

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

void CmicDmaSm::notQueued(CmicDmaRequestKey const& key, char const* why) {
  // Only queue indexes edited through the generic interface lead here: the request cannot
  // wait its turn, so it ends at once, as a refused request does, with dmaFailed at its
  // config's version. The status is written the way a start writes it; each write notifies, and
  // a client may drop what `key` refers to, so the key is copied first.
  // NOLINTNEXTLINE(performance-unnecessary-copy-initialization)
  CmicDmaRequestKey const refused = key;
  ZEL_RAVELOG("%s request %s:%u not queued: %s", name(), refused.name(), refused.id(), why);
  CMICDMASM_TRACE(3, "handleDmaRequestChange", name(),
                  " Request " << refused << " not queued: " << why);
  CmicDmaRequestConfig const* const config = configOf(refused);
  if (config == nullptr || !statusDir_) return;
  finalStatusIs(refused, config->configVersion(), dmaFailed());
}

// ---- Dispatch -------------------------------------------------------------------------------

void CmicDmaSm::maybeTriggerNextDmaRequest() {
  entry([this] { triggerNext(); });
}

void CmicDmaSm::triggerNext() {
  if (dispatching_) {
    walkPendingDmaRequests();
    return;
  }
  struct DispatchScope {
    CmicDmaSm* sm;
    explicit DispatchScope(CmicDmaSm* s) : sm(s) { sm->dispatching_ = true; }
    ~DispatchScope() {
      sm->dispatching_ = false;
      sm->triggerPending_ = false;
    }
  } scope(this);
  walkPendingDmaRequests();
  // Completions inside this walk (a blocking request, a start without hardware) ask for the
  // next start here instead of nesting one walk per request.
  while (triggerPending_) {
    triggerPending_ = false;
    walkPendingDmaRequests();
  }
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

bool CmicDmaSm::headTakenUp() {
  // Only the head is ever looked at: an entry that cannot be started leaves the queue, so the
  // head is always the request started or completed next.
  while (!pending_.empty()) {
    // The head is being started by a call further down the stack, which goes on from here.
    if (startingHead_ == (kStarting | pending_.headIndex())) return true;
    // The queue's own key: nothing below calls out before it is copied or the entry leaves.
    CmicDmaRequestKey const& key = pending_.head();
    CmicDmaRequestConfig const* const config = configOf(key);
    if (config == nullptr) {
      ZEL_RAVELOG("%s config entity does not not exist for request %s:%u", name(), key.name(),
                  key.id());
      CMICDMASM_TRACE(3, "maybeTriggerNextDmaRequest", name(),
                      " config entity does not exist for request " << key);
      if (transferUnderWay()) {
        // The config of the transfer under way went without its removal reaching the engine
        // (the directory was re-pointed): withdraw it as a removal does before moving on.
        withdrawHeadUnderWay(CmicDmaRequestKey(key));
        return true;
      }
      pendingDmaRequestDeq();
      continue;
    }
    CmicDmaRequestStatus const* const status = statusOf(key);
    if (status == nullptr) {
      ZEL_RAVELOG("%s status entity does not exist for request %s:%u", name(), key.name(),
                  key.id());
      CMICDMASM_TRACE(3, "maybeTriggerNextDmaRequest", name(),
                      " status entity does not exist for request " << key);
      // A transfer under way whose status a client removed is withdrawn by its poll; started
      // again here, it would be started twice.
      if (!transferUnderWay()) startHead(*config, true);
      return true;
    }
    CMICDMASM_TRACE(8, "maybeTriggerNextDmaRequest", name(),
                    " Request " << key << " configVersion " << config->configVersion()
                                << " statusVersion " << status->statusVersion() << " status result "
                                << status->result());
    if (status->result() == dmaInProgress()) {
      if (transferUnderWay()) {
        ZEL_RAVELOG("%s DMA In Progress for request %s:%u", name(), key.name(), key.id());
        return true;
      }
      // Left from a transfer that clean-up dropped: this version was never finished.
      CMICDMASM_TRACE(3, "maybeTriggerNextDmaRequest", name(),
                      " Request " << key << " shows dmaInProgress with no transfer under way");
      startHead(*config, true);
      return true;
    }
    if (status->statusVersion() != config->configVersion() || !isFinalResult(status->result())) {
      startHead(*config, true);
      return true;
    }
    // This version has been served by an earlier entry of the key; its final status is written.
    CMICDMASM_TRACE(
        8, "maybeTriggerNextDmaRequest", name(),
        " Request " << key << " configVersion " << config->configVersion() << " already served");
    pendingDmaRequestDeq();
  }
  return false;
}

[[gnu::always_inline]] inline void CmicDmaSm::walkPendingDmaRequests() {
  U32 levels = CMICDMASM_LEVELS();
  CMICDMASM_TRACE_IN(levels, 8, "maybeTriggerNextDmaRequest", name(),
                     " Triggering next DMA Request ");
  // An empty queue, as after the last completion, is not walked at all; a walk may reach a
  // client, so the levels are read again after it.
  if (!pending_.empty()) {
    if (headTakenUp()) return;
    levels = CMICDMASM_LEVELS();
  }
  CMICDMASM_TRACE_IN(levels, 8, "maybeTriggerNextDmaRequest", name(),
                     " No more DMA Requests to process ");
  clockTimeMinIs(Zel::kNever);
}

char const* CmicDmaSm::requestRefusal(CmicDmaRequest const& request) const {
  if (request.numEntries() == 0) return "numEntries is 0";
  if (request.entrySizeBytes() == 0) return "entrySizeBytes is 0";
  if (request.blocking() && !(dmaDurationEstimate(request.numEntries()) < 1.0))
    return "a blocking request must be expected to take less than 1 second";
  return nullptr;
}

void CmicDmaSm::doProcessDmaRequest(Zel::Ptr<CmicDmaRequestConfig const> const& dmaRequest) {
  Zel::KeepAlive const keep(*this);
  try {
    if (dmaRequest && startOutOfTurn(*dmaRequest)) {
      // Started, it would take over the held config and status of the head (whose transfer
      // may be under way), leaving that request without a final status: refused, and nothing
      // changes.
      CmicDmaRequestKey const& key = dmaRequest->key();
      std::ostringstream why;
      why << "doProcessDmaRequest refused: ";
      if (transferUnderWay()) {
        why << "the transfer of " << pending_.head() << " is under way";
      } else {
        why << key << " is not the head of the pending queue";
      }
      std::string const text = why.str();
      ZEL_RAVELOG("%s start of %s:%u refused: out of turn", name(), key.name(), key.id());
      CMICDMASM_TRACE(3, "doProcessDmaRequest", name(), " " << text);
      throw Zel::RangeException(text);
    }
    startHead(*dmaRequest, false);
  } catch (...) {
    unwound();
    throw;
  }
}

void CmicDmaSm::startHead(CmicDmaRequestConfig const& config, bool keyIsHead) {
  // Held for the whole start, whatever the client's notifications drop: a config's key never
  // changes, so the held config's own serves as the start's key.
  Zel::KeepAlive const held(config);
  CmicDmaRequestKey const& key = config.key();
  CmicDmaRequest const request = config.request();
  U32 const configVersion = config.configVersion();
  // The head as the start finds it, before any line: a trace sink may change the queue from
  // inside one, which headMoved() sees.
  bool const queued = !pending_.empty();
  U32 const headIndex = queued ? pending_.headIndex() : 0;
  U64 const stamp = pending_.stamp();
  bool const wasHead = queued && (keyIsHead || pending_.head() == key);
  // Read once for the lines up to the status's first write: nothing before it reaches a client
  // but a trace sink.
  U32 const intakeLevels = CMICDMASM_LEVELS();
  CMICDMASM_TRACE_IN(intakeLevels, 8, "doProcessDmaRequest", name(),
                     " Procesing DMA Request " << request << " configVersion " << configVersion);
  ZEL_ASSERT(chipHam());
  ZEL_ASSERT(statusDir());
  // Status writes notify the client synchronously; a client that withdraws the request from
  // there has completed this head entry, and nothing more is done for it. While the queue's
  // stamp holds, its head is the entry found here, whose key needs no second look.
  // While the stamp holds, nothing was removed or put before the head: it is the entry found.
  auto const headMoved = [&]() __attribute__((always_inline)) {
    if (!queued) return false;
    if (pending_.stamp() == stamp) return !wasHead;
    return pending_.empty() || pending_.headIndex() != headIndex || !(pending_.head() == key);
  };
  // While this head is being started, a walk run from inside its status notifications (a
  // client's re-pointed clock, a generic call) leaves it to this start.
  struct StartScope {
    CmicDmaSm* sm;
    U64 was;
    StartScope(CmicDmaSm* s, bool starting, U32 index) : sm(s), was(s->startingHead_) {
      sm->startingHead_ = starting ? (kStarting | index) : 0;
    }
    ~StartScope() { sm->startingHead_ = was; }
  } const startScope(this, queued, headIndex);
  // The head's config and status are held from here, so that the client's notifications below
  // cannot take them away and the poll and the completion reach them without a lookup. The
  // status held is the one under the held config's key: a start of the same config finds it
  // again while it is still the directory's member.
  if (!(headConfig_ == &config)) {
    headConfig_ = &config;
    headStatus_ = nullptr;
  }
  if (!headStatus_ || headStatus_->parent() != statusDir_.ptr()) headStatus_ = statusOf(key);
  CmicDmaRequestStatus* status = headStatus_.ptr();
  // A status created here is held by this start too: the directory's notification of it may
  // start another head, which holds another status.
  Zel::Ptr<CmicDmaRequestStatus> created;
  if (status) {
    CMICDMASM_TRACE_IN(intakeLevels, 3, "doProcessDmaRequest", name(),
                       " Status exists with statusVersion " << status->statusVersion());
    status->statusVersionIs(configVersion);
  } else {
    CMICDMASM_TRACE_IN(intakeLevels, 3, "doProcessDmaRequest", name(), " Status does not exist ");
    created = statusDir_->statusIs(key, configVersion);
    ZEL_ASSERT_MSG(created, "status");
    keptStatus_ = created;
    if (headConfig_ == &config && !headStatus_) headStatus_ = created;
    status = created.ptr();
  }
  if (headMoved()) return;
  ZEL_ASSERT_MSG(queued ? true : isHead(key), "*pendingDmaRequestIterator() == key");
  status->startTimeIs(Zel::now());
  if (headMoved()) return;
  // Read once for the lines up to the HAM's start: nothing between them reaches a client.
  U32 const levels = CMICDMASM_LEVELS();
  CMICDMASM_TRACE_IN(levels, 8, "doProcessDmaRequest", name(),
                     " Procesing DMA Request " << key << " starting at " << status->startTime());
  CMICDMASM_TRACE_IN(levels, 8, "doProcessDmaRequest", name(),
                     " Operation " << request.operation() << " DMA Address 0x" << std::hex
                                   << request.dmaBufAddr() << " SBUS Address 0x "
                                   << request.sbusAddr() << std::dec << " Blocking "
                                   << request.blocking() << " Entries " << request.numEntries()
                                   << " Entry Size " << request.entrySizeBytes());
  if (char const* reason = requestRefusal(request)) {
    ZEL_RAVELOG("%s request %s:%u refused: %s", name(), key.name(), key.id(), reason);
    CMICDMASM_TRACE(3, "doProcessDmaRequest", name(),
                    " Request " << key << " refused: " << reason << "; estimate "
                                << dmaDurationEstimate(request.numEntries()) << " seconds");
    // The line's sink may have ended this head.
    if (headMoved()) return;
    complete(key, dmaFailed());
    return;
  }
  CmicDmaOperResult const r = triggerGuarded(key, request, levels);
  // A call out from inside the HAM's start (an observer of its flags, a trace sink) may have
  // ended this head and taken its status: nothing is recorded of the start then, whose
  // transfer a later start stops as one the engine did not start.
  if (pending_.stamp() != stamp) [[unlikely]] {
    if (headMoved()) return;
  }
  if (r == dmaInProgress()) {
    underWay_ = true;
    underWayIndex_ = headIndex;
    headStamp_ = stamp;
  }
  status->resultIs(r);
  if (headMoved()) return;
  if (((CMICDMASM_LEVELS() >> 8) & 1u) != 0) [[unlikely]] {
    CMICDMASM_TRACE(
        8, "doProcessDmaRequest", name(),
        " Operation " << request.operation() << " Key=" << key << " Result=" << status->result());
    // The line's sink may have ended this head.
    if (headMoved()) return;
  }
  if (r != dmaInProgress()) {
    // dmaHwNotPresent, or dmaFailed when the HAM refused the request by raising.
    complete(key, r);
    return;
  }
  Seconds const estimate = dmaDurationEstimate(request.numEntries());
  if (request.blocking()) {
    if (estimate > 0.001) {
      timespec const ts{0, static_cast<long>(estimate * 1000 * 1000 * 1000)};
      nanosleep(&ts, nullptr);
      CMICDMASM_TRACE(8, "doProcessDmaRequest", name(),
                      " Blocking operation. Waiting for " << estimate << " seconds to complete.");
    }
    processResult();
  } else {
    clockTimeMinIs(Zel::now() + estimate);
    CMICDMASM_TRACE(8, "doProcessDmaRequest", name(),
                    " Non-blocking operation. Wake up in " << estimate << " seconds. ");
  }
}

// ---- Completion -----------------------------------------------------------------------------

void CmicDmaSm::handleClock() {
  Zel::KeepAlive const keep(*this);
  try {
    CMICDMASM_TRACE(8, "handleClock", name(), "Woke up by timer........ ");
    if (pending_.empty()) {
      CMICDMASM_TRACE(3, "handleClock", name(), "No pending DMA Requests to handle ");
      clockTimeMinIs(Zel::kNever);
      return;
    }
    processResult();
  } catch (...) {
    unwound();
    throw;
  }
}

CmicDmaOperResult CmicDmaSm::doProcessDmaResult() {
  return entry([this] { return processResult(); });
}

CmicDmaOperResult CmicDmaSm::processResult() {
  if (pending_.empty()) {
    // Reachable only through the generic interface: there is nothing to poll.
    CMICDMASM_TRACE(3, "doProcessDmaResult", name(), "No pending DMA Requests to handle ");
    return dmaNotStarted();
  }
  // A reference into the queue: the poll path copies nothing. The queue keeps it valid until
  // the completion removes the head, and the key is copied before that.
  CmicDmaRequestKey const& key = pending_.head();
  // Read again after each HAM call, which may reach the HAM's observers; between them nothing
  // reaches a client.
  U32 levels = CMICDMASM_LEVELS();
  // Asserted before the line, whose sink may change the queue (the checks below see that).
  ZEL_ASSERT(!key.null());
  CMICDMASM_TRACE_IN(levels, 8, "doProcessDmaResult", name(), "Processing DMA Result for " << key);
  if (!transferUnderWay()) {
    // The head was queued without a start (through the generic interface): there is nothing to
    // poll, so the queue is walked, which starts the head or drops it.
    CMICDMASM_TRACE(3, "doProcessDmaResult", name(), " No transfer under way for " << key);
    triggerNext();
    return dmaNotStarted();
  }
  // Held by the start (or kept by the lookup) and not released while this poll runs: a
  // notification from inside the HAM call that ends the transfer is seen below, and then
  // neither is touched again.
  CmicDmaRequestConfig const* const config = underWayConfig();
  CmicDmaRequestStatus* const status = underWayStatus();
  if (config == nullptr) {
    CMICDMASM_TRACE(0, "doProcessDmaResult", name(), "Config does not exist anymore for " << key);
    // The config went without its removal reaching the engine (notifications were off, say):
    // withdraw the transfer as a removal does, instead of stopping the process, and let the
    // status say so.
    CmicDmaRequestKey const withdrawn = key;
    withdrawHeadUnderWay(withdrawn);
    return dmaAborted();
  }
  if (status == nullptr) {
    // The engine started this transfer and wrote its status, and a client removed it: the
    // transfer's progress and its time limit can no longer be told where the client looks, so
    // it is withdrawn as a removal does, and the completion gives the request a fresh status
    // at its config's version with the final result.
    CMICDMASM_TRACE(0, "doProcessDmaResult", name(), "Status does not exist anymore for " << key);
    ZEL_RAVELOG("%s status of %s:%u removed while its transfer was under way", name(), key.name(),
                key.id());
    CmicDmaRequestKey const withdrawn = key;
    withdrawHeadUnderWay(withdrawn);
    return dmaAborted();
  }
  CmicDmaRequest const dmaRequest = config->request();
  // The transfer polled is the head entry found here; an observer of the HAM's flags may end it
  // (withdraw the request, clean the engine up) from inside a HAM call.
  U32 const index = pending_.headIndex();
  U64 const stamp = pending_.stamp();
  auto const endedMeanwhile = [&] {
    return !underWay_ ||
           (pending_.stamp() != stamp && (pending_.empty() || pending_.headIndex() != index));
  };

  CmicDmaOperResult r;
  bool timedOut = false;
  for (;;) {
    r = pollGuarded(key, levels);
    levels = CMICDMASM_LEVELS();
    if (endedMeanwhile()) return r;
    if (r == dmaHwNotPresent()) break;
    CMICDMASM_TRACE_IN(levels, 8, "doProcessDmaResult", name(),
                       "Request " << key << " result " << r);
    if (r != dmaInProgress()) break;
    if (Zel::now() >= status->startTime() + dmaRequestTimeout_) {
      timedOut = true;
      break;
    }
    if (!dmaRequest.blocking()) break;
    // 10000 counting steps the compiler must keep: a bounded poll rate without sleeping.
    for (U32 volatile i = 0; i < 10000;) i = i + 1;
  }
  if (timedOut) {
    r = dmaTimedOut();
    ZEL_RAVELOG("%s DMA timed-out when processing %s:%u", name(), key.name(), key.id());
    CMICDMASM_TRACE(3, "doProcessDmaResult", name(), "DMA operation timed-out for " << dmaRequest);
    abortTransfer(key);
    if (endedMeanwhile()) return r;
    levels = CMICDMASM_LEVELS();
  }
  CMICDMASM_TRACE_IN(
      levels, 8, "doProcessDmaResult", name(),
      "DMA Request " << key << " result " << r << " status version " << status->statusVersion());
  if (r == dmaInProgress()) {
    ZEL_ASSERT(!dmaRequest.blocking());
    clockTimeMinIs(Zel::now() + dmaDurationEstimate(dmaRequest.numEntries()));
    status->resultIs(dmaInProgress());
  } else {
    // The queue's own key: the completion takes it out of the queue before it calls out.
    complete(key, r);
  }
  return r;
}

void CmicDmaSm::withdrawHeadUnderWay(CmicDmaRequestKey const& key) {
  abortTransfer(key);
  // An observer of the HAM's flags may have ended the transfer from inside the abort.
  if (!isHead(key) || !transferUnderWay()) return;
  if (Zel::Ptr<CmicDmaRequestStatus> const status = requestStatusOf(key)) {
    status->resultIs(dmaAborted());
    // The client's notification of that result may have ended the head itself.
    if (!isHead(key) || !transferUnderWay()) return;
  }
  complete(key, dmaAborted());
}

void CmicDmaSm::onDmaComplete(CmicDmaRequestKey const& dmaRequestKey, CmicDmaOperResult result) {
  entry([&] { complete(dmaRequestKey, result); });
}

void CmicDmaSm::complete(CmicDmaRequestKey const& dmaRequestKey, CmicDmaOperResult result) {
  ZEL_ASSERT(statusDir());
  ZEL_ASSERT_MSG(isHead(dmaRequestKey), "*pendingDmaRequestIterator() == dmaRequestKey");
  // Read once for the lines up to the status's write: nothing before it reaches a client.
  U32 const levels = CMICDMASM_LEVELS();
  CMICDMASM_TRACE_IN(levels, 8, "onDmaComplete", name(),
                     "DMA Request Complete. Key " << dmaRequestKey << " Result " << result);
  // The transfer under way completes with what its start holds; any other head is looked up.
  bool const started = underWay_ && pending_.stamp() == headStamp_;
  CmicDmaRequestConfigDir const* const dir = configDirPtr();
  CmicDmaRequestConfig const* config =
      started && dir != nullptr && headConfig_->parent() == dir ? headConfig_.ptr() : nullptr;
  CmicDmaRequestStatus* status = started && headStatus_ && headStatus_->parent() == statusDir_.ptr()
                                     ? headStatus_.ptr()
                                     : nullptr;
  // `dmaRequestKey` may be the queue's own, so from here it is not used: the key is the held
  // config's when the transfer under way completes (its entry's key), and a copy otherwise.
  CmicDmaRequestKey removed;
  if (config != nullptr) {
    pending_.pop();
  } else {
    removed = pendingDmaRequestDeq();
  }
  CmicDmaRequestKey const& key = config != nullptr ? config->key() : removed;
  underWay_ = false;
  if (config == nullptr) config = configOf(key);
  if (config == nullptr) {
    ZEL_RAVELOG("%s config entity does not exist for request %s:%u", name(), key.name(), key.id());
    CMICDMASM_TRACE_IN(levels, 8, "onDmaComplete", name(),
                       "config entity does not exist for request. " << key);
    // A withdrawal completes this way, and so does a start whose directory was re-pointed
    // from inside its own status notification (that re-pointing wrote the final status).
  } else {
    CmicDmaRequest const& request = config->request();
    CMICDMASM_TRACE_IN(levels, 8, "onDmaComplete", name(),
                       "Request " << request << " complete with result " << result);
    if (result != dmaSucceeded()) {
      ZEL_RAVELOG("%s request %s:%u is complete with result %s", name(), key.name(), key.id(),
                  resultName(result));
    }
    if (status == nullptr) status = statusOf(key);
    if (status == nullptr) {
      // A head that never started (completed through the generic interface) has no status
      // yet: it gets one at its config's version, so that its final result is published. The
      // directory notifies the new status, so the request is copied before.
      CmicDmaRequest const logged = request;
      // Should the notification of the new status throw, the completion is still logged and
      // the result written before the exception goes on.
      std::exception_ptr thrown;
      Zel::Ptr<CmicDmaRequestStatus> created;
      try {
        created = statusDir_->statusIs(key, config->configVersion());
      } catch (...) {
        thrown = std::current_exception();
        created = statusDir_->status(key);
      }
      keptStatus_ = created;
      status = created.ptr();
      ZEL_ASSERT(status);
      logCompletion(logged, result, CMICDMASM_LEVELS());
      if (thrown) {
        try {
          status->resultIs(result);
        } catch (...) {
        }
        std::rethrow_exception(thrown);
      }
      status->resultIs(result);
    } else {
      logCompletion(request, result, levels);
      status->resultIs(result);
    }
  }
  triggerNextAfterCompletion();
}

}  // namespace Hardware::Sand
