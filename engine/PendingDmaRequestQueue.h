// PendingDmaRequestQueue: the engine's FIFO of request keys, each member with a stable U32 index.
// Indexes grow by one per append and are never reused while a member holds one; after the queue
// empties, the next append takes `nextIndex`, the index after the last one used. Appending fails
// with Zel::RangeException "linkqueue index space full" when the 32-bit index space has wrapped
// around to the head. Order is head to tail in index order, counted from the head, so it stays
// right across the wrap from 0xFFFFFFFF to 0. Append and removal at the head are O(1); the
// by-index operations (for the generic interface) are O(log n) to find and O(n) to insert.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "cmicdma/Export.h"
#include "platform/CmicDmaRequest.h"
#include "runtime/Types.h"

namespace Hardware::Sand {

// The queue's two indexes: `firstIndex` is the head's index (when empty, the index the next
// member gets), `nextIndex` the lowest index the next appended member may get.
struct PendingDmaRequestMetadata {
  Zel::U32 firstIndex = 0;
  Zel::U32 nextIndex = 0;
  bool operator==(PendingDmaRequestMetadata const&) const = default;
};

class CMICDMA_EXPORT PendingDmaRequestQueue {
  struct Member {
    Zel::U32 index;
    // The index unwrapped to 64 bits: strictly increasing from head to tail, and never reused,
    // so an iterator can find its place again after members around it were removed.
    Zel::U64 order;
    CmicDmaRequestKey key;
  };

  // The members, head first, in a ring buffer that keeps its capacity, so that a queue that
  // has once been as deep as it gets appends and removes at the head without allocating.
  // Positions count from the head. Removing or inserting elsewhere moves the members after it.
  class Ring {
   public:
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    Member& operator[](std::size_t pos) { return slots_[(head_ + pos) & mask_]; }
    Member const& operator[](std::size_t pos) const { return slots_[(head_ + pos) & mask_]; }
    // The head's slot needs no wrap: head_ always names a slot.
    Member& front() { return slots_[head_]; }
    Member const& front() const { return slots_[head_]; }
    Member& back() { return (*this)[size_ - 1]; }
    Member const& back() const { return (*this)[size_ - 1]; }

    // Appends in place: the slot's key takes a copy of `key` into the storage it already has.
    // `key` may be a member's own, which growing moves, so it is copied first then.
    [[gnu::always_inline]] void push_back(Zel::U32 index, Zel::U64 order,
                                          CmicDmaRequestKey const& key) {
      if (size_ == capacity()) {
        push_back(Member{index, order, key});
        return;
      }
      ++size_;
      Member& m = back();
      m.index = index;
      m.order = order;
      m.key = key;
    }
    // Appends `m`, growing the ring when it is full.
    void push_back(Member m);
    void push_front(Member m);
    // The head's slot keeps what the caller left in it (deq() has moved the key out).
    void pop_front() {
      head_ = (head_ + 1) & mask_;
      --size_;
    }
    void insert(std::size_t pos, Member m);
    void erase(std::size_t pos);
    // Empties the ring and gives its storage back.
    void clear();

   private:
    // Doubles the capacity (16 at first), which stays a power of two.
    void grow();
    std::size_t capacity() const { return slots_.empty() ? 0 : mask_ + 1; }

    std::vector<Member> slots_;
    // The capacity less one, so that a position wraps with one mask.
    std::size_t mask_ = 0;
    std::size_t head_ = 0;
    std::size_t size_ = 0;
  };

 public:
  // Visits members head to tail. An iterator that outlives a removal (of its own member or any
  // other) continues with the first member after the one it stood on.
  class IteratorConst {
   public:
    IteratorConst() = default;
    CmicDmaRequestKey const& operator*() const;
    CmicDmaRequestKey const* operator->() const { return &**this; }
    Zel::U32 index() const;
    IteratorConst& operator++();
    bool operator==(IteratorConst const& o) const;
    // True when the iterator stands on no member.
    bool atEnd() const;

   private:
    friend class PendingDmaRequestQueue;
    IteratorConst(PendingDmaRequestQueue const* queue, std::size_t pos);
    // The position of the member the iterator stands on, or of the first one after it.
    CMICDMA_NO_EXPORT std::size_t position() const;

    PendingDmaRequestQueue const* queue_ = nullptr;
    Zel::U64 order_ = 0;
    bool end_ = true;
    mutable std::size_t pos_ = 0;
    mutable Zel::U64 stamp_ = 0;
  };

  // Appends `key` at the tail and returns its index. In line for an empty queue, as the
  // engine's road finds it.
  Zel::U32 enq(CmicDmaRequestKey const& key) {
    if (!members_.empty()) return enqBehind(key);
    Zel::U32 const index = metadata_.nextIndex;
    Zel::U64 const order = nextOrder_;
    members_.push_back(index, order, key);
    metadata_.firstIndex = index;
    metadata_.nextIndex = index + 1;
    nextOrder_ = order + 1;
    return index;
  }
  // Removes the head and returns its key; an empty key when the queue is empty.
  CmicDmaRequestKey deq();
  // Removes the head of a queue that is not empty, for a caller that has its key already: the
  // key stays in the ring's slot until an append reuses it.
  void pop() {
    members_.pop_front();
    ++stamp_;
    headRemoved();
  }
  // Removes the member with `index`, if any; true when one was removed.
  bool del(Zel::U32 index);
  void delAll();
  // Gives the member with `index` the key, inserting a member at its place when there is none.
  void is(Zel::U32 index, CmicDmaRequestKey const& key);
  // The key of the member with `index`, or an empty key.
  CmicDmaRequestKey key(Zel::U32 index) const;

  std::size_t size() const { return members_.size(); }
  bool empty() const { return members_.empty(); }
  // The head's key; the queue must not be empty.
  CmicDmaRequestKey const& head() const { return members_.front().key; }
  Zel::U32 headIndex() const { return members_.front().index; }
  // Changes whenever a member is removed, inserted other than at the tail, or given another
  // key: while it and headIndex() hold, the head is the same entry with the same key.
  Zel::U64 stamp() const { return stamp_; }

  PendingDmaRequestMetadata const& metadata() const { return metadata_; }
  void metadataIs(PendingDmaRequestMetadata const& m) { metadata_ = m; }

  IteratorConst begin() const { return IteratorConst(this, 0); }
  IteratorConst end() const { return IteratorConst(); }
  IteratorConst find(Zel::U32 index) const;

 private:
  // Position of the member with this index, or size() when there is none.
  CMICDMA_NO_EXPORT std::size_t positionOf(Zel::U32 index) const;
  // Position of the first member whose order is at least `order`.
  CMICDMA_NO_EXPORT std::size_t lowerBound(Zel::U64 order) const;
  // Brings the indexes up to date after the head of a queue left it: in line when that emptied
  // it (the road's case), out of line otherwise.
  void headRemoved() {
    if (members_.empty()) {
      metadata_.firstIndex = metadata_.nextIndex;
      return;
    }
    headRemovedBeforeOthers();
  }
  void headRemovedBeforeOthers();
  // enq() into a queue that is not empty.
  Zel::U32 enqBehind(CmicDmaRequestKey const& key);

  Ring members_;
  PendingDmaRequestMetadata metadata_;
  // Order given to the next member of an empty queue; starts far from 0 so that members put
  // before the head by index still get a smaller order.
  Zel::U64 nextOrder_ = Zel::U64(1) << 40;
  // Changes whenever members are removed, inserted other than at the tail, or re-keyed.
  Zel::U64 stamp_ = 1;
};

}  // namespace Hardware::Sand
