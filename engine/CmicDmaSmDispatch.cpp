// CmicDmaSm's dispatch: the queue's walk and the guarded start of its head.
#include <time.h>

#include <sstream>

#include "engine/CmicDmaSm.h"
#include "engine/CmicDmaSmRoad.h"
#include "engine/EngineTrace.h"
#include "runtime/Assert.h"
#include "runtime/Exception.h"
#include "runtime/Ravelog.h"

namespace Hardware::Sand {

using Zel::Seconds;
using Zel::U32;
using Zel::U64;

bool CmicDmaSm::startAllowed(CmicDmaRequestConfig const& config) const {
  CmicDmaRequestConfigDir const* dir = configDirPtr();
  return dir != nullptr && !pending_.empty() && isHead(config.key()) && !transferUnderWay() &&
         dir->requestConfig(config.key()).ptr() == &config;
}

Seconds CmicDmaSm::dmaDurationEstimate(U32 numEntries) const {
  return static_cast<Seconds>(numEntries) * dmaOperationTimeEstimatePerEntry_;
}

// ---- The queue's walk -----------------------------------------------------------------------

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

bool CmicDmaSm::headTakenUp() {
  // With the walk's lines off nothing in it reaches a client, and its loop is the road's; with
  // them on, each line's sink may act on the engine, and the walk looks again after each.
  if ((CMICDMASM_LEVELS() & ((1u << 3) | (1u << 8))) != 0) [[unlikely]]
    return headTakenUp(true);
  return headTakenUp(false);
}

[[gnu::always_inline]] inline bool CmicDmaSm::headTakenUp(bool lines) {
  // Only the head is ever looked at: an entry that cannot be started leaves the queue, so the
  // head is always the request started or completed next.
  while (!pending_.empty()) {
    // The head is being started by a call further down the stack, which goes on from here.
    if (startingHead_ == (kStarting | pending_.headIndex())) return true;
    // The queue's own key: nothing below calls out before it is copied or the entry leaves,
    // but a line's sink, after which the walk starts over if the queue or the head's config or
    // status changed (what the line showed is held across it, so none of it is freed or reused).
    CmicDmaRequestKey const& key = pending_.head();
    CmicDmaRequestConfig const* const config = configOf(key);
    CmicDmaRequestStatus const* const status = config != nullptr ? statusOf(key) : nullptr;
    Zel::Ptr<CmicDmaRequestConfig const> heldConfig;
    Zel::Ptr<CmicDmaRequestStatus const> heldStatus;
    U64 stamp = 0;
    if (lines) {
      heldConfig = config;
      heldStatus = status;
      stamp = pending_.stamp();
    }
    auto const changed = [&] {
      return lines && (pending_.stamp() != stamp || pending_.empty() ||
                       configOf(pending_.head()) != config ||
                       (config != nullptr && statusOf(pending_.head()) != status));
    };
    if (config == nullptr) {
      ZEL_RAVELOG("%s config entity does not not exist for request %s:%u", name(), key.name(),
                  key.id());
      if (lines) {
        CMICDMASM_TRACE(3, "maybeTriggerNextDmaRequest", name(),
                        " config entity does not exist for request " << key);
        if (changed()) continue;
      }
      if (transferUnderWay()) {
        // The config of the transfer under way went without its removal reaching the engine
        // (the directory was re-pointed): withdraw it as a removal does before moving on.
        withdrawHeadUnderWay(CmicDmaRequestKey(key));
        return true;
      }
      pendingDmaRequestDeq();
      continue;
    }
    if (status == nullptr) {
      ZEL_RAVELOG("%s status entity does not exist for request %s:%u", name(), key.name(),
                  key.id());
      if (lines) {
        CMICDMASM_TRACE(3, "maybeTriggerNextDmaRequest", name(),
                        " status entity does not exist for request " << key);
        if (changed()) continue;
      }
      // A transfer under way whose status a client removed is withdrawn by its poll; started
      // again here, it would be started twice.
      if (!transferUnderWay()) startHead(*config, true);
      return true;
    }
    if (lines) {
      CMICDMASM_TRACE(8, "maybeTriggerNextDmaRequest", name(),
                      " Request " << key << " configVersion " << config->configVersion()
                                  << " statusVersion " << status->statusVersion()
                                  << " status result " << status->result());
      if (changed()) continue;
    }
    if (status->result() == dmaInProgress()) {
      if (transferUnderWay()) {
        ZEL_RAVELOG("%s DMA In Progress for request %s:%u", name(), key.name(), key.id());
        return true;
      }
      // Left from a transfer that clean-up dropped: this version was never finished.
      if (lines) {
        CMICDMASM_TRACE(3, "maybeTriggerNextDmaRequest", name(),
                        " Request " << key << " shows dmaInProgress with no transfer under way");
        if (changed()) continue;
      }
      startHead(*config, true);
      return true;
    }
    if (status->statusVersion() != config->configVersion() || !isFinalResult(status->result())) {
      startHead(*config, true);
      return true;
    }
    // This version has been served by an earlier entry of the key; its final status is written.
    if (lines) {
      CMICDMASM_TRACE(
          8, "maybeTriggerNextDmaRequest", name(),
          " Request " << key << " configVersion " << config->configVersion() << " already served");
      if (changed()) continue;
    }
    pendingDmaRequestDeq();
  }
  return false;
}

// ---- The guarded start of the head ----------------------------------------------------------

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

}  // namespace Hardware::Sand
