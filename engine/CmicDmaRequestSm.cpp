#include "engine/CmicDmaRequestSm.h"

#include "engine/CmicDmaSm.h"
#include "engine/EngineTrace.h"
#include "runtime/Assert.h"
#include "runtime/Type.h"

namespace Hardware::Sand {

using ConfigNotifieeBase = Zel::BasicNotifieeConst<CmicDmaRequestConfig>;

CmicDmaRequestSm::ZelConfig::ZelConfig(CmicDmaRequestSm* cmicDmaRequestSm,
                                       Zel::Ptr<CmicDmaRequestConfig const> const& config)
    : cmicDmaRequestSm_(cmicDmaRequestSm) {
  // Binding on creation runs no handler: the qualified call skips our notifierIs.
  ConfigNotifieeBase::notifierIs(config);
}

CmicDmaRequestSm::ZelConfig::~ZelConfig() = default;

void CmicDmaRequestSm::ZelConfig::hasNotificationActiveIs(bool active) {
  Zel::NotifieeBase::hasNotificationActiveIs(active);
}

void CmicDmaRequestSm::ZelConfig::notifierIs(Zel::Ptr<CmicDmaRequestConfig const> const& config) {
  // Re-binding the same config runs no handler, so its request is not queued a second time.
  if (notifier() == config) return;
  ConfigNotifieeBase::notifierIs(config);
  if (!config) return;
  if (cmicDmaRequestSm_ != nullptr && deliverable()) cmicDmaRequestSm_->handleConfigVersion();
  // The pointer is tested again because the call above reaches the engine, where a client may
  // withdraw the request and so detach this reactor.
  if (cmicDmaRequestSm_ != nullptr && deliverable()) cmicDmaRequestSm_->handleDmaRequest();
}

// Each handler's body in line with its notification: the two are a request's road.
void CmicDmaRequestSm::ZelConfig::onRequest() {
  if (cmicDmaRequestSm_ != nullptr) cmicDmaRequestSm_->requestChanged();
}

void CmicDmaRequestSm::ZelConfig::onConfigVersion() {
  if (cmicDmaRequestSm_ != nullptr) cmicDmaRequestSm_->versionChanged();
}

void CmicDmaRequestSm::ZelConfig::zelDoZombieReactors(bool zombie) {
  Zel::NotifieeBase::zelDoZombieReactors(zombie);
}

CmicDmaRequestSm::CmicDmaRequestSm(CmicDmaRequestKey const& key,
                                   Zel::Ptr<CmicDmaRequestConfig> const& config, CmicDmaSm* dmaSm)
    : key_(key), dmaSm_(dmaSm) {
  // The engine lets every reactor that reaches it go when it goes, however it was made.
  if (dmaSm_ != nullptr) dmaSm_->requestSmBound(this, true);
  if (config) zelConfig_ = Zel::Ptr<ZelConfig>(new ZelConfig(this, config));
  try {
    handleDmaRequest();
  } catch (...) {
    // A call out threw from inside the first version's road: the reactor is not made, and no
    // destructor will run for it.
    detach();
    throw;
  }
}

Zel::Ptr<CmicDmaRequestSm> CmicDmaRequestSm::CmicDmaRequestSmIs(
    CmicDmaRequestKey const& key, Zel::Ptr<CmicDmaRequestConfig> const& config, CmicDmaSm* dmaSm) {
  Zel::Ptr<CmicDmaRequestSm> sm(new CmicDmaRequestSm(key, config, dmaSm));
  sm->hasNotificationActiveIs(true);
  return sm;
}

Zel::Ptr<CmicDmaRequestSm> cmicDmaRequestSmFactory(CmicDmaRequestKey const& key,
                                                   Zel::Ptr<CmicDmaRequestConfig> const& config,
                                                   CmicDmaSm* dmaSm) {
  return CmicDmaRequestSm::CmicDmaRequestSmIs(key, config, dmaSm);
}

CmicDmaRequestSm::~CmicDmaRequestSm() {
  detach();
}

void CmicDmaRequestSm::detach() {
  if (zelConfig_) {
    zelConfig_->zelDoZombieReactors(true);
    zelConfig_->cmicDmaRequestSmIs(nullptr);
  }
  if (dmaSm_ != nullptr) dmaSm_->requestSmBound(this, false);
  dmaSm_ = nullptr;
}

Zel::Ptr<Zel::Type const> CmicDmaRequestSm::fwkType() const {
  return _fwkType();
}

void CmicDmaRequestSm::hasNotificationActiveIs(bool active) {
  if (zelConfig_) zelConfig_->hasNotificationActiveIs(active);
}

void CmicDmaRequestSm::zelDoZombieReactors(bool zombie) {
  if (zelConfig_) zelConfig_->zelDoZombieReactors(zombie);
}

Zel::Ptr<CmicDmaRequestConfig> CmicDmaRequestSm::config() const {
  return zelConfig_ ? zelConfig_->notifier() : nullptr;
}

void CmicDmaRequestSm::configIs(Zel::Ptr<CmicDmaRequestConfig> const& config) {
  if (!config) {
    configDel();
    return;
  }
  if (zelConfig_) {
    zelConfig_->notifierIs(config);
  } else {
    zelConfig_ = Zel::Ptr<ZelConfig>(new ZelConfig(this, config));
  }
}

void CmicDmaRequestSm::configDel() {
  if (!zelConfig_) return;
  zelConfig_->zelDoZombieReactors(true);
  zelConfig_->cmicDmaRequestSmIs(nullptr);
  zelConfig_ = nullptr;
}

Zel::Name CmicDmaRequestSm::objectName() const {
  CmicDmaRequestConfig const* c = zelConfig_ ? zelConfig_->notifier().ptr() : nullptr;
  return c != nullptr && c->parent() != nullptr ? c->parent()->name() : Zel::Name();
}

CmicDmaRequestConfig* CmicDmaRequestSm::watched() const {
  // Through the binding's own reference: the writable notifier() would take one of its own.
  if (!zelConfig_) return nullptr;
  return const_cast<CmicDmaRequestConfig*>(
      static_cast<ConfigNotifieeBase const&>(*zelConfig_).notifier().ptr());
}

// Both handlers take no reference of their own: the config reactor's binding holds the config,
// and neither touches it after handing it on (the version raised, the key given to the engine,
// which copies what it keeps before it calls out).
void CmicDmaRequestSm::handleDmaRequest() {
  requestChanged();
}

void CmicDmaRequestSm::handleConfigVersion() {
  versionChanged();
}

inline void CmicDmaRequestSm::requestChanged() {
  CmicDmaRequestConfig* const c = watched();
  // Both handlers are reached only while a config is watched; a reactor built without one (by
  // the generic interface) has nothing to raise.
  if (c == nullptr) return;
  if (((CMICDMASM_LEVELS() >> 8) & 1u) != 0) [[unlikely]] {
    requestChangedTraced(c);
    return;
  }
  ZEL_ASSERT_MSG(!c->key().null(), "!config()->key().null()");
  ZEL_ASSERT(dmaSm());
  c->configVersionInc(1);
}

// With the line on: the trace sink is a call out, which may withdraw the config or let the
// engine drop this reactor, so both are kept for the rest of the handler and looked at again.
void CmicDmaRequestSm::requestChangedTraced(CmicDmaRequestConfig* c) {
  Zel::KeepAlive const keep(*this);
  Zel::Ptr<CmicDmaRequestConfig> const held(c);
  bool const attached = dmaSm_ != nullptr;
  CMICDMASM_TRACE(8, "handleDmaRequest", objectName(), " DMA request " << c->key());
  ZEL_ASSERT_MSG(!c->key().null(), "!config()->key().null()");
  if (attached && (watched() != c || dmaSm_ == nullptr)) return;
  ZEL_ASSERT(dmaSm());
  c->configVersionInc(1);
}

inline void CmicDmaRequestSm::versionChanged() {
  CmicDmaRequestConfig const* const c = watched();
  if (c == nullptr) return;
  if (((CMICDMASM_LEVELS() >> 8) & 1u) != 0) [[unlikely]] {
    versionChangedTraced(c);
    return;
  }
  ZEL_ASSERT_MSG(!c->key().null(), "!config()->key().null()");
  // The assertion of handleDmaRequest covers the engine; a detached reactor stays quiet.
  if (dmaSm_ == nullptr) return;
  dmaSm_->handleDmaRequestChange(c->key());
}

void CmicDmaRequestSm::versionChangedTraced(CmicDmaRequestConfig const* c) {
  Zel::KeepAlive const keep(*this);
  Zel::Ptr<CmicDmaRequestConfig const> const held(c);
  CMICDMASM_TRACE(8, "handleConfigVersion", objectName(), " DMA request " << c->key());
  ZEL_ASSERT_MSG(!c->key().null(), "!config()->key().null()");
  if (watched() != c || dmaSm_ == nullptr) return;
  dmaSm_->handleDmaRequestChange(c->key());
}

}  // namespace Hardware::Sand
