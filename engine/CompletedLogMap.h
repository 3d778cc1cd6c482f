// CompletedLogMap: the engine's log of completed transfers, an ordered map from logTime to
// CmicDmaCompletedLog with at most one member per logTime, iterated oldest first.
// A completion is logged at the time of logging, so members arrive in time order: the members
// live in a ring of slots kept in key order, where the newest joins at the back and the oldest
// leaves at the front, each in constant time and without allocating once the ring has grown to
// the log's size. Finding a time is a binary search. A member put anywhere but the back, or
// removed from anywhere but the front, moves the members after its place (the generic interface
// and a clock set back do that; completions do not). Positions decide the order exactly as a
// std::map's search with `<` would, and the class has the part of std::map's interface that its
// readers use; iterators and references stay valid only until the next change.
#pragma once

#include <cstddef>
#include <functional>
#include <iterator>
#include <memory>
#include <tuple>
#include <utility>

#include "cmicdma/Export.h"
#include "engine/CmicDmaCompletedLog.h"
#include "runtime/Types.h"

namespace Hardware::Sand {

class CMICDMA_EXPORT CompletedLogMap {
 public:
  using key_type = Zel::Seconds;
  using mapped_type = CmicDmaCompletedLog;
  using value_type = std::pair<Zel::Seconds const, CmicDmaCompletedLog>;
  using key_compare = std::less<Zel::Seconds>;
  using size_type = std::size_t;

  class const_iterator {
   public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = CompletedLogMap::value_type;
    using difference_type = std::ptrdiff_t;
    using pointer = value_type const*;
    using reference = value_type const&;

    const_iterator() = default;
    reference operator*() const { return map_->at(pos_); }
    pointer operator->() const { return &map_->at(pos_); }
    const_iterator& operator++() {
      ++pos_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator const before = *this;
      ++pos_;
      return before;
    }
    const_iterator& operator--() {
      --pos_;
      return *this;
    }
    const_iterator operator--(int) {
      const_iterator const before = *this;
      --pos_;
      return before;
    }
    bool operator==(const_iterator const& o) const { return pos_ == o.pos_ && map_ == o.map_; }

   private:
    friend class CompletedLogMap;
    const_iterator(CompletedLogMap const* map, size_type pos) : map_(map), pos_(pos) {}
    CompletedLogMap const* map_ = nullptr;
    size_type pos_ = 0;
  };
  using iterator = const_iterator;
  using const_reverse_iterator = std::reverse_iterator<const_iterator>;
  using reverse_iterator = const_reverse_iterator;

  CompletedLogMap() = default;
  CompletedLogMap(CompletedLogMap const&) = delete;
  CompletedLogMap& operator=(CompletedLogMap const&) = delete;
  ~CompletedLogMap();

  size_type size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size_}; }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }
  const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
  const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }

  // The member whose key is equivalent to `t` (neither is less than the other), or end().
  const_iterator find(Zel::Seconds t) const;
  bool contains(Zel::Seconds t) const { return find(t) != end(); }
  size_type count(Zel::Seconds t) const { return contains(t) ? 1 : 0; }

  // As std::map's: the member equivalent to `t` gets `entry`, or `entry` goes in under `t`.
  // Returns the member's position. The newest, as a rule, joins at the back at once.
  const_iterator insert_or_assign(Zel::Seconds t, CmicDmaCompletedLog const& entry) {
    if (size_ < capacity() && (size_ == 0 || at(size_ - 1).first < t)) {
      std::construct_at(&at(size_), t, entry);
      ++size_;
      return {this, size_ - 1};
    }
    return insertOrAssignElsewhere(t, entry);
  }
  // insert_or_assign(t, CmicDmaCompletedLog(t, request, result)), with the newest made in its
  // slot at the back at once.
  void emplaceNewest(Zel::Seconds t, CmicDmaRequest const& request, CmicDmaOperResult result) {
    if (size_ < capacity() && (size_ == 0 || at(size_ - 1).first < t)) {
      emplaceBack(t, request, result);
      return;
    }
    insertOrAssignElsewhere(t, CmicDmaCompletedLog(t, request, result));
  }
  // eraseOldest() then emplaceNewest(t, request, result), for a map that is not empty: a full
  // log's step. When `t` is after the newest, the newest goes straight to the back, into the
  // room the oldest left.
  void replaceOldest(Zel::Seconds t, CmicDmaRequest const& request, CmicDmaOperResult result) {
    bool const newest = at(size_ - 1).first < t;
    eraseOldest();
    if (newest) {
      emplaceBack(t, request, result);
      return;
    }
    emplaceNewest(t, request, result);
  }
  // erase(begin()) of a map that is not empty.
  void eraseOldest() {
    std::destroy_at(&at(0));
    head_ = (head_ + 1) & mask_;
    --size_;
  }
  // Removes the member under the iterator (none for end()); returns the position after it. The
  // oldest, as a rule, leaves the front at once.
  const_iterator erase(const_iterator it) {
    if (it.map_ == this && it.pos_ == 0 && size_ > 0) {
      std::destroy_at(&at(0));
      head_ = (head_ + 1) & mask_;
      --size_;
      return begin();
    }
    return eraseElsewhere(it);
  }
  // Removes the member equivalent to `t`; returns how many were removed (0 or 1).
  size_type erase(Zel::Seconds t);
  // Removes every member; the ring keeps its storage for the members to come.
  void clear();

  bool operator==(CompletedLogMap const& o) const { return sameMembers(*this, o); }
  // Compared with any map of the same members (a std::map, say) member by member.
  template <class Map>
  requires requires(Map const& m) {
    m.size();
    m.begin()->first;
    m.begin()->second;
  }
  friend bool operator==(CompletedLogMap const& a, Map const& b) { return sameMembers(a, b); }

 private:
  template <class Map>
  static bool sameMembers(CompletedLogMap const& a, Map const& b) {
    if (a.size() != b.size()) return false;
    auto it = b.begin();
    for (value_type const& member : a) {
      if (!(member.first == it->first) || member.second != it->second) return false;
      ++it;
    }
    return true;
  }

  value_type& at(size_type pos) { return slots_[(head_ + pos) & mask_]; }
  value_type const& at(size_type pos) const { return slots_[(head_ + pos) & mask_]; }
  size_type capacity() const { return slots_ == nullptr ? 0 : mask_ + 1; }
  // Makes the entry of `t` in the slot after the newest, which the caller knows is free and
  // right for it (the ring has room, and `t` is after the newest's).
  void emplaceBack(Zel::Seconds t, CmicDmaRequest const& request, CmicDmaOperResult result) {
    std::construct_at(&at(size_), std::piecewise_construct, std::forward_as_tuple(t),
                      std::forward_as_tuple(t, request, result));
    ++size_;
  }
  // The first position whose key is not less than `t`, as std::map's lower_bound finds it.
  CMICDMA_NO_EXPORT size_type lowerBound(Zel::Seconds t) const;
  // Doubles the capacity (16 at first), keeping the members in order from slot 0.
  CMICDMA_NO_EXPORT void grow();
  const_iterator insertOrAssignElsewhere(Zel::Seconds t, CmicDmaCompletedLog const& entry);
  const_iterator eraseElsewhere(const_iterator it);
  CMICDMA_NO_EXPORT void insertAt(size_type pos, Zel::Seconds t, CmicDmaCompletedLog const& entry);

  value_type* slots_ = nullptr;
  size_type mask_ = 0;  // the capacity less one (a power of two)
  size_type head_ = 0;  // the slot of the oldest member
  size_type size_ = 0;
};

}  // namespace Hardware::Sand
