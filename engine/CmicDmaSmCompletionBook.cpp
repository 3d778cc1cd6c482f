// CmicDmaSm's completion book: the bounded log of completed transfers and the counts of results,
// with the eviction that keeps the log within maxEventsInLog.

#include "engine/CmicDmaSm.h"
#include "engine/EngineTrace.h"
#include "runtime/Assert.h"
#include "runtime/Clock.h"

namespace Hardware::Sand {

using Zel::Seconds;
using Zel::U64;

inline U64& CmicDmaSm::countOf(CmicDmaOperResult result) {
  auto const slot = static_cast<Zel::U32>(result);
  if (slot < kCmicDmaOperResults && countSlot_[slot] != nullptr) return *countSlot_[slot];
  U64& count = dmaCompletedCount_[result];
  if (slot < kCmicDmaOperResults) countSlot_[slot] = &count;
  return count;
}

CmicDmaCompletedLog CmicDmaSm::dmaCompletedLog(Seconds logTime) const {
  auto const it = dmaCompletedLog_.find(logTime);
  return it == dmaCompletedLog_.end() ? CmicDmaCompletedLog() : it->second;
}

void CmicDmaSm::dmaCompletedLogIs(CmicDmaCompletedLog const& entry) {
  dmaCompletedLog_.insert_or_assign(entry.logTime(), entry);
}

void CmicDmaSm::newDmaCompletedLog(CmicDmaCompletedLog const& entry) {
  dmaCompletedLog_.insert_or_assign(entry.logTime(), entry);
}

CmicDmaCompletedLog CmicDmaSm::dmaCompletedLogDel(Seconds logTime) {
  return dmaCompletedLogDel(dmaCompletedLog_.find(logTime));
}

CmicDmaCompletedLog CmicDmaSm::dmaCompletedLogDel(DmaCompletedLogMap::const_iterator it) {
  if (it == dmaCompletedLog_.end()) return CmicDmaCompletedLog();
  CmicDmaCompletedLog removed = it->second;
  dmaCompletedLog_.erase(it);
  return removed;
}

U64 CmicDmaSm::dmaCompletedCount(CmicDmaOperResult result) const {
  auto const it = dmaCompletedCount_.find(result);
  return it == dmaCompletedCount_.end() ? 0 : it->second;
}

void CmicDmaSm::dmaCompletedCountIs(CmicDmaOperResult result, U64 count) {
  countOf(result) = count;
}

U64 CmicDmaSm::dmaCompletedCountInc(CmicDmaOperResult result, U64 amount) {
  return countOf(result) += amount;
}

U64 CmicDmaSm::dmaCompletedCountDel(CmicDmaOperResult result) {
  return dmaCompletedCountDel(dmaCompletedCount_.find(result));
}

U64 CmicDmaSm::dmaCompletedCountDel(DmaCompletedCountMap::const_iterator it) {
  if (it == dmaCompletedCount_.end()) return 0;
  U64 const count = it->second;
  if (auto const slot = static_cast<Zel::U32>(it->first); slot < kCmicDmaOperResults)
    countSlot_[slot] = nullptr;
  dmaCompletedCount_.erase(it);
  return count;
}

void CmicDmaSm::dmaCompletedCountDelAll() {
  dmaCompletedCount_.clear();
  for (U64*& slot : countSlot_) slot = nullptr;
}

void CmicDmaSm::doLogCompletedDma(CmicDmaRequest const& failedRequest,
                                  CmicDmaOperResult dmaResult) {
  CMICDMASM_TRACE(8, "doLogCompletedDma", name(),
                  "Request: " << failedRequest << " Result : " << dmaResult);
  ZEL_ASSERT(dmaResult != dmaInProgress());
  ZEL_ASSERT(dmaResult != dmaNotStarted());
  ++countOf(dmaResult);  // dmaCompletedCountInc(dmaResult, 1)
  Seconds const logTime = Zel::now();
  // Exactly one eviction per completion, decided before the new entry is stored: a log that
  // is already above a lowered limit keeps its size.
  if (dmaCompletedLog_.size() >= maxEventsInLog_ && !dmaCompletedLog_.empty()) {
    CMICDMASM_TRACE(9, "doLogCompletedDma", name(), "Deleting old event from log");
    // The oldest leaves the ring's front, and the slot serves the newest at its back: a full log
    // allocates nothing.
    dmaCompletedLog_.eraseOldest();
  }
  // An entry already logged at this time is overwritten, as dmaCompletedLogIs() does.
  dmaCompletedLog_.emplaceNewest(logTime, failedRequest, dmaResult);
}

}  // namespace Hardware::Sand
