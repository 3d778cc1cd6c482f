// Counted references: Zel::PtrInterface carries an intrusive reference count and Zel::Ptr<T>
// holds one reference. An object dies with its last reference. Counts are atomic when the
// build defines ZEL_THREAD_SAFE_PTR (the default); otherwise they are plain integers and an
// object must stay on one thread. Ptr never allocates.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <type_traits>
#include <utility>

#include "cmicdma/ZelExport.h"
#include "runtime/Types.h"

namespace Zel {

class Type;
template <class T>
class Ptr;

class ZEL_EXPORT PtrInterface {
 public:
  PtrInterface() = default;
  PtrInterface(PtrInterface const&) = delete;
  PtrInterface& operator=(PtrInterface const&) = delete;

  // The runtime's virtual operations, in slot order.
  virtual void hasNotificationActiveIs(bool) {}
  virtual void zelAuditErrors() const {}
  virtual void auditErrors() const {}
  virtual void zeroReferencesIs(bool) {}
  virtual Ptr<Type const> fwkType() const;
  virtual ~PtrInterface() = default;
  virtual void zelDoZombieReactors(bool) {}

  U32 references() const { return refs_.load(std::memory_order_relaxed); }
  void newRef() const { refs_.fetch_add(1, std::memory_order_relaxed); }
  void deleteRef() const {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) lastReferenceGone();
  }

 private:
  friend class KeepAlive;
  // The last reference went: the object dies now, or, while a KeepAlive holds it, when the
  // last KeepAlive ends (unless a reference was taken again meanwhile).
  void lastReferenceGone() const {
    if (holds_ == kAlive) {
      delete this;
    } else {
      holds_ -= kAlive;
    }
  }
  // kAlive plus the KeepAlive frames that hold the object; the frames alone once its last
  // reference has gone while they held it, so that the last frame's decrement reaching 0 is
  // the one test a frame makes. Kept on the activity thread only, beside the count.
  static constexpr U32 kAlive = U32(1) << 31;
  mutable U32 holds_ = kAlive;

#ifdef ZEL_THREAD_SAFE_PTR
  mutable std::atomic<U32> refs_{0};
#else
  // Same interface as the atomic, without the cost.
  struct PlainCount {
    U32 v;
    U32 load(std::memory_order) const { return v; }
    U32 fetch_add(U32 n, std::memory_order) { return std::exchange(v, v + n); }
    U32 fetch_sub(U32 n, std::memory_order) { return std::exchange(v, v - n); }
  };
  mutable PlainCount refs_{0};
#endif
};

template <class T>
class Ptr {
 public:
  Ptr() = default;
  Ptr(std::nullptr_t) {}
  Ptr(T* p) : p_(p) {
    if (p_) p_->newRef();
  }
  Ptr(Ptr const& o) : Ptr(o.p_) {}
  Ptr(Ptr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  Ptr(Ptr<U> const& o) : Ptr(o.ptr()) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  Ptr(Ptr<U>&& o) noexcept : p_(o.release()) {}
  ~Ptr() {
    if (p_) p_->deleteRef();
  }
  // Assigning the object already held touches no count: a kept reference that is set again to
  // what it holds (itself included) costs nothing.
  Ptr& operator=(Ptr const& o) noexcept {
    if (this == &o || p_ == o.p_) return *this;
    Ptr(o).swap(*this);
    return *this;
  }
  Ptr& operator=(Ptr&& o) noexcept {
    if (p_ != o.p_) {
      Ptr(std::move(o)).swap(*this);
    } else if (&o != this && o.p_ != nullptr) {
      // A moved-from Ptr is empty, whatever it held; this one keeps its own reference.
      o.release()->deleteRef();
    }
    return *this;
  }
  void swap(Ptr& o) noexcept { std::swap(p_, o.p_); }

  T* ptr() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Gives up the reference without releasing it.
  T* release() { return std::exchange(p_, nullptr); }

  template <class U>
  bool operator==(Ptr<U> const& o) const {
    return p_ == o.ptr();
  }
  bool operator==(std::nullptr_t) const { return p_ == nullptr; }
  bool operator==(T const* o) const { return p_ == o; }

 private:
  T* p_ = nullptr;
};

// Keeps an object alive for the scope it is made in, on the activity thread: should its last
// counted reference go meanwhile (a call out of the scope dropped it), the object dies when the
// scope ends instead. Costs an increment and a decrement, with no atomic operation; an object
// that nobody counts (under construction, or whose destructor runs) is held the same way and
// is never destroyed by the scope.
class KeepAlive {
 public:
  explicit KeepAlive(PtrInterface const& object) : object_(object) { ++object_.holds_; }
  ~KeepAlive() {
    if (--object_.holds_ == 0) release();
  }
  KeepAlive(KeepAlive const&) = delete;
  KeepAlive& operator=(KeepAlive const&) = delete;

 private:
  // The last hold of an object whose last reference went while it was held.
  [[gnu::noinline]] void release() {
    object_.holds_ = PtrInterface::kAlive;
    if (object_.references() == 0) delete &object_;
  }
  PtrInterface const& object_;
};

template <class T, class U>
Ptr<T> ptr_cast(Ptr<U> const& p) {
  return Ptr<T>(dynamic_cast<T*>(p.ptr()));
}

}  // namespace Zel

template <class T>
struct std::hash<Zel::Ptr<T>> {
  std::size_t operator()(Zel::Ptr<T> const& p) const { return std::hash<T*>()(p.ptr()); }
};
