// Entities, reactors and the delivery of notifications.
//
// An entity (Zel::Entity) holds typed attributes; a reactor (a NotifieeConst or Notifiee of
// the entity's type) binds to one entity with notifierIs(ptr) and gets one virtual callback
// per attribute: onRequest() when `request` changes, onRequestConfig(key) per changed member
// of the collection `requestConfig`, and so on.
//
//   entity.xIs(v) --(value changed)--> for each bound reactor, in bind order: reactor.onX()
//
// Delivery model. Notifications are delivered synchronously, while the setter runs, to every
// bound reactor that is active and not marked for deletion. The walk goes over a snapshot of
// the reactor list taken when delivery starts: a reactor bound during delivery gets the next
// notification, not this one, and a reactor dropped (or destroyed) during delivery is skipped
// from then on, so binding or dropping any reactor from inside a callback is safe. Because
// delivery is synchronous, a change made while a reactor is being built reaches that reactor
// exactly once, as soon as it is bound.
//
// A reactor is active from the moment it is bound; hasNotificationActiveIs(false) suspends
// delivery to it (nothing is queued or replayed) and zelDoZombieReactors(true) marks it for
// deletion, after which it delivers nothing. An exception thrown by a callback ends the walk
// for that change and propagates to whoever called the setter; the attribute keeps its new
// value, and reactors after the throwing one do not see that change. Delivery never
// allocates.
#pragma once

#include <cstddef>
#include <typeinfo>
#include <vector>

#include "cmicdma/ZelExport.h"
#include "runtime/Ptr.h"
#include "runtime/Types.h"

namespace Zel {

class Entity;

// The part of every reactor that the delivery walk looks at.
class ZEL_EXPORT NotifieeBase : public PtrInterface {
 public:
  bool notificationActive() const { return (held_ & kInactive) == 0; }
  void hasNotificationActiveIs(bool active) override { holdIs(kInactive, !active); }
  bool isZombie() const { return (held_ & kZombie) != 0; }
  void zelDoZombieReactors(bool on) override { holdIs(kZombie, on); }
  // Active and not marked for deletion: nothing holds delivery back, one test for the walk.
  bool deliverable() const { return held_ == 0; }

 protected:
  NotifieeBase() = default;
  ~NotifieeBase() override;
  // Registers with (or leaves) the entity's reactor list. Safe during delivery.
  void bindTo(Entity const* entity);
  Entity const* boundEntity() const { return bound_; }

 private:
  friend class Entity;

  // This reactor as an N, or null when it is none: what dynamic_cast<N*>(this) gives. The walk
  // asks for the same N over and over, so a successful cast is kept, keyed by N's type_info.
  // A failed one is not kept: it is the rare case (a reactor of another type on the same
  // entity), and a cast that fails while the reactor is still being built may succeed later.
  template <class N>
  N* notifieeAs() {
    std::type_info const& type = typeid(N);
    // Pointers first: the common case, which needs no frame of its own (the walk that delivers
    // to one reactor calls the callback last). Each shared object that delivers to the reactor
    // may have its own copy of N's type_info (an entity's setters are inline, so a client's
    // program and the library both deliver); a copy that compares equal by name is remembered
    // beside the first, so that neither pays for the name comparison again.
    // Either pointer is set only beside a successful cast kept in castTo_, which is never null:
    // the walk's test of what it is given needs no second look then.
    if (castType_ == &type || castTypeCopy_ == &type) [[likely]] {
      if (castTo_ == nullptr) __builtin_unreachable();
      return static_cast<N*>(castTo_);
    }
    return notifieeAsFirst<N>();
  }
  // notifieeAs() the first time for N (or for this shared object's copy of its type_info).
  template <class N>
  [[gnu::noinline]] N* notifieeAsFirst() {
    std::type_info const& type = typeid(N);
    if (castType_ != nullptr && *castType_ == type) {
      castTypeCopy_ = &type;
      return static_cast<N*>(castTo_);
    }
    N* const typed = dynamic_cast<N*>(this);
    if (typed != nullptr) {
      castType_ = &type;
      castTypeCopy_ = nullptr;
      castTo_ = typed;
    }
    return typed;
  }

  Entity const* bound_ = nullptr;
  // The last successful notifieeAs(): its type (and another shared object's copy of it, once
  // seen) and the reactor as that type.
  std::type_info const* castType_ = nullptr;
  std::type_info const* castTypeCopy_ = nullptr;
  void* castTo_ = nullptr;
  // What holds delivery to this reactor back: suspended, marked for deletion, or both.
  static constexpr unsigned char kInactive = 1;
  static constexpr unsigned char kZombie = 2;
  void holdIs(unsigned char reason, bool on) {
    held_ = static_cast<unsigned char>(on ? held_ | reason : held_ & ~reason);
  }
  unsigned char held_ = 0;
};

class ZEL_EXPORT Entity : public PtrInterface {
  template <class M>
  struct MemberOf;
  template <class C, class... P>
  struct MemberOf<void (C::*)(P...)> {
    using Class = C;
  };

 public:
  explicit Entity(Name name = Name()) : name_(std::move(name)) {}
  ~Entity() override;

  Name const& name() const { return name_; }
  std::size_t notifiees() const;

 protected:
  // Calls (reactor.*callback)(args...) on every deliverable bound reactor of type N, walking
  // a snapshot of the reactor list (see the delivery model above).
  template <class N, class... P, class... A>
  void notify(void (N::*callback)(P...), A const&... args) const {
    forEachNotifiee<N>([&](N& reactor) { (reactor.*callback)(args...); });
  }

  // Calls f(reactor) on every deliverable bound reactor of type N, over a snapshot of the list.
  template <class N, class F>
  void forEachNotifiee(F&& f) const {
    // An entity nobody watches costs this test only: the walk is kept out of line.
    if (!reactors_.empty()) walkNotifiees<N>(f);
  }

  // Calls f(reactor) on every deliverable bound reactor of type N, for a visitor that only reads
  // its reactors: f binds, drops and notifies nothing, so the list needs no snapshot and the
  // entity no keeping alive (Clock::nextDue looks for the reactor due next this way).
  template <class N, class F>
  void visitNotifiees(F&& f) const {
    for (NotifieeBase* r : reactors_) {
      if (r == nullptr || !r->deliverable()) continue;
      if (N* typed = r->template notifieeAs<N>()) f(*typed);
    }
  }

  // Stores `value` into `field` and notifies when it differs; returns whether it changed.
  template <class T, class U, class N>
  bool attributeIs(T& field, U const& value, void (N::*callback)()) {
    if (field == value) return false;
    field = value;
    notify(callback);
    return true;
  }
  // The same with the callback named when compiled (attributeIs<&NotifieeConst::onX>(x_, v)):
  // delivery then calls it directly instead of through a pointer to a member.
  template <auto Callback, class T, class U>
  bool attributeIs(T& field, U const& value) {
    if (field == value) return false;
    field = value;
    notifyWith<Callback>();
    return true;
  }
  template <auto Callback, class... A>
  void notifyWith(A const&... args) const {
    using N = typename MemberOf<decltype(Callback)>::Class;
    forEachNotifiee<N>([&](N& reactor) { (reactor.*Callback)(args...); });
  }

 private:
  friend class NotifieeBase;
  template <class N, class F>
  [[gnu::noinline]] void walkNotifiees(F& f) const {
    if (reactors_.size() != 1) {
      walkSnapshot<N>(f);
      return;
    }
    // One reactor: after its callback the walk has nothing left to visit and touches neither
    // the list nor the entity again, so it needs no snapshot guard and no keeping alive (a
    // callback may drop the reactor or the entity's last reference, or bind another reactor,
    // which gets the next notification).
    NotifieeBase* const r = reactors_.front();
    if (r == nullptr || !r->deliverable()) return;
    if (N* typed = r->template notifieeAs<N>()) f(*typed);
  }
  template <class N, class F>
  [[gnu::noinline]] void walkSnapshot(F& f) const {
    Walk walk(*this);
    std::size_t const n = reactors_.size();
    for (std::size_t i = 0; i < n; ++i) {
      NotifieeBase* r = reactors_[i];
      if (r == nullptr || !r->deliverable()) continue;
      if (N* typed = r->template notifieeAs<N>()) f(*typed);
    }
  }
  void reactorAdd(NotifieeBase* r) const;
  void reactorDel(NotifieeBase* r) const;

  // Drops the holes that reactors dropped during a walk left in the list.
  void compact() const;

  // Keeps the entity alive and the list stable while a walk is in progress.
  class Walk {
   public:
    // An entity that is only referenced from a frame below us must not die mid-walk; one that
    // nobody counts (references() == 0) is owned by its caller.
    explicit Walk(Entity const& e) : e_(e), keep_(e.references() > 0 ? &e : nullptr) {
      ++e_.walking_;
    }
    // The list is compacted before the entity may go with keep_.
    ~Walk() {
      if (--e_.walking_ == 0 && e_.holes_) e_.compact();
    }
    Walk(Walk const&) = delete;
    Walk& operator=(Walk const&) = delete;

   private:
    Entity const& e_;
    Ptr<Entity const> keep_;
  };

  Name name_;
  mutable std::vector<NotifieeBase*> reactors_;
  mutable unsigned walking_ = 0;
  mutable bool holes_ = false;
};

// Reactor base for an entity type T; the type's own NotifieeConst derives from it and adds
// the callbacks. notifierIs(ptr) drops any earlier binding first.
template <class T>
class BasicNotifieeConst : public NotifieeBase {
 public:
  using Notifier = T;
  Ptr<T const> const& notifier() const { return notifier_; }
  virtual void notifierIs(Ptr<T const> const& notifier) {
    if (notifier_ == notifier) return;
    bindTo(notifier.ptr());
    notifier_ = notifier;
  }
  ~BasicNotifieeConst() override { bindTo(nullptr); }

 private:
  Ptr<T const> notifier_;
};

// The writable variant: same callbacks, and the notifier is reachable for writing.
template <class T, class Const>
class BasicNotifiee : public Const {
 public:
  Ptr<T> notifier() const { return Ptr<T>(const_cast<T*>(Const::notifier().ptr())); }
};

}  // namespace Zel
