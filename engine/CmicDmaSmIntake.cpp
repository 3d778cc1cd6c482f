// CmicDmaSm's intake: a config's arrival, change and withdrawal, and the queue's edits.
#include <algorithm>
#include <sstream>
#include <unordered_set>

#include "engine/CmicDmaSm.h"
#include "engine/CmicDmaSmRoad.h"
#include "engine/EngineTrace.h"
#include "runtime/Assert.h"
#include "runtime/Exception.h"
#include "runtime/Ravelog.h"

namespace Hardware::Sand {

using Zel::U32;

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

// ---- A config's arrival, change and withdrawal ----------------------------------------------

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

bool CmicDmaSm::handledBelow(CmicDmaRequestKey const& key) const {
  // The innermost handler is the one asking; any other further down the stack counts.
  if (handling_.size() < 2) return false;
  return std::any_of(handling_.begin(), handling_.end() - 1,
                     [&](CmicDmaRequestKey const* k) { return *k == key; });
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
    // After a line, whose sink may have acted on the engine: a request it queued (and maybe
    // started) stays the head and this one waits behind it; a queue it emptied (it withdrew the
    // head, or ended its transfer) makes this one the head, started here; a config it removed is
    // not served.
    auto const enqueueAfterLine = [this, &key] {
      if (!pending_.empty()) {
        queueOrFail(key);
      } else if (CmicDmaRequestConfig const* const config = configOf(key)) {
        if (queueOrFail(key)) startHead(*config, true);
      }
    };
    if (!pending_.empty()) {
      // A blocking request behind others is queued like any other and served blocking when it
      // reaches the head.
      CMICDMASM_TRACE_IN(levels, 8, "handleDmaRequestChange", name(),
                         pending_.size() << " requests outstanding."
                                         << " First Pending Request " << pending_.head());
      enqueueAfterLine();
    } else if (((levels >> 8) & 1u) == 0) [[likely]] {
      if (queueOrFail(key)) startHead(*dmaRequestConfig, true);
    } else {
      CMICDMASM_TRACE_IN(levels, 8, "handleDmaRequestChange", name(),
                         " No pending DMA Requests. Enqueuing " << key);
      enqueueAfterLine();
    }
    CMICDMASM_TRACE(9, "handleDmaRequestChange", name(), " Clock Time " << clockTimeMin());
  } catch (...) {
    unwound();
    throw;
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

// ---- The queue's edits (the generic interface) ----------------------------------------------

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
    // The requests taken in: those of the request reactors, and the one whose start is under
    // way further down the stack, whose reactor may still be in the making (its version raised
    // from inside its construction, an edit made from inside the start's status notification).
    std::vector<CmicDmaRequestConfig const*> takenIn;
    takenIn.reserve(dmaRequestSm_.size() + 1);
    for (auto const& [key, sm] : dmaRequestSm_)
      if (CmicDmaRequestConfig const* config = sm->config().ptr()) takenIn.push_back(config);
    if (startingHead_ != 0 && headConfig_ && dmaRequestSm_.count(headConfig_->key()) == 0)
      takenIn.push_back(headConfig_.ptr());
    std::vector<CmicDmaRequestKey> missing;
    for (CmicDmaRequestConfig const* config : takenIn) {
      CmicDmaRequestKey const& key = config->key();
      if (queued.count(key) != 0 || dir->requestConfig(key).ptr() != config) continue;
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

// ---- Lookups by key, the road's out-of-line part --------------------------------------------

bool CmicDmaSm::requestListed(CmicDmaRequestKey const& key) const {
  CmicDmaRequestConfigDir const* dir = configDirPtr();
  return dir != nullptr && !key.null() && dir->requestConfig(key);
}

Zel::Ptr<CmicDmaRequestConfig> CmicDmaSm::requestConfigOf(CmicDmaRequestKey const& key) {
  return Zel::Ptr<CmicDmaRequestConfig>(configOf(key));
}

CmicDmaRequestConfig* CmicDmaSm::configLookedUp(CmicDmaRequestConfigDir const& dir,
                                                CmicDmaRequestKey const& key) {
  keptConfig_ = dir.requestConfig(key);
  return keptConfig_.ptr();
}

Zel::Ptr<CmicDmaRequestStatus> CmicDmaSm::requestStatusOf(CmicDmaRequestKey const& key) {
  return Zel::Ptr<CmicDmaRequestStatus>(statusOf(key));
}

CmicDmaRequestStatus* CmicDmaSm::statusLookedUp(CmicDmaRequestKey const& key) {
  keptStatus_ = statusDir_->status(key);
  return keptStatus_.ptr();
}

}  // namespace Hardware::Sand
