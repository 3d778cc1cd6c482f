/*
 * Keeps request configs in a map by key and tells the directory's reactors which key was added,
 * replaced or removed. The map holds counted pointers, while a config points back to its directory
 * with a plain pointer that must be cleared when the config leaves. Map and back pointer are
 * brought up to date before notify, so a reactor that looks up the key finds the new state.
 */
#include "platform/CmicDmaRequestConfig.h"

#include <vector>

namespace Hardware::Sand {

CmicDmaRequestConfig::CmicDmaRequestConfig(CmicDmaRequestKey const& key,
                                           CmicDmaRequest const& request)
    : Entity(key.name()), key_(key), request_(request) {}

Zel::Ptr<CmicDmaRequestConfig> CmicDmaRequestConfig::CmicDmaRequestConfigIs(
    CmicDmaRequestKey const& key, CmicDmaRequest const& request) {
  return Zel::Ptr<CmicDmaRequestConfig>(new CmicDmaRequestConfig(key, request));
}

Zel::Ptr<CmicDmaRequestConfigDir> CmicDmaRequestConfigDir::CmicDmaRequestConfigDirIs(
    Zel::Name const& name) {
  return Zel::Ptr<CmicDmaRequestConfigDir>(new CmicDmaRequestConfigDir(name));
}

CmicDmaRequestConfigDir::~CmicDmaRequestConfigDir() {
  // Clients may hold configs longer than the directory lives, and their plain parent pointers
  // would otherwise dangle.
  for (auto& [key, config] : configs_) config->parent_ = nullptr;
}

Zel::Ptr<CmicDmaRequestConfig> CmicDmaRequestConfigDir::requestConfig(
    CmicDmaRequestKey const& key) const {
  auto it = configs_.find(key);
  return it == configs_.end() ? nullptr : it->second;
}

Zel::Ptr<CmicDmaRequestConfig> CmicDmaRequestConfigDir::requestConfigIs(
    CmicDmaRequestKey const& key, CmicDmaRequest const& request) {
  // An existing key means that `request` is ignored and nothing is notified; to change the
  // transfer, call requestIs on the returned config.
  if (auto existing = requestConfig(key)) return existing;
  Zel::Ptr<CmicDmaRequestConfig> config(new CmicDmaRequestConfig(key, request));
  config->parent_ = this;
  configs_.emplace(key, config);
  // onRequestConfig is overloaded, so the cast is needed to select the version that takes a key.
  notify(static_cast<void (NotifieeConst::*)(CmicDmaRequestKey const&)>(
             &NotifieeConst::onRequestConfig),
         key);
  return config;
}

void CmicDmaRequestConfigDir::requestConfigIs(Zel::Ptr<CmicDmaRequestConfig> const& config) {
  if (!config) return;
  // Indexing inserts a null pointer for a new key, which is how the code below tells an addition
  // from a replacement.
  auto& slot = configs_[config->key()];
  // Putting the same config in again changes nothing and so notifies nobody.
  if (slot == config) return;
  if (slot) slot->parent_ = nullptr;
  slot = config;
  config->parent_ = this;
  notify(static_cast<void (NotifieeConst::*)(CmicDmaRequestKey const&)>(
             &NotifieeConst::onRequestConfig),
         config->key());
}

Zel::Ptr<CmicDmaRequestConfig> CmicDmaRequestConfigDir::requestConfigDel(
    CmicDmaRequestKey const& key) {
  auto it = configs_.find(key);
  if (it == configs_.end()) return nullptr;
  // `key` may be the map's own key (a caller walking the map), which erase() frees.
  // NOLINTNEXTLINE(performance-unnecessary-copy-initialization)
  CmicDmaRequestKey const removedKey = key;
  // Holds the config across erase, which drops the map's reference, so it can still be detached
  // and returned.
  Zel::Ptr<CmicDmaRequestConfig> removed = it->second;
  configs_.erase(it);
  removed->parent_ = nullptr;
  notify(static_cast<void (NotifieeConst::*)(CmicDmaRequestKey const&)>(
             &NotifieeConst::onRequestConfig),
         removedKey);
  return removed;
}

void CmicDmaRequestConfigDir::requestConfigDelAll() {
  // Walks a copy of the keys, because each removal erases from the map and would invalidate an
  // iterator over it. A key that is already gone when its turn comes is skipped without a
  // notification.
  std::vector<CmicDmaRequestKey> keys;
  keys.reserve(configs_.size());
  for (auto const& [key, config] : configs_) keys.push_back(key);
  for (auto const& key : keys) requestConfigDel(key);
  notify(static_cast<void (NotifieeConst::*)()>(&NotifieeConst::onRequestConfig));
  notify(&NotifieeConst::onRequestConfigzelImmediate);
}

}  // namespace Hardware::Sand
