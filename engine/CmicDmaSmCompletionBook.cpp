// CmicDmaSm's completion book: the bounded log of completed transfers and the counts of results,
// with the eviction that keeps the log within maxEventsInLog.

#include "engine/CmicDmaSm.h"
#include "engine/CmicDmaSmRoad.h"

namespace Hardware::Sand {

using Zel::Seconds;
using Zel::U64;

// Lookup needs the exact logTime. A miss gives a default-constructed entry, not an error.
CmicDmaCompletedLog CmicDmaSm::dmaCompletedLog(Seconds logTime) const {
  auto const it = dmaCompletedLog_.find(logTime);
  return it == dmaCompletedLog_.end() ? CmicDmaCompletedLog() : it->second;
}

// The map is keyed by the entry's own logTime, so a second entry with an equal time replaces the
// first.
void CmicDmaSm::dmaCompletedLogIs(CmicDmaCompletedLog const& entry) {
  dmaCompletedLog_.insert_or_assign(entry.logTime(), entry);
}

void CmicDmaSm::newDmaCompletedLog(CmicDmaCompletedLog const& entry) {
  dmaCompletedLog_.insert_or_assign(entry.logTime(), entry);
}

CmicDmaCompletedLog CmicDmaSm::dmaCompletedLogDel(Seconds logTime) {
  return dmaCompletedLogDel(dmaCompletedLog_.find(logTime));
}

// Accepts end(), which the overload by time passes on a miss. Any other iterator must be a valid
// one into dmaCompletedLog_.
CmicDmaCompletedLog CmicDmaSm::dmaCompletedLogDel(DmaCompletedLogMap::const_iterator it) {
  if (it == dmaCompletedLog_.end()) return CmicDmaCompletedLog();
  // Copied before the erase, which destroys the element the iterator refers to.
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

// Returns the new total: a count of 5 raised by 3 gives 8.
U64 CmicDmaSm::dmaCompletedCountInc(CmicDmaOperResult result, U64 amount) {
  return countOf(result) += amount;
}

U64 CmicDmaSm::dmaCompletedCountDel(CmicDmaOperResult result) {
  return dmaCompletedCountDel(dmaCompletedCount_.find(result));
}

U64 CmicDmaSm::dmaCompletedCountDel(DmaCompletedCountMap::const_iterator it) {
  if (it == dmaCompletedCount_.end()) return 0;
  U64 const count = it->second;
  // countSlot_ holds pointers to counts, so the slot is cleared with its map entry, or it would
  // dangle. This must precede the erase, since it reads the key; results outside the array have no
  // slot.
  if (auto const slot = static_cast<Zel::U32>(it->first); slot < kCmicDmaOperResults)
    countSlot_[slot] = nullptr;
  dmaCompletedCount_.erase(it);
  return count;
}

void CmicDmaSm::dmaCompletedCountDelAll() {
  dmaCompletedCount_.clear();
  for (U64*& slot : countSlot_) slot = nullptr;
}

// Takes any result, despite the parameter's name, and reads the trace levels afresh for this call.
void CmicDmaSm::doLogCompletedDma(CmicDmaRequest const& failedRequest,
                                  CmicDmaOperResult dmaResult) {
  logCompletion(failedRequest, dmaResult, CMICDMASM_LEVELS());
}

}  // namespace Hardware::Sand
