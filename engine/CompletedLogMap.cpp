// CompletedLogMap's changes: appending, inserting and removing members in the ring, and growing
// it. Members are made and ended in place (their keys are const, as a map's are).
#include "engine/CompletedLogMap.h"

#include <memory>

namespace Hardware::Sand {

using Zel::Seconds;

namespace {

std::allocator<CompletedLogMap::value_type> slotAllocator;

}  // namespace

CompletedLogMap::~CompletedLogMap() {
  clear();
  if (slots_ != nullptr) slotAllocator.deallocate(slots_, capacity());
}

CompletedLogMap::size_type CompletedLogMap::lowerBound(Seconds t) const {
  size_type first = 0;
  size_type count = size_;
  while (count > 0) {
    size_type const half = count / 2;
    if (at(first + half).first < t) {
      first += half + 1;
      count -= half + 1;
    } else {
      count = half;
    }
  }
  return first;
}

CompletedLogMap::const_iterator CompletedLogMap::find(Seconds t) const {
  size_type const pos = lowerBound(t);
  if (pos < size_ && !(t < at(pos).first)) return {this, pos};
  return end();
}

CompletedLogMap::const_iterator CompletedLogMap::insertOrAssignElsewhere(
    Seconds t, CmicDmaCompletedLog const& entry) {
  // The newest in a full ring: the ring grows first.
  if (size_ == 0 || at(size_ - 1).first < t) {
    insertAt(size_, t, entry);
    return {this, size_ - 1};
  }
  size_type const pos = lowerBound(t);
  if (pos < size_ && !(t < at(pos).first)) {
    at(pos).second = entry;
  } else {
    insertAt(pos, t, entry);
  }
  return {this, pos};
}

void CompletedLogMap::insertAt(size_type pos, Seconds t, CmicDmaCompletedLog const& entry) {
  if (size_ == capacity()) grow();
  if (pos == size_) {
    std::construct_at(&at(size_), t, entry);
    ++size_;
    return;
  }
  // The members from `pos` on move one slot towards the back.
  std::construct_at(&at(size_), at(size_ - 1));
  for (size_type i = size_ - 1; i > pos; --i) {
    std::destroy_at(&at(i));
    std::construct_at(&at(i), at(i - 1));
  }
  std::destroy_at(&at(pos));
  std::construct_at(&at(pos), t, entry);
  ++size_;
}

CompletedLogMap::const_iterator CompletedLogMap::eraseElsewhere(const_iterator it) {
  size_type const pos = it.pos_;
  if (it.map_ != this || pos >= size_) return end();
  for (size_type i = pos; i + 1 < size_; ++i) {
    std::destroy_at(&at(i));
    std::construct_at(&at(i), at(i + 1));
  }
  std::destroy_at(&at(size_ - 1));
  --size_;
  return {this, pos};
}

CompletedLogMap::size_type CompletedLogMap::erase(Seconds t) {
  const_iterator const it = find(t);
  if (it == end()) return 0;
  erase(it);
  return 1;
}

void CompletedLogMap::clear() {
  for (size_type pos = 0; pos < size_; ++pos) std::destroy_at(&at(pos));
  head_ = 0;
  size_ = 0;
}

void CompletedLogMap::grow() {
  size_type const grown = capacity() == 0 ? 16 : capacity() * 2;
  value_type* const slots = slotAllocator.allocate(grown);
  for (size_type pos = 0; pos < size_; ++pos) {
    std::construct_at(&slots[pos], at(pos));
    std::destroy_at(&at(pos));
  }
  if (slots_ != nullptr) slotAllocator.deallocate(slots_, capacity());
  slots_ = slots;
  mask_ = grown - 1;
  head_ = 0;
}

}  // namespace Hardware::Sand
