// Request statuses and the status directory, written by the DMA engine and read by clients.
//
// The engine creates a key's status when it first starts that key (statusIs), brings its
// statusVersion to the config's version at each start, and writes its result. A status whose
// statusVersion equals its config's configVersion and whose result is neither dmaNotStarted
// nor dmaInProgress holds the final result for that version. Setters notify onStatusVersion(),
// onStartTime() and onResult() on a real change; the directory notifies onStatus(key) for
// every member added or removed.
#pragma once

#include <unordered_map>

#include "cmicdma/PlatformExport.h"
#include "platform/CmicDmaRequest.h"
#include "runtime/Notifier.h"

namespace Hardware::Sand {

class CmicDmaRequestStatusDir;

class CMICDMA_PLATFORM_EXPORT CmicDmaRequestStatus : public Zel::Entity {
 public:
  class NotifieeConst : public Zel::BasicNotifieeConst<CmicDmaRequestStatus> {
   public:
    virtual void onStatusVersion() {}
    virtual void onStartTime() {}
    virtual void onResult() {}
  };
  using Notifiee = Zel::BasicNotifiee<CmicDmaRequestStatus, NotifieeConst>;

  CmicDmaRequestKey const& key() const { return key_; }
  U32 statusVersion() const { return statusVersion_; }
  void statusVersionIs(U32 v) { attributeIs<&NotifieeConst::onStatusVersion>(statusVersion_, v); }
  Zel::Seconds startTime() const { return startTime_; }
  void startTimeIs(Zel::Seconds t) { attributeIs<&NotifieeConst::onStartTime>(startTime_, t); }
  CmicDmaOperResult result() const { return result_; }
  void resultIs(CmicDmaOperResult r) { attributeIs<&NotifieeConst::onResult>(result_, r); }
  // The directory that holds the status, or null once it has been removed from there.
  CmicDmaRequestStatusDir const* parent() const { return parent_; }

 private:
  friend class CmicDmaRequestStatusDir;
  CmicDmaRequestStatus(CmicDmaRequestKey const& key, U32 statusVersion)
      : Entity(key.name()), key_(key), statusVersion_(statusVersion) {}
  CmicDmaRequestKey key_;
  U32 statusVersion_;
  Zel::Seconds startTime_ = 0;
  CmicDmaOperResult result_ = dmaNotStarted();
  CmicDmaRequestStatusDir const* parent_ = nullptr;
};

class CMICDMA_PLATFORM_EXPORT CmicDmaRequestStatusDir : public Zel::Entity {
 public:
  class NotifieeConst : public Zel::BasicNotifieeConst<CmicDmaRequestStatusDir> {
   public:
    virtual void onStatus(CmicDmaRequestKey const&) {}
  };
  using Notifiee = Zel::BasicNotifiee<CmicDmaRequestStatusDir, NotifieeConst>;
  using Map =
      std::unordered_map<CmicDmaRequestKey, Zel::Ptr<CmicDmaRequestStatus>, CmicDmaRequestKeyHash>;

  static Zel::Ptr<CmicDmaRequestStatusDir> CmicDmaRequestStatusDirIs(Zel::Name const& name);
  ~CmicDmaRequestStatusDir() override;

  Zel::Ptr<CmicDmaRequestStatus> status(CmicDmaRequestKey const& key) const;
  // Creates the status of `key` with `statusVersion` and returns it; an existing status is
  // brought to `statusVersion` and returned.
  Zel::Ptr<CmicDmaRequestStatus> statusIs(CmicDmaRequestKey const& key, U32 statusVersion);
  Zel::Ptr<CmicDmaRequestStatus> statusDel(CmicDmaRequestKey const& key);
  std::size_t statuses() const { return statuses_.size(); }
  Map const& statusMap() const { return statuses_; }

 private:
  explicit CmicDmaRequestStatusDir(Zel::Name const& name) : Entity(name) {}
  Map statuses_;
};

}  // namespace Hardware::Sand
