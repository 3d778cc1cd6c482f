/*
 * Keeps request statuses in a map by key, with counted pointers to the statuses and plain pointers
 * back to the directory. Adding or removing a status notifies the directory's reactors with its
 * key, after the map and back pointer are updated. A version change on an existing status is
 * announced by the status itself, not by the directory.
 */
#include "platform/CmicDmaRequestStatus.h"

namespace Hardware::Sand {

Zel::Ptr<CmicDmaRequestStatusDir> CmicDmaRequestStatusDir::CmicDmaRequestStatusDirIs(
    Zel::Name const& name) {
  return Zel::Ptr<CmicDmaRequestStatusDir>(new CmicDmaRequestStatusDir(name));
}

CmicDmaRequestStatusDir::~CmicDmaRequestStatusDir() {
  // A status still held elsewhere must not point to a destroyed directory.
  for (auto& [key, status] : statuses_) status->parent_ = nullptr;
}

Zel::Ptr<CmicDmaRequestStatus> CmicDmaRequestStatusDir::status(CmicDmaRequestKey const& key) const {
  auto it = statuses_.find(key);
  return it == statuses_.end() ? nullptr : it->second;
}

Zel::Ptr<CmicDmaRequestStatus> CmicDmaRequestStatusDir::statusIs(CmicDmaRequestKey const& key,
                                                                 U32 statusVersion) {
  if (auto existing = status(key)) {
    // Moves the version alone: the result and start time of the previous run stay until their own
    // setters are called.
    existing->statusVersionIs(statusVersion);
    return existing;
  }
  Zel::Ptr<CmicDmaRequestStatus> s(new CmicDmaRequestStatus(key, statusVersion));
  s->parent_ = this;
  statuses_.emplace(key, s);
  notify(&NotifieeConst::onStatus, key);
  return s;
}

Zel::Ptr<CmicDmaRequestStatus> CmicDmaRequestStatusDir::statusDel(CmicDmaRequestKey const& key) {
  auto it = statuses_.find(key);
  if (it == statuses_.end()) return nullptr;
  // `key` may be the map's own key (a caller walking the map), which erase() frees.
  // NOLINTNEXTLINE(performance-unnecessary-copy-initialization)
  CmicDmaRequestKey const removedKey = key;
  // Keeps the status alive after erase drops the map's reference, so it can be detached and
  // returned.
  Zel::Ptr<CmicDmaRequestStatus> removed = it->second;
  statuses_.erase(it);
  removed->parent_ = nullptr;
  notify(&NotifieeConst::onStatus, removedKey);
  return removed;
}

}  // namespace Hardware::Sand
