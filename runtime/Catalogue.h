// The global introspection reactor: the process's catalogue of namespaces and types, written
// by the registration functions of the library's source files and read by tools.
//
// A registration runs, once per source file and process, in this call order:
//   sourceNew("SandCmicDmaSm")
//   namespaceOpen("Hardware") namespaceOpen("Sand")
//     typeOpen(type, base) typeKindIs(kind) genericIfIs(factory)
//       constructorArgNew(...)... attributeNew(...)...
//     typeClose()   ...one block per type, in registration order...
//   namespaceClose() namespaceClose()
// While the reactor is inactive a source's registration is deferred: the source hands its
// registration function to deferredRegistrationIs(), and activating the reactor calls the
// deferred functions in the order in which they came. Misuse of the call order is a broken
// invariant of our own code (an assertion).
#pragma once

#include <string_view>
#include <vector>

#include "cmicdma/ZelExport.h"
#include "runtime/Type.h"
#include "runtime/Types.h"

namespace Zel {

class ZEL_EXPORT IntrospectionReactor {
 public:
  IntrospectionReactor(IntrospectionReactor const&) = delete;
  IntrospectionReactor& operator=(IntrospectionReactor const&) = delete;

  bool active() const { return active_; }
  // Activation runs the deferred registrations, in order, each once.
  void activeIs(bool active);
  void deferredRegistrationIs(void (*registration)());
  std::size_t deferredRegistrations() const { return deferred_.size(); }

  // Registration.
  void sourceNew(String8 const& source);
  void namespaceOpen(Name const& name);
  void namespaceClose();
  void typeOpen(Type* type, Type const* base);
  void typeKindIs(TypeKind kind);
  void genericIfIs(GenericIfFactory factory);
  void constructorArgNew(String8 const& name, Type const* type);
  void attributeNew(AttributeInfo const& attribute);
  void typeClose();

  // Reading the catalogue.
  // The sources whose registration ran, in the order in which they ran.
  std::vector<String8> const& sources() const { return sources_; }
  // Every namespace opened, by full name ("Hardware", "Hardware::Sand"), first opening first.
  std::vector<Name> const& namespaces() const { return namespaces_; }
  // The registered types, in registration order.
  std::vector<Type const*> const& types() const { return types_; }
  // The registered type called `fullName`, or nullptr.
  Type const* type(std::string_view fullName) const;

 private:
  friend IntrospectionReactor& globalIntrospectionReactor();
  IntrospectionReactor() = default;
  Name currentNamespace() const;

  bool active_ = true;
  std::vector<void (*)()> deferred_;
  std::vector<String8> sources_;
  std::vector<Name> namespaces_;
  std::vector<Name> open_;
  Type* openType_ = nullptr;
  std::vector<Type const*> types_;
};

// The process's one reactor, made on first use and never destroyed; active from the start.
ZEL_EXPORT IntrospectionReactor& globalIntrospectionReactor();

}  // namespace Zel
