// CmicDmaSm's road caches: what the road keeps from one step to the next only to spare itself a
// lookup or a search. Not part of the engine's interface: engine/CmicDmaSm.h includes it because
// the engine's layout holds it (a private base), and only the engine reaches its members.
#pragma once

#include "platform/CmicDmaRequest.h"
#include "platform/CmicDmaRequestConfig.h"
#include "platform/CmicDmaRequestStatus.h"
#include "runtime/Ptr.h"

namespace Hardware::Sand {

class CmicDmaSm;

namespace RoadDetail {

class CmicDmaSmRoadCache {
  friend class Hardware::Sand::CmicDmaSm;

  // What requestConfigOf() and requestStatusOf() found last.
  Zel::Ptr<CmicDmaRequestConfig> keptConfig_;
  Zel::Ptr<CmicDmaRequestStatus> keptStatus_;
  // The config of the head last started and its status (found or created under the config's
  // key; null before the first), held so that the start, the poll and the completion reach them
  // without a lookup and the client's notifications cannot take them away mid-road. headStamp_
  // is the queue's stamp when that head's start began: while it holds, the head is that entry.
  Zel::Ptr<CmicDmaRequestConfig const> headConfig_;
  Zel::Ptr<CmicDmaRequestStatus> headStatus_;
  Zel::U64 headStamp_ = 0;
  // Where the counters' map holds each result's count, or null when it has no member.
  Zel::U64* countSlot_[kCmicDmaOperResults] = {};
};

}  // namespace RoadDetail

}  // namespace Hardware::Sand
