#include "engine/PendingDmaRequestQueue.h"

#include <algorithm>

#include "runtime/Exception.h"

namespace Hardware::Sand {

using Zel::S32;
using Zel::U32;
using Zel::U64;

namespace {

CmicDmaRequestKey const& emptyKey() {
  static CmicDmaRequestKey const key;
  return key;
}

}  // namespace

U32 PendingDmaRequestQueue::enqBehind(CmicDmaRequestKey const& key) {
  Member const& tail = members_.back();
  U32 const index = std::max(metadata_.nextIndex, U32(tail.index + 1));
  // The second test refuses an index that would not come after the tail, counted from the head;
  // only indexes set by hand through metadataIs can lead there.
  if (U32(index + 1) == metadata_.firstIndex ||
      U32(index - headIndex()) <= U32(tail.index - headIndex()))
    throw Zel::RangeException("linkqueue index space full");
  U64 const order = tail.order + U32(index - tail.index);
  members_.push_back(index, order, key);
  metadata_.nextIndex = index + 1;
  nextOrder_ = std::max(nextOrder_, order + 1);
  return index;
}

CmicDmaRequestKey PendingDmaRequestQueue::deq() {
  if (members_.empty()) return CmicDmaRequestKey();
  CmicDmaRequestKey key = std::move(members_.front().key);
  members_.pop_front();
  ++stamp_;
  headRemoved();
  return key;
}

void PendingDmaRequestQueue::headRemovedBeforeOthers() {
  metadata_.firstIndex = members_.front().index;
  U32 const afterTail = members_.back().index + 1;
  if (metadata_.nextIndex < afterTail) metadata_.nextIndex = afterTail;
}

bool PendingDmaRequestQueue::del(U32 index) {
  std::size_t const pos = positionOf(index);
  if (pos == members_.size()) return false;
  members_.erase(pos);
  ++stamp_;
  // Removing another member leaves the metadata alone: after appends up to 7, deleting 7 keeps
  // nextIndex at 8.
  if (pos == 0) headRemoved();
  return true;
}

void PendingDmaRequestQueue::delAll() {
  members_.clear();
  ++stamp_;
  metadata_.firstIndex = metadata_.nextIndex;
}

void PendingDmaRequestQueue::is(U32 index, CmicDmaRequestKey const& key) {
  if (std::size_t const pos = positionOf(index); pos != members_.size()) {
    members_[pos].key = key;
    ++stamp_;
    return;
  }
  ++stamp_;
  if (members_.empty()) {
    members_.push_back({index, nextOrder_, key});
    metadata_.firstIndex = index;
    nextOrder_ = members_.back().order + 1;
    return;
  }
  Member const& head = members_.front();
  Member const& tail = members_.back();
  U32 const fromHead = index - head.index;
  if (fromHead <= U32(tail.index - head.index)) {
    U64 const order = head.order + fromHead;
    members_.insert(lowerBound(order), {index, order, key});
  } else if (static_cast<S32>(fromHead) < 0) {
    // Outside the queue's span and nearer before the head than after the tail.
    members_.push_front({index, head.order - U32(head.index - index), key});
    metadata_.firstIndex = index;
  } else {
    U64 const order = tail.order + U32(index - tail.index);
    members_.push_back({index, order, key});
    nextOrder_ = std::max(nextOrder_, order + 1);
  }
}

CmicDmaRequestKey PendingDmaRequestQueue::key(U32 index) const {
  std::size_t const pos = positionOf(index);
  return pos == members_.size() ? CmicDmaRequestKey() : members_[pos].key;
}

PendingDmaRequestQueue::IteratorConst PendingDmaRequestQueue::find(U32 index) const {
  std::size_t const pos = positionOf(index);
  return pos == members_.size() ? end() : IteratorConst(this, pos);
}

std::size_t PendingDmaRequestQueue::positionOf(U32 index) const {
  if (members_.empty()) return 0;
  U32 const fromHead = index - headIndex();
  if (fromHead > U32(members_.back().index - headIndex())) return members_.size();
  U64 const order = members_.front().order + fromHead;
  std::size_t const pos = lowerBound(order);
  // Indexes may have gaps: with members 5, 6 and 9, index 7 lands on the position of 9, whose
  // order differs, so it counts as absent.
  return pos < members_.size() && members_[pos].order == order ? pos : members_.size();
}

std::size_t PendingDmaRequestQueue::lowerBound(U64 order) const {
  std::size_t first = 0;
  std::size_t count = members_.size();
  // Members before `first` have a smaller order, and those from first + count on have at least
  // `order`.
  while (count > 0) {
    std::size_t const half = count / 2;
    if (members_[first + half].order < order) {
      first += half + 1;
      count -= half + 1;
    } else {
      count = half;
    }
  }
  return first;
}

// ---- Ring -----------------------------------------------------------------------------------

void PendingDmaRequestQueue::Ring::grow() {
  std::vector<Member> grown(slots_.empty() ? 16 : slots_.size() * 2);
  for (std::size_t pos = 0; pos < size_; ++pos) grown[pos] = std::move((*this)[pos]);
  slots_.swap(grown);
  mask_ = slots_.size() - 1;
  head_ = 0;
}

void PendingDmaRequestQueue::Ring::push_back(Member m) {
  if (size_ == capacity()) grow();
  ++size_;
  back() = std::move(m);
}

void PendingDmaRequestQueue::Ring::push_front(Member m) {
  if (size_ == capacity()) grow();
  head_ = (head_ + mask_) & mask_;
  ++size_;
  front() = std::move(m);
}

void PendingDmaRequestQueue::Ring::insert(std::size_t pos, Member m) {
  if (size_ == capacity()) grow();
  // The shorter side moves, as in a deque.
  if (pos < size_ / 2) {
    head_ = (head_ + mask_) & mask_;
    ++size_;
    for (std::size_t i = 0; i < pos; ++i) (*this)[i] = std::move((*this)[i + 1]);
  } else {
    ++size_;
    for (std::size_t i = size_ - 1; i > pos; --i) (*this)[i] = std::move((*this)[i - 1]);
  }
  (*this)[pos] = std::move(m);
}

void PendingDmaRequestQueue::Ring::erase(std::size_t pos) {
  if (pos < size_ / 2) {
    for (std::size_t i = pos; i > 0; --i) (*this)[i] = std::move((*this)[i - 1]);
    // pop_front() leaves the slot's contents, so the key is cleared here instead of lingering
    // until the slot is reused.
    front().key = CmicDmaRequestKey();
    pop_front();
    return;
  }
  for (std::size_t i = pos + 1; i < size_; ++i) (*this)[i - 1] = std::move((*this)[i]);
  back().key = CmicDmaRequestKey();
  --size_;
}

void PendingDmaRequestQueue::Ring::clear() {
  std::vector<Member>().swap(slots_);
  mask_ = 0;
  head_ = 0;
  size_ = 0;
}

PendingDmaRequestQueue::IteratorConst::IteratorConst(PendingDmaRequestQueue const* queue,
                                                     std::size_t pos)
    : queue_(queue) {
  if (pos >= queue->members_.size()) return;
  order_ = queue->members_[pos].order;
  end_ = false;
  pos_ = pos;
  stamp_ = queue->stamp_;
}

std::size_t PendingDmaRequestQueue::IteratorConst::position() const {
  if (stamp_ != queue_->stamp_) {
    // After removing the head of three members, an iterator at position 2 finds its order again at
    // position 1.
    pos_ = queue_->lowerBound(order_);
    stamp_ = queue_->stamp_;
  }
  return pos_;
}

bool PendingDmaRequestQueue::IteratorConst::atEnd() const {
  // Testing end_ first keeps a default iterator from using its null queue_. The position() call
  // also refreshes pos_, which the callers then use directly.
  return end_ || position() >= queue_->members_.size();
}

CmicDmaRequestKey const& PendingDmaRequestQueue::IteratorConst::operator*() const {
  return atEnd() ? emptyKey() : queue_->members_[pos_].key;
}

U32 PendingDmaRequestQueue::IteratorConst::index() const {
  // 0 is also a valid index, so only atEnd() tells the two cases apart.
  return atEnd() ? 0 : queue_->members_[pos_].index;
}

PendingDmaRequestQueue::IteratorConst& PendingDmaRequestQueue::IteratorConst::operator++() {
  if (atEnd()) {
    // Makes the end lasting: keys appended later do not bring this iterator back.
    end_ = true;
    return *this;
  }
  // position() is the member stood on, or already the first one after it when that was removed.
  std::size_t next = pos_;
  if (queue_->members_[next].order == order_) ++next;
  if (next >= queue_->members_.size()) {
    end_ = true;
    return *this;
  }
  pos_ = next;
  order_ = queue_->members_[next].order;
  return *this;
}

bool PendingDmaRequestQueue::IteratorConst::operator==(IteratorConst const& o) const {
  // Both sides are evaluated before comparing, so both cached positions are fresh. Two iterators
  // at the end are equal whatever their queues, which lets end() carry none.
  bool const a = atEnd();
  bool const b = o.atEnd();
  if (a || b) return a == b;
  return queue_ == o.queue_ && pos_ == o.pos_;
}

}  // namespace Hardware::Sand
