// CmicDmaSm: the DMA request engine of one chip. It takes requests from a request directory,
// runs their transfers one at a time on the chip HAM, and publishes one status per request.
//
// The road of one request:
//   config added --> CmicDmaRequestSm raises configVersion --> key appended to the pending queue
//   queue was empty --> doProcessDmaRequest: status at the config's version, startTime = now,
//                       HAM doTriggerDma (guarded), result dmaInProgress
//   blocking:     sleep once for the estimate (when > 1 ms), then poll in place to the end
//   non-blocking: arm the clock for the estimate; each wake-up polls once and re-arms
//   final result, or time-out + abort --> onDmaComplete: head leaves the queue, the result is
//                       counted and logged, written into the status, the next request starts
//   config removed --> the transfer under way is aborted; status and reactor are removed
//
// Every HAM call runs inside the SIGBUS guard; a bus error, an absent device or a HAM that
// throws ends the request with a failure result, never the process. Every call out of the
// engine (a status or config notification, a HAM flag notification, a trace sink) may call any
// public operation of any engine or HAM, throw, or drop the last reference to the engine or its
// HAM: each public operation keeps the engine alive until it returns, each HAM call keeps its
// HAM alive, the engine's state is committed before it calls out, and an exception leaves the
// engine with its clock armed for whatever its queue holds (docs/architecture.md). After a caught
// SIGBUS every request fails with dmaHwNotPresent without touching the chip until
// handleInitialized() runs. Bad client requests (no entries, no entry size, a blocking one expected
// to take 1 s or more) complete at once with dmaFailed. Everything runs on the host agent's one
// activity thread; a run of completions is worked off in a loop, so the stack stays flat however
// long the queue.
#pragma once
// Installed under two names (engine/CmicDmaSm.h and engine/SandCmicDmaSm.h): the guard keeps a
// translation unit that includes both from reading it twice.
#ifndef CMICDMA_ENGINE_CMICDMASM_H
#define CMICDMA_ENGINE_CMICDMASM_H

#include <map>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "chipham/SandCmicDmaChipHam.h"
#include "cmicdma/Export.h"
#include "engine/CmicDmaCompletedLog.h"
#include "engine/CmicDmaRequestSm.h"
#include "engine/CmicDmaSmRoadCache.h"
#include "engine/CompletedLogMap.h"
#include "engine/PendingDmaRequestQueue.h"
#include "platform/CmicDmaRequestConfig.h"
#include "platform/CmicDmaRequestStatus.h"
#include "runtime/Clock.h"

namespace Hardware::Sand {

// The road's caches are a private base of their own (engine/CmicDmaSmRoadCache.h): the layout is
// complete here, and nothing of them is part of the engine's interface.
class CMICDMA_EXPORT CmicDmaSm : public Zel::PtrInterface, private RoadDetail::CmicDmaSmRoadCache {
 public:
  // Its type descriptor and generic view (the type catalogue, introspection/).
  static Zel::Type const* _fwkType();
  Zel::Ptr<Zel::Type const> fwkType() const override;
  class CMICDMA_NO_EXPORT GenericIf_;
  using PendingDmaRequestMetadata = Hardware::Sand::PendingDmaRequestMetadata;
  using PendingDmaRequestIteratorConst = PendingDmaRequestQueue::IteratorConst;
  // Ordered by logTime, oldest first (see engine/CompletedLogMap.h).
  using DmaCompletedLogMap = CompletedLogMap;
  using DmaCompletedCountMap = std::map<CmicDmaOperResult, Zel::U64>;
  using DmaRequestSmMap =
      std::unordered_map<CmicDmaRequestKey, Zel::Ptr<CmicDmaRequestSm>, CmicDmaRequestKeyHash>;

  // Watches the request directory: a member change runs handleDmaRequestConfig(key), the
  // collection-wide immediate notification and re-binding to another directory run
  // maybeTriggerNextDmaRequest().
  class ZelConfigDir : public CmicDmaRequestConfigDir::Notifiee {
   public:
    ZelConfigDir(CmicDmaSm* cmicDmaSm, Zel::Ptr<CmicDmaRequestConfigDir const> const& dir);
    ~ZelConfigDir() override;
    CmicDmaSm* cmicDmaSm() const { return cmicDmaSm_; }
    void cmicDmaSmIs(CmicDmaSm* sm) { cmicDmaSm_ = sm; }

    void hasNotificationActiveIs(bool active) override;
    void notifierIs(Zel::Ptr<CmicDmaRequestConfigDir const> const& dir) override;
    using CmicDmaRequestConfigDir::Notifiee::onRequestConfig;
    void onRequestConfig(CmicDmaRequestKey const& key) override;
    void onRequestConfigzelImmediate() override;
    void zelDoZombieReactors(bool zombie) override;

   private:
    CmicDmaSm* cmicDmaSm_;
  };

  // Watches the clock; its timeMin is the engine's wake-up time. onTime() and re-binding to
  // another clock run handleClock().
  class ZelClock : public Zel::Clock::NotifieeConst {
   public:
    ZelClock(CmicDmaSm* cmicDmaSm, Zel::Ptr<Zel::Clock const> const& clock);
    ~ZelClock() override;
    CmicDmaSm* cmicDmaSm() const { return cmicDmaSm_; }
    void cmicDmaSmIs(CmicDmaSm* sm) { cmicDmaSm_ = sm; }

    void hasNotificationActiveIs(bool active) override;
    void notifierIs(Zel::Ptr<Zel::Clock const> const& clock) override;
    void onTime() override;
    void zelDoZombieReactors(bool zombie) override;

   private:
    CmicDmaSm* cmicDmaSm_;
  };

  // Constructs the engine and switches its notifications on.
  static Zel::Ptr<CmicDmaSm> CmicDmaSmIs(Zel::Ptr<CmicDmaRequestConfigDir> const& configDir,
                                         Zel::Ptr<CmicDmaRequestStatusDir> const& statusDir,
                                         Zel::Ptr<Zel::Clock const> const& clock,
                                         Zel::Ptr<SandCmicDmaChipHam> const& chipHam);
  ~CmicDmaSm() override;

  // Passed on to both reactors and every request reactor.
  void hasNotificationActiveIs(bool active) override;
  void zelDoZombieReactors(bool zombie) override;

  // The request directory watched by ZelConfigDir (null when none).
  Zel::Ptr<CmicDmaRequestConfigDir> configDir() const;
  void configDirIs(Zel::Ptr<CmicDmaRequestConfigDir> const& dir);
  void configDirDel();
  ZelConfigDir* zelConfigDir() const { return zelConfigDir_.ptr(); }

  Zel::Ptr<CmicDmaRequestStatusDir> const& statusDir() const { return statusDir_; }

  Zel::Ptr<Zel::Clock const> clock() const;
  void clockIs(Zel::Ptr<Zel::Clock const> const& clock);
  void clockDel();
  ZelClock* zelClock() const { return zelClock_.ptr(); }

  Zel::Ptr<SandCmicDmaChipHam> const& chipHam() const { return chipHam_; }
  // Replaces the HAM. A transfer under way on the old one is aborted there and its request
  // completes with dmaFailed: its result can only come from the HAM that started it.
  void chipHamIs(Zel::Ptr<SandCmicDmaChipHam> const& chipHam);

  bool dmaHwPresent() const { return dmaHwPresent_; }
  void dmaHwPresentIs(bool present) { dmaHwPresent_ = present; }
  // Stored only; the test hook that raises SIGBUS is the HAM's switch of the same name.
  bool sendSigbusOnDmaRequest() const { return sendSigbusOnDmaRequest_; }
  void sendSigbusOnDmaRequestIs(bool on) { sendSigbusOnDmaRequest_ = on; }
  // The buffer (of the size of struct sigaction) that keeps the SIGBUS action found by
  // sigbus_catch(); owned by the engine from handleInitialized() to handleCleanup(). The guard
  // around each HAM call keeps the action it found in its own frame instead, so that a call
  // made from inside it (handleInitialized(), another engine's guarded call) cannot take it
  // away, and a cleaned-up engine whose hardware flag is forced on still guards its calls.
  unsigned char* savedSigaction() const { return savedSigaction_; }
  void savedSigactionIs(unsigned char* buffer) { savedSigaction_ = buffer; }

  // The log of completed transfers, oldest first, at most one entry per logTime.
  DmaCompletedLogMap const& dmaCompletedLogMap() const { return dmaCompletedLog_; }
  std::size_t dmaCompletedLogs() const { return dmaCompletedLog_.size(); }
  // The entry logged at `logTime`, or the all-zero entry.
  CmicDmaCompletedLog dmaCompletedLog(Zel::Seconds logTime) const;
  // Overwrites the entry with the same logTime, or inserts `entry`.
  void dmaCompletedLogIs(CmicDmaCompletedLog const& entry);
  // Inserts `entry` as a new member, replacing one with the same logTime.
  void newDmaCompletedLog(CmicDmaCompletedLog const& entry);
  // Remove and return the entry (the all-zero entry when there is none).
  CmicDmaCompletedLog dmaCompletedLogDel(Zel::Seconds logTime);
  CmicDmaCompletedLog dmaCompletedLogDel(DmaCompletedLogMap::const_iterator it);
  void dmaCompletedLogDelAll() { dmaCompletedLog_.clear(); }

  // Completions counted by final result; a result never counted has no member.
  DmaCompletedCountMap const& dmaCompletedCountMap() const { return dmaCompletedCount_; }
  std::size_t dmaCompletedCounts() const { return dmaCompletedCount_.size(); }
  Zel::U64 dmaCompletedCount(CmicDmaOperResult result) const;
  void dmaCompletedCountIs(CmicDmaOperResult result, Zel::U64 count);
  Zel::U64 dmaCompletedCountInc(CmicDmaOperResult result, Zel::U64 amount);
  Zel::U64 dmaCompletedCountDel(CmicDmaOperResult result);
  Zel::U64 dmaCompletedCountDel(DmaCompletedCountMap::const_iterator it);
  void dmaCompletedCountDelAll();

  // The name of the watched request directory; empty when there is none.
  Zel::Name name() const;

  // The engine's preconditions, one home each: its assertions check them, and the generic
  // view refuses a call or write that would break one.
  //
  // The head's transfer was started by this engine and has not completed: the only transfer
  // that is polled, aborted or withdrawn.
  bool transferUnderWay() const {
    // While the queue's stamp is the one its start found, its entry is still the head.
    return underWay_ && (pending_.stamp() == headStamp_ ||
                         (!pending_.empty() && pending_.headIndex() == underWayIndex_));
  }
  // `key` is the head of the pending queue (the empty key for an empty queue): what a start and
  // a completion of `key` require.
  bool isHead(CmicDmaRequestKey const& key) const {
    return pending_.empty() ? key.null() : pending_.head() == key;
  }
  // The watched request directory lists a config under `key`: what taking in a version needs.
  bool requestListed(CmicDmaRequestKey const& key) const;
  // A result that ends a transfer: what the log, the counters and a completion take.
  static bool isFinalResult(CmicDmaOperResult r) {
    return r != dmaNotStarted() && r != dmaInProgress();
  }
  // onDmaComplete(key, result) may run: `key` is the head, its transfer is not under way (a
  // transfer under way ends through its poll, its time-out or the withdrawal of its config),
  // the result is final, and a head without a config completes only as withdrawn.
  bool completionAllowed(CmicDmaRequestKey const& key, CmicDmaOperResult result) const;
  // doProcessDmaRequest(config) may run: the config is listed and its key is the head, whose
  // transfer is not under way.
  bool startAllowed(CmicDmaRequestConfig const& config) const;
  // A start that would cut off the queue's order: requests are queued and the config's key is
  // not the head's, or the head's transfer is under way. doProcessDmaRequest refuses it.
  bool startOutOfTurn(CmicDmaRequestConfig const& config) const {
    return transferUnderWay() || (!pending_.empty() && !isHead(config.key()));
  }

  Zel::U32 maxEventsInLog() const { return maxEventsInLog_; }
  void maxEventsInLogIs(Zel::U32 n) { maxEventsInLog_ = n; }

  void handleDmaRequestConfig(CmicDmaRequestKey const& key);
  void maybeTriggerNextDmaRequest();

  // Request reactors, one per key.
  DmaRequestSmMap const& dmaRequestSmMap() const { return dmaRequestSm_; }
  std::size_t dmaRequestSms() const { return dmaRequestSm_.size(); }
  Zel::Ptr<CmicDmaRequestSm> dmaRequestSm(CmicDmaRequestKey const& key) const;
  // The reactor of `key` for `config`, created (which raises the config's version) when there
  // is none; Zel::NameInUseException when the key's reactor watches another config.
  Zel::Ptr<CmicDmaRequestSm> dmaRequestSmIs(CmicDmaRequestKey const& key,
                                            Zel::Ptr<CmicDmaRequestConfig> const& config);
  Zel::Ptr<CmicDmaRequestSm> dmaRequestSmDel(CmicDmaRequestKey const& key);
  void dmaRequestSmDelAll();

  void handleDmaRequestChange(CmicDmaRequestKey const& key);
  // A request reactor that reaches this engine (`bound`) or no longer does; the engine lets
  // every one still bound go when it is destroyed.
  CMICDMA_NO_EXPORT void requestSmBound(CmicDmaRequestSm* sm, bool bound);
  // A handler of a directory notification for `key` is further down the stack than the
  // innermost one.
  CMICDMA_NO_EXPORT bool handledBelow(CmicDmaRequestKey const& key) const;

  // The SIGBUS guard around each HAM call.
  void sigbus_catch();
  void sigbus_restore();

  // The pending queue; its head is the request whose transfer may be under way.
  Zel::U32 pendingDmaRequestEnq(CmicDmaRequestKey const& key) { return pending_.enq(key); }
  CmicDmaRequestKey pendingDmaRequestDeq() { return pending_.deq(); }
  bool pendingDmaRequestDel(Zel::U32 index);
  void pendingDmaRequestDelAll() { pending_.delAll(); }
  // Setting or removing a member by index (the generic interface) makes the engine look at its
  // queue again at the clock's next pass unless a transfer is under way, so that whatever now
  // stands at the head is started or dropped.
  void pendingDmaRequestIs(Zel::U32 index, CmicDmaRequestKey const& key);
  CmicDmaRequestKey pendingDmaRequest(Zel::U32 index) const { return pending_.key(index); }
  std::size_t pendingDmaRequests() const { return pending_.size(); }
  PendingDmaRequestIteratorConst pendingDmaRequestIterator() const { return pending_.begin(); }
  PendingDmaRequestIteratorConst pendingDmaRequestIteratorEnd() const { return pending_.end(); }
  PendingDmaRequestMetadata const& pendingDmaRequestMetadata() const { return pending_.metadata(); }
  void pendingDmaRequestMetadataIs(PendingDmaRequestMetadata const& m) { pending_.metadataIs(m); }

  void handleClock();

  Zel::Seconds dmaRequestTimeout() const { return dmaRequestTimeout_; }
  void dmaRequestTimeoutIs(Zel::Seconds t) { dmaRequestTimeout_ = t; }
  Zel::Seconds dmaOperationTimeEstimatePerEntry() const {
    return dmaOperationTimeEstimatePerEntry_;
  }
  void dmaOperationTimeEstimatePerEntryIs(Zel::Seconds t) { dmaOperationTimeEstimatePerEntry_ = t; }

  // Starts the head's transfer. A start out of turn (startOutOfTurn) is refused with
  // Zel::RangeException and changes nothing: it would take over the held config and status of
  // the transfer under way or of the head.
  void doProcessDmaRequest(Zel::Ptr<CmicDmaRequestConfig const> const& dmaRequest);
  CmicDmaOperResult doProcessDmaResult();
  // numEntries times dmaOperationTimeEstimatePerEntry: the expected duration of a transfer.
  Zel::Seconds dmaDurationEstimate(Zel::U32 numEntries) const;
  CmicDmaOperResult doTriggerDma(CmicDmaRequestKey const& key, CmicDmaRequest const& dmaRequest);
  CmicDmaOperResult dmaOperResult(CmicDmaRequestKey const& key);
  CmicDmaOperResult doAbortDma(CmicDmaRequestKey const& key);
  void doLogCompletedDma(CmicDmaRequest const& failedRequest, CmicDmaOperResult dmaResult);
  void onDmaComplete(CmicDmaRequestKey const& dmaRequestKey, CmicDmaOperResult result);
  void handleSigbus(CmicDmaRequestKey const& key);

  void handleCleanup();
  bool initialized() const { return initialized_; }
  void initializedIs(bool on) { initialized_ = on; }
  void handleInitialized();

 protected:
  CmicDmaSm(Zel::Ptr<CmicDmaRequestConfigDir> const& configDir,
            Zel::Ptr<CmicDmaRequestStatusDir> const& statusDir,
            Zel::Ptr<Zel::Clock const> const& clock, Zel::Ptr<SandCmicDmaChipHam> const& chipHam);

 private:
  // The watched directory without taking a reference (the poll path takes none).
  CMICDMA_NO_EXPORT CmicDmaRequestConfigDir const* configDirPtr() const;
  CMICDMA_NO_EXPORT void clockTimeMinIs(Zel::Seconds t);
  CMICDMA_NO_EXPORT Zel::Seconds clockTimeMin() const;
  // A public operation's body, kept alive and made whole again should it throw (unwound()).
  template <class Body>
  auto entry(Body&& body) -> decltype(body());
  // sigbus_catch() and sigbus_restore(), through savedSigaction. True when the guard is
  // installed.
  CMICDMA_NO_EXPORT bool guardInstall();
  // A guarded call's answer when the guard could not be installed: the chip is not touched.
  CMICDMA_NO_EXPORT CmicDmaOperResult unguardedCallRefused(char const* operation,
                                                           CmicDmaRequestKey const& key);
  CMICDMA_NO_EXPORT void guardRestore();
  CMICDMA_NO_EXPORT void guardInstallFailed();
  CMICDMA_NO_EXPORT void guardRestoreFailed();
  // True when a HAM call may touch the chip: dmaHwPresent and the HAM's hamImpl present.
  bool hwAccessible() const {
    if (!dmaHwPresent_ || !chipHam_) return false;
    Fru::HamImpl const* hamImpl = chipHam_->hamImpl().ptr();
    return hamImpl != nullptr && hamImpl->hwPresent();
  }
  // One HAM call inside the SIGBUS guard, `call(ham)` on the HAM kept alive across it;
  // `operation` names it in messages.
  template <class Call>
  CmicDmaOperResult guardedHamCall(char const* operation, CmicDmaRequestKey const& key,
                                   Call&& call);
  // The bodies of the public operations that the road also takes from inside the engine: the
  // public forms keep the engine alive around them and make it whole should a call out throw
  // (entry()); the road's own calls need neither.
  CMICDMA_NO_EXPORT void triggerNext();
  CMICDMA_NO_EXPORT CmicDmaOperResult processResult();
  CMICDMA_NO_EXPORT void complete(CmicDmaRequestKey const& dmaRequestKey, CmicDmaOperResult result);
  // complete()'s body; with the lines on, `held` keeps what a line's sink may drop.
  struct CompletionHold;
  CMICDMA_NO_EXPORT void completeWith(CmicDmaRequestKey const& dmaRequestKey,
                                      CmicDmaOperResult result, Zel::U32 levels,
                                      CompletionHold* held);
  CMICDMA_NO_EXPORT CmicDmaOperResult abortTransfer(CmicDmaRequestKey const& key);
  CMICDMA_NO_EXPORT void cleanup();
  CMICDMA_NO_EXPORT void initialize();
  // What an exception leaves: the engine whole, with the clock armed at once while anything is
  // queued, so that its next pass polls the transfer under way or starts the head.
  CMICDMA_NO_EXPORT void unwound() noexcept;
  // After a clean-up, every config the watched directory lists whose version has no final
  // status is queued again (in key order), so that none waits for ever.
  CMICDMA_NO_EXPORT void requeueUnserved();
  // The status under the config's key shows a final result at the config's version.
  CMICDMA_NO_EXPORT bool versionServed(CmicDmaRequestConfig const& config) const;
  // Replaces the HAM, keeping the one replaced while a HAM call runs on it (formerHams_).
  CMICDMA_NO_EXPORT void hamIs(Zel::Ptr<SandCmicDmaChipHam> const& chipHam);
  // The client preconditions of a request; the reason it breaks one, or nullptr.
  CMICDMA_NO_EXPORT char const* requestRefusal(CmicDmaRequest const& request) const;
  // Runs maybeTriggerNextDmaRequest() unless a dispatch is already running, in which case that
  // dispatch starts the next request once the current call chain has unwound.
  CMICDMA_NO_EXPORT void triggerNextAfterCompletion();
  CMICDMA_NO_EXPORT void walkPendingDmaRequests();
  // The walk's loop over a queue that is not empty: drops the heads that cannot be served and
  // starts, withdraws or leaves to its start the first that can; false when the queue ran empty.
  CMICDMA_NO_EXPORT bool headTakenUp();
  // headTakenUp()'s walk, with its lines on or off.
  CMICDMA_NO_EXPORT bool headTakenUp(bool lines);
  // Aborts the head's transfer and completes it with dmaAborted (the status shows it): for a
  // config that went while its transfer ran, without the engine hearing of the removal.
  CMICDMA_NO_EXPORT void withdrawHeadUnderWay(CmicDmaRequestKey const& key);
  // Appends `key` to the queue; when the queue cannot take it, the request ends at once with
  // dmaFailed at its config's version and false is returned.
  CMICDMA_NO_EXPORT bool queueOrFail(CmicDmaRequestKey const& key);
  // queueOrFail()'s answer to a request the queue could not take, `why` saying why.
  CMICDMA_NO_EXPORT void notQueued(CmicDmaRequestKey const& key, char const* why);
  // Arms the clock at now when something is queued and nothing is under way.
  CMICDMA_NO_EXPORT void queueChanged();
  // The configs the engine has taken in: those of its queue, as its directory lists them, and
  // those its request reactors watch; each once.
  CMICDMA_NO_EXPORT std::vector<Zel::Ptr<CmicDmaRequestConfig>> takenIn() const;
  // Gives each of `configs` that the watched directory does not list under its key a final
  // status, dmaAborted, unless its version's final result is already written, and drops its
  // request reactor; `operation` and `why` say what ended them.
  // Gives `key` a final status at `version` with `result`, the way a start writes one; a
  // notification that throws is passed on once the result is written.
  CMICDMA_NO_EXPORT void finalStatusIs(CmicDmaRequestKey const& key, Zel::U32 version,
                                       CmicDmaOperResult result);
  // A completion's status made afresh: the status of `key` at `config`'s version, then (with
  // `logged`, the completion's log entry for it in between) `result` written to it.
  CMICDMA_NO_EXPORT void completionStatusMade(CmicDmaRequestKey const& key,
                                              CmicDmaRequestConfig const& config,
                                              CmicDmaOperResult result,
                                              CmicDmaRequest const* logged);
  CMICDMA_NO_EXPORT void endRequests(std::vector<Zel::Ptr<CmicDmaRequestConfig>> const& configs,
                                     char const* operation, char const* why);
  // The config and the status under `key`, as the directories' lookups give them. The last
  // ones found (the head's, as a rule) are kept, so that the poll and the completion find them
  // without a lookup; a kept one is used only while it is still its directory's member, which
  // its parent() tells.
  CMICDMA_NO_EXPORT Zel::Ptr<CmicDmaRequestConfig> requestConfigOf(CmicDmaRequestKey const& key);
  CMICDMA_NO_EXPORT Zel::Ptr<CmicDmaRequestStatus> requestStatusOf(CmicDmaRequestKey const& key);
  // requestConfigOf() and requestStatusOf() without taking a reference: the kept one holds it
  // until the next lookup, so it serves only until then and never across a notification.
  CMICDMA_NO_EXPORT CmicDmaRequestConfig* configOf(CmicDmaRequestKey const& key);
  CMICDMA_NO_EXPORT CmicDmaRequestStatus* statusOf(CmicDmaRequestKey const& key);
  // The directories' lookups behind them, kept.
  CMICDMA_NO_EXPORT CmicDmaRequestConfig* configLookedUp(CmicDmaRequestConfigDir const& dir,
                                                         CmicDmaRequestKey const& key);
  CMICDMA_NO_EXPORT CmicDmaRequestStatus* statusLookedUp(CmicDmaRequestKey const& key);

  // The road of one request, doProcessDmaRequest()'s: `config` is held for the whole start (a
  // client's notification may drop every other reference to it), its key serving as the start's,
  // and held as the head's config from there. `keyIsHead` says that the caller found the config
  // under the head's key.
  CMICDMA_NO_EXPORT void startHead(CmicDmaRequestConfig const& config, bool keyIsHead);
  // The config and the status of the transfer under way, as a lookup by the head's key would
  // find them: those the start held while they are still their directories' members and the
  // head is the entry that was started, looked up otherwise.
  CMICDMA_NO_EXPORT CmicDmaRequestConfig const* underWayConfig();
  CMICDMA_NO_EXPORT CmicDmaRequestStatus* underWayStatus();
  // doLogCompletedDma(), doTriggerDma() and dmaOperResult(), in line on the road
  // (engine/CmicDmaSmRoad.h); `levels` are the trace levels as the caller last read them.
  CMICDMA_NO_EXPORT void logCompletion(CmicDmaRequest const& failedRequest,
                                       CmicDmaOperResult dmaResult, Zel::U32 levels);
  CMICDMA_NO_EXPORT CmicDmaOperResult triggerGuarded(CmicDmaRequestKey const& key,
                                                     CmicDmaRequest const& dmaRequest,
                                                     Zel::U32 levels);
  CMICDMA_NO_EXPORT CmicDmaOperResult pollGuarded(CmicDmaRequestKey const& key, Zel::U32 levels);
  // The count of `result`, kept where the counters' map holds it (a map keeps its members in
  // place), so that a completion counts without a search.
  CMICDMA_NO_EXPORT Zel::U64& countOf(CmicDmaOperResult result);

  Zel::Ptr<ZelConfigDir> zelConfigDir_;
  Zel::Ptr<CmicDmaRequestStatusDir> statusDir_;
  Zel::Ptr<ZelClock> zelClock_;
  Zel::Ptr<SandCmicDmaChipHam> chipHam_;
  // The HAMs replaced while a guarded access was under way, which may still run on them.
  std::vector<Zel::Ptr<SandCmicDmaChipHam>> formerHams_;
  bool dmaHwPresent_ = false;
  bool sendSigbusOnDmaRequest_ = false;
  unsigned char* savedSigaction_ = nullptr;
  DmaCompletedLogMap dmaCompletedLog_;
  DmaCompletedCountMap dmaCompletedCount_;
  Zel::U32 maxEventsInLog_ = 256;
  DmaRequestSmMap dmaRequestSm_;
  // Every request reactor that reaches this engine, those of dmaRequestSm_ and any other.
  std::unordered_set<CmicDmaRequestSm*> boundRequestSms_;
  PendingDmaRequestQueue pending_;
  Zel::Seconds dmaRequestTimeout_ = 0.1;
  Zel::Seconds dmaOperationTimeEstimatePerEntry_ = 0.0000007;
  bool initialized_ = false;
  // A clean-up ran and no initialisation since: the next one queues the unserved configs again.
  bool cleanedUp_ = false;
  // Whether the last sigbus_catch() installed the engine's action (and saved the previous one).
  bool sigbusCaught_ = false;
  // The queue index of the head entry whose transfer was started and not yet completed. A
  // status can say dmaInProgress without a transfer under way (after handleCleanup), and only
  // the real one may hold the queue.
  bool underWay_ = false;
  Zel::U32 underWayIndex_ = 0;
  // Completion loop state: a dispatch is running, and a completion inside it asked for the
  // next request to be started.
  bool dispatching_ = false;
  // The head whose start is under way further down the stack: kStarting with its queue index in
  // the low half, or 0 when none is (saved and restored in one move around each start).
  static constexpr Zel::U64 kStarting = Zel::U64(1) << 32;
  Zel::U64 startingHead_ = 0;
  bool triggerPending_ = false;
  // The keys of the directory notifications being handled (handleDmaRequestConfig), innermost
  // last.
  std::vector<CmicDmaRequestKey const*> handling_;
  // The kept config and status, the head's held config, status and stamp, and the count slots
  // are the road's caches, in the private base (engine/CmicDmaSmRoadCache.h).
};

CMICDMA_EXPORT Zel::Ptr<CmicDmaSm> cmicDmaSmFactory(
    Zel::Ptr<CmicDmaRequestConfigDir> const& configDir,
    Zel::Ptr<CmicDmaRequestStatusDir> const& statusDir, Zel::Ptr<Zel::Clock const> const& clock,
    Zel::Ptr<SandCmicDmaChipHam> const& chipHam);

}  // namespace Hardware::Sand

#endif  // CMICDMA_ENGINE_CMICDMASM_H
