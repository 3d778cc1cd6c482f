/*
 * Builds the process-wide catalogue as a small state machine. Registration calls push namespace
 * names on a stack, fill in one open type at a time through a shared pointer, and publish the type
 * when it is closed. The assertions enforce that order: namespaces change only between types, and
 * type details arrive only while a type is open. Registrations put off during an inactive spell
 * wait in a queue that activation drains.
 */
#include "runtime/Catalogue.h"

#include <algorithm>

#include "runtime/Assert.h"

namespace Zel {

IntrospectionReactor& globalIntrospectionReactor() {
  // Never destroyed: descriptors and the catalogue stay readable until the process ends.
  static auto* const reactor = new IntrospectionReactor();
  return *reactor;
}

void IntrospectionReactor::activeIs(bool active) {
  active_ = active;
  // A deferred registration that finds the reactor inactive again defers itself again.
  while (active_ && !deferred_.empty()) {
    // The function leaves the queue before it runs. If it were still queued, its attempt to defer
    // itself again would be dropped as a duplicate.
    void (*registration)() = deferred_.front();
    deferred_.erase(deferred_.begin());
    registration();
  }
}

void IntrospectionReactor::deferredRegistrationIs(void (*registration)()) {
  if (std::find(deferred_.begin(), deferred_.end(), registration) == deferred_.end()) {
    deferred_.push_back(registration);
  }
}

void IntrospectionReactor::sourceNew(String8 const& source) {
  ZEL_ASSERT(active_);
  ZEL_ASSERT(std::find(sources_.begin(), sources_.end(), source) == sources_.end());
  sources_.push_back(source);
}

Name IntrospectionReactor::currentNamespace() const {
  Name full;
  // With "Hardware" and "Sand" open this yields "Hardware::Sand"; with nothing open it yields an
  // empty name.
  for (auto const& n : open_) full += (full.empty() ? "" : "::") + n;
  return full;
}

void IntrospectionReactor::namespaceOpen(Name const& name) {
  ZEL_ASSERT(openType_ == nullptr);
  open_.push_back(name);
  Name const full = currentNamespace();
  // Several sources may open the same namespace, but its full name is listed once.
  if (std::find(namespaces_.begin(), namespaces_.end(), full) == namespaces_.end()) {
    namespaces_.push_back(full);
  }
}

void IntrospectionReactor::namespaceClose() {
  ZEL_ASSERT(openType_ == nullptr);
  ZEL_ASSERT(!open_.empty());
  open_.pop_back();
}

void IntrospectionReactor::typeOpen(Type* type, Type const* base) {
  ZEL_ASSERT(type != nullptr);
  ZEL_ASSERT(openType_ == nullptr);
  ZEL_ASSERT_MSG(!type->registered_, "a type is registered once");
  openType_ = type;
  type->namespace_ = currentNamespace();
  type->base_ = base;
}

void IntrospectionReactor::typeKindIs(TypeKind kind) {
  ZEL_ASSERT(openType_ != nullptr);
  openType_->kind_ = kind;
}

void IntrospectionReactor::genericIfIs(GenericIfFactory factory) {
  ZEL_ASSERT(openType_ != nullptr);
  openType_->genericIf_ = factory;
}

void IntrospectionReactor::constructorArgNew(String8 const& name, Type const* type) {
  ZEL_ASSERT(openType_ != nullptr);
  openType_->constructorArgs_.push_back({name, type});
}

void IntrospectionReactor::attributeNew(AttributeInfo const& attribute) {
  ZEL_ASSERT(openType_ != nullptr);
  for (auto const& a : openType_->attributes_) {
    ZEL_ASSERT_MSG(a.name != attribute.name, "an attribute is registered once per type");
    // An attribute whose id tests false skips this check, so several of them can share a type.
    ZEL_ASSERT_MSG(!attribute.id || a.id != attribute.id, "identifiers are unique per type");
  }
  openType_->attributes_.push_back(attribute);
}

void IntrospectionReactor::typeClose() {
  ZEL_ASSERT(openType_ != nullptr);
  // Set only at closing, together with the listing, so type() never finds a half-described type
  // and typeOpen() refuses a second registration.
  openType_->registered_ = true;
  types_.push_back(openType_);
  openType_ = nullptr;
}

Type const* IntrospectionReactor::type(std::string_view fullName) const {
  for (Type const* t : types_) {
    if (t->name() == fullName) return t;
  }
  return nullptr;
}

}  // namespace Zel
