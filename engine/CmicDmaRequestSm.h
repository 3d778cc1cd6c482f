// CmicDmaRequestSm: the engine's reactor for one request config, one per key.
// It turns every change of the config's `request`, and its own creation, into a new config
// version (configVersionInc(1)), and hands every version change to the engine
// (CmicDmaSm::handleDmaRequestChange), which queues the key once per version. The version raised
// while the reactor is being built reaches the engine exactly once. Destroying or detaching the
// reactor silences its config reactor, so a removed request never reaches the engine again.
#pragma once

#include "cmicdma/Export.h"
#include "platform/CmicDmaRequestConfig.h"
#include "runtime/Ptr.h"

namespace Hardware::Sand {

class CmicDmaSm;

class CMICDMA_EXPORT CmicDmaRequestSm : public Zel::PtrInterface {
 public:
  // Its type descriptor and generic view (the type catalogue, introspection/).
  static Zel::Type const* _fwkType();
  Zel::Ptr<Zel::Type const> fwkType() const override;
  class CMICDMA_NO_EXPORT GenericIf_;
  // Watches `config`: onRequest() runs handleDmaRequest(), onConfigVersion() runs
  // handleConfigVersion(); re-binding to another config runs both, in that order.
  class ZelConfig : public CmicDmaRequestConfig::Notifiee {
   public:
    ZelConfig(CmicDmaRequestSm* cmicDmaRequestSm,
              Zel::Ptr<CmicDmaRequestConfig const> const& config);
    ~ZelConfig() override;
    CmicDmaRequestSm* cmicDmaRequestSm() const { return cmicDmaRequestSm_; }
    void cmicDmaRequestSmIs(CmicDmaRequestSm* sm) { cmicDmaRequestSm_ = sm; }

    void hasNotificationActiveIs(bool active) override;
    void notifierIs(Zel::Ptr<CmicDmaRequestConfig const> const& config) override;
    void onRequest() override;
    void onConfigVersion() override;
    void zelDoZombieReactors(bool zombie) override;

   private:
    CmicDmaRequestSm* cmicDmaRequestSm_;
  };

  // Constructs (which raises the config's version), switches notifications on, returns it.
  static Zel::Ptr<CmicDmaRequestSm> CmicDmaRequestSmIs(CmicDmaRequestKey const& key,
                                                       Zel::Ptr<CmicDmaRequestConfig> const& config,
                                                       CmicDmaSm* dmaSm);
  ~CmicDmaRequestSm() override;

  void hasNotificationActiveIs(bool active) override;
  void zelDoZombieReactors(bool zombie) override;

  CmicDmaRequestKey const& key() const { return key_; }
  Zel::Ptr<CmicDmaRequestConfig> config() const;
  // Re-points the config reactor as CmicDmaSm::configDirIs does for the directory.
  void configIs(Zel::Ptr<CmicDmaRequestConfig> const& config);
  void configDel();
  ZelConfig* zelConfig() const { return zelConfig_.ptr(); }
  CmicDmaSm* dmaSm() const { return dmaSm_; }

  void handleDmaRequest();
  void handleConfigVersion();

  // Silences the config reactor and forgets the engine: what the engine does to a reactor it
  // drops, whoever else still holds it.
  void detach();

 protected:
  CmicDmaRequestSm(CmicDmaRequestKey const& key, Zel::Ptr<CmicDmaRequestConfig> const& config,
                   CmicDmaSm* dmaSm);

 private:
  // The object name of the trace lines: the name of the directory holding the config.
  CMICDMA_NO_EXPORT Zel::Name objectName() const;
  // The config watched, without taking a reference (null when none).
  CMICDMA_NO_EXPORT CmicDmaRequestConfig* watched() const;
  // handleDmaRequest() and handleConfigVersion(), in line with the config reactor's callbacks.
  CMICDMA_NO_EXPORT void requestChanged();
  CMICDMA_NO_EXPORT void versionChanged();
  // The two with their trace line on, which calls out.
  CMICDMA_NO_EXPORT void requestChangedTraced(CmicDmaRequestConfig* c);
  CMICDMA_NO_EXPORT void versionChangedTraced(CmicDmaRequestConfig const* c);

  CmicDmaRequestKey key_;
  Zel::Ptr<ZelConfig> zelConfig_;
  CmicDmaSm* dmaSm_;
};

CMICDMA_EXPORT Zel::Ptr<CmicDmaRequestSm> cmicDmaRequestSmFactory(
    CmicDmaRequestKey const& key, Zel::Ptr<CmicDmaRequestConfig> const& config, CmicDmaSm* dmaSm);

}  // namespace Hardware::Sand
