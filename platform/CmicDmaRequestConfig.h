// Request configs and the request directory, written by clients and read by the DMA engine.
//
// A client asks for a transfer by adding a config under a key (requestConfigIs), changes it
// with requestIs, and withdraws it with requestConfigDel. The directory notifies
// onRequestConfig(key) for every member added, replaced or removed; requestConfigDelAll()
// notifies each member and then onRequestConfig() and onRequestConfigzelImmediate() once for
// the collection. A config notifies onRequest() when `request` changes and onConfigVersion()
// when `configVersion` changes. Delivery follows runtime/Notifier.h.
#pragma once

#include <unordered_map>

#include "cmicdma/PlatformExport.h"
#include "platform/CmicDmaRequest.h"
#include "runtime/Notifier.h"

namespace Hardware::Sand {

class CmicDmaRequestConfigDir;

class CMICDMA_PLATFORM_EXPORT CmicDmaRequestConfig : public Zel::Entity {
 public:
  class NotifieeConst : public Zel::BasicNotifieeConst<CmicDmaRequestConfig> {
   public:
    virtual void onRequest() {}
    virtual void onConfigVersion() {}
  };
  using Notifiee = Zel::BasicNotifiee<CmicDmaRequestConfig, NotifieeConst>;

  // A config outside any directory; a directory's requestConfigIs makes the usual ones.
  static Zel::Ptr<CmicDmaRequestConfig> CmicDmaRequestConfigIs(CmicDmaRequestKey const& key,
                                                               CmicDmaRequest const& request = {});

  CmicDmaRequestKey const& key() const { return key_; }
  CmicDmaRequest const& request() const { return request_; }
  void requestIs(CmicDmaRequest const& r) { attributeIs<&NotifieeConst::onRequest>(request_, r); }
  U32 configVersion() const { return configVersion_; }
  void configVersionIs(U32 v) { attributeIs<&NotifieeConst::onConfigVersion>(configVersion_, v); }
  void configVersionInc(U32 n) { configVersionIs(configVersion_ + n); }
  // The directory that holds the config, or null.
  CmicDmaRequestConfigDir const* parent() const { return parent_; }

 private:
  friend class CmicDmaRequestConfigDir;
  CmicDmaRequestConfig(CmicDmaRequestKey const& key, CmicDmaRequest const& request);
  CmicDmaRequestKey key_;
  CmicDmaRequest request_;
  U32 configVersion_ = 0;
  CmicDmaRequestConfigDir const* parent_ = nullptr;
};

class CMICDMA_PLATFORM_EXPORT CmicDmaRequestConfigDir : public Zel::Entity {
 public:
  class NotifieeConst : public Zel::BasicNotifieeConst<CmicDmaRequestConfigDir> {
   public:
    virtual void onRequestConfig(CmicDmaRequestKey const&) {}
    virtual void onRequestConfig() {}
    virtual void onRequestConfigzelImmediate() {}
  };
  using Notifiee = Zel::BasicNotifiee<CmicDmaRequestConfigDir, NotifieeConst>;
  using Map =
      std::unordered_map<CmicDmaRequestKey, Zel::Ptr<CmicDmaRequestConfig>, CmicDmaRequestKeyHash>;

  static Zel::Ptr<CmicDmaRequestConfigDir> CmicDmaRequestConfigDirIs(Zel::Name const& name);
  ~CmicDmaRequestConfigDir() override;

  Zel::Ptr<CmicDmaRequestConfig> requestConfig(CmicDmaRequestKey const& key) const;
  // The config under `key`, created with `request` (and notified) when there is none; an
  // existing config is returned unchanged.
  Zel::Ptr<CmicDmaRequestConfig> requestConfigIs(CmicDmaRequestKey const& key,
                                                 CmicDmaRequest const& request = {});
  // Puts `config` under its key, replacing (and notifying) whatever was there.
  void requestConfigIs(Zel::Ptr<CmicDmaRequestConfig> const& config);
  // Removes and returns the config under `key` (null when there is none).
  Zel::Ptr<CmicDmaRequestConfig> requestConfigDel(CmicDmaRequestKey const& key);
  void requestConfigDelAll();
  std::size_t requestConfigs() const { return configs_.size(); }
  Map const& requestConfigMap() const { return configs_; }

 private:
  explicit CmicDmaRequestConfigDir(Zel::Name const& name) : Entity(name) {}
  Map configs_;
};

}  // namespace Hardware::Sand
