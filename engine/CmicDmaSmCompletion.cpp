// CmicDmaSm's completion: the poll, the final result, the log and the next start.
#include <exception>

#include "engine/CmicDmaSm.h"
#include "engine/CmicDmaSmRoad.h"
#include "engine/EngineTrace.h"
#include "runtime/Assert.h"
#include "runtime/Ravelog.h"

namespace Hardware::Sand {

using Zel::U32;
using Zel::U64;

bool CmicDmaSm::completionAllowed(CmicDmaRequestKey const& key, CmicDmaOperResult result) const {
  return !pending_.empty() && isHead(key) && !transferUnderWay() && isFinalResult(result) &&
         (result == dmaAborted() || requestListed(key));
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

// ---- The poll -------------------------------------------------------------------------------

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
  // Read again after each HAM call, which may reach the HAM's observers; between them nothing
  // reaches a client.
  U32 levels = CMICDMASM_LEVELS();
  // Asserted before the line, whose sink may change the queue (even empty it).
  ZEL_ASSERT(!pending_.head().null());
  if (((levels >> 8) & 1u) != 0) [[unlikely]] {
    CMICDMASM_TRACE_IN(levels, 8, "doProcessDmaResult", name(),
                       "Processing DMA Result for " << pending_.head());
    if (pending_.empty()) return dmaNotStarted();
  }
  // A reference into the queue, taken after the line: the poll path copies nothing. The queue
  // keeps it valid until the completion removes the head, and the key is copied before that.
  CmicDmaRequestKey const& key = pending_.head();
  if (!transferUnderWay()) {
    // The head was queued without a start (through the generic interface): there is nothing to
    // poll, so the queue is walked, which starts the head or drops it.
    CMICDMASM_TRACE(3, "doProcessDmaResult", name(), " No transfer under way for " << key);
    triggerNext();
    // A head that a call further down the stack is starting (this pass runs from inside its
    // start: a client advanced the clock from a notification) is left to that start, which arms
    // the clock as its request needs when it returns. Until then nothing is due: left armed at
    // the time that woke this pass, the clock would run it again at once, for ever.
    if (!pending_.empty() && startingHead_ == (kStarting | pending_.headIndex()) &&
        !transferUnderWay())
      clockTimeMinIs(Zel::kNever);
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
  auto const endedMeanwhile = [&]() __attribute__((always_inline)) {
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
    if (((levels >> 8) & 1u) != 0) [[unlikely]] {
      CMICDMASM_TRACE_IN(levels, 8, "doProcessDmaResult", name(),
                         "Request " << key << " result " << r);
      // The line's sink may have ended the transfer.
      if (endedMeanwhile()) return r;
    }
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
    // The line's sink may have ended the transfer.
    if (endedMeanwhile()) return r;
    abortTransfer(key);
    if (endedMeanwhile()) return r;
    levels = CMICDMASM_LEVELS();
  }
  if (((levels >> 8) & 1u) != 0) [[unlikely]] {
    CMICDMASM_TRACE_IN(
        levels, 8, "doProcessDmaResult", name(),
        "DMA Request " << key << " result " << r << " status version " << status->statusVersion());
    // The line's sink may have ended the transfer.
    if (endedMeanwhile()) return r;
  }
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

// ---- The result, the log and the next start -------------------------------------------------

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

// With the lines on, their sink may withdraw the request or remove its status from inside them:
// the config (and with it the key) and the status are held to the end of the completion, and the
// status is looked at again before its result. With them off the road holds nothing.
struct CmicDmaSm::CompletionHold {
  Zel::Ptr<CmicDmaRequestConfig const> config;
  Zel::Ptr<CmicDmaRequestStatus> status;
};

void CmicDmaSm::complete(CmicDmaRequestKey const& dmaRequestKey, CmicDmaOperResult result) {
  // Read once for the lines up to the status's write: nothing before it reaches a client.
  U32 const levels = CMICDMASM_LEVELS();
  if (((levels >> 8) & 1u) != 0) [[unlikely]] {
    CompletionHold held;
    completeWith(dmaRequestKey, result, levels, &held);
  } else {
    completeWith(dmaRequestKey, result, levels, nullptr);
  }
}

[[gnu::always_inline]] inline void CmicDmaSm::completeWith(CmicDmaRequestKey const& dmaRequestKey,
                                                           CmicDmaOperResult result, U32 levels,
                                                           CompletionHold* held) {
  ZEL_ASSERT(statusDir());
  ZEL_ASSERT_MSG(isHead(dmaRequestKey), "*pendingDmaRequestIterator() == dmaRequestKey");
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
  if (held != nullptr) {
    held->config = config;
    held->status = status;
  }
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
    if (status == nullptr) {
      status = statusOf(key);
      if (held != nullptr) held->status = status;
    }
    if (status == nullptr) {
      // A head that never started (completed through the generic interface) has no status
      // yet: it gets one at its config's version, so that its final result is published. The
      // directory notifies the new status, so the request is copied before.
      CmicDmaRequest const logged = request;
      completionStatusMade(key, *config, result, &logged);
    } else {
      logCompletion(request, result, levels);
      if (held != nullptr && status->parent() != statusDir_.ptr()) [[unlikely]] {
        // A line's sink removed the status: the result is published as when there was none,
        // while the request is listed.
        if (configDirPtr() != nullptr && configDirPtr()->requestConfig(key).ptr() == config &&
            statusDir_ && !statusDir_->status(key)) {
          completionStatusMade(key, *config, result, nullptr);
        } else {
          status->resultIs(result);
        }
      } else {
        status->resultIs(result);
      }
    }
  }
  triggerNextAfterCompletion();
}

void CmicDmaSm::completionStatusMade(CmicDmaRequestKey const& key,
                                     CmicDmaRequestConfig const& config, CmicDmaOperResult result,
                                     CmicDmaRequest const* logged) {
  // The config is held across the status's notification: `key` may be its own, which the
  // directory hands to each of its observers, and one of them may withdraw the config and drop
  // its last reference.
  Zel::KeepAlive const held(config);
  U32 const version = config.configVersion();
  // Should the notification of the new status throw, the completion is still logged and the
  // result written before the exception goes on.
  std::exception_ptr thrown;
  Zel::Ptr<CmicDmaRequestStatus> created;
  auto const make = [&] {
    try {
      created = statusDir_->statusIs(key, version);
    } catch (...) {
      if (!thrown) thrown = std::current_exception();
      created = statusDir_->status(key);
    }
  };
  make();
  // A client that removed the new status from inside its own notification, before its result,
  // while the request is still listed: it is made once more, so that the result is published.
  // A client that removes that one too keeps the result in the status it removed.
  if (!(created && created->parent() == statusDir_.ptr()) && statusDir_ &&
      !statusDir_->status(key) && configDirPtr() != nullptr &&
      configDirPtr()->requestConfig(key).ptr() == &config) {
    Zel::Ptr<CmicDmaRequestStatus> const removed = created;
    make();
    if (!created) created = removed;
  }
  keptStatus_ = created;
  CmicDmaRequestStatus* const status = created.ptr();
  if (logged != nullptr) logCompletion(*logged, result, CMICDMASM_LEVELS());
  if (thrown) {
    try {
      if (status != nullptr) status->resultIs(result);
    } catch (...) {
    }
    std::rethrow_exception(thrown);
  }
  if (status != nullptr) status->resultIs(result);
}

}  // namespace Hardware::Sand
