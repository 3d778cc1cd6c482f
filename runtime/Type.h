// Type descriptors: one counted object per type, created on first use and kept for the life
// of the process, so a pointer to one stays valid until the process ends. A descriptor is
// unique per full name ("Hardware::Sand::CmicDmaSm") and can be found by it. Once the
// introspection reactor (runtime/Catalogue.h) has registered the type, the descriptor also
// carries its catalogue entry: namespace, base type, kind, constructor arguments and the
// attributes that the type declares, with their identifiers, and the way to make a generic
// view (runtime/GenericIf.h) of one of its objects or values.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "cmicdma/ZelExport.h"
#include "runtime/Ptr.h"
#include "runtime/Types.h"

namespace Zel {

class GenericIf;
class GenericValue;

enum class TypeKind : U8 {
  unknown,  // named only; nothing registered it
  builtin,  // one of the runtime's own value types (bool, U32, Zel::Name, ...)
  counted,  // a counted object (Zel::PtrInterface) that is not an entity
  entity,   // a Zel::Entity
  value,    // a value type with a string form
};

enum class AttributeKind : U8 {
  stored,                   // a data member with a getter
  constructorArg,           // given when the object is made
  fixedConstructorArg,      // given when made, and without any setter
  constant,                 // a fixed number
  computed,                 // derived from other attributes
  bitField,                 // read and written through the type's `value`
  function,                 // an operation
  collection,               // members by key
  instantiatingCollection,  // members by key, made by the collection itself
  queue,                    // members in order, by U32 index
  hook,                     // the runtime's own, never reached by identifier
};

// Lower-case names for tools: "entity", "bit field", "constructor argument, fixed", ...
ZEL_EXPORT char const* typeKindName(TypeKind kind);
ZEL_EXPORT char const* attributeKindName(AttributeKind kind);

struct ParameterInfo {
  String8 name;
  Type const* type = nullptr;
};

struct ZEL_EXPORT AttributeInfo {
  String8 name;
  // The attribute's type; a collection's member type; a function's result type (the runtime's
  // untyped pointer type for an operation without a result).
  Type const* type = nullptr;
  Type const* keyType = nullptr;  // collections and queues only
  AttributeKind kind = AttributeKind::stored;
  std::optional<U32> id;   // none for the runtime's hooks
  bool writable = false;   // the generic view accepts a write (or a member's write or delete)
  bool notifies = false;   // a change calls the reactors and is relayed to generic observers
  bool reference = false;  // holds a counted reference to an object of `type`
  // A function's parameters, or the constructor arguments of an instantiating collection's
  // members, in order.
  std::vector<ParameterInfo> parameters;
};

// Makes a generic view of `value`, which holds a reference to an object of the type or a
// value of it (an empty value gives a view of nothing, useful for genericIfListConstructor).
using GenericIfFactory = Ptr<GenericIf> (*)(GenericValue const& value, bool isConst);

class ZEL_EXPORT Type : public PtrInterface {
 public:
  explicit Type(Name name = Name()) : name_(std::move(name)) {}

  // The descriptor called `fullName`, created (and kept for good) when there is none yet.
  static Type* TypeIs(Name const& fullName);
  // The descriptor called `fullName`, or nullptr.
  static Type* typeNamed(std::string_view fullName);

  Name const& name() const { return name_; }
  // Renames the descriptor; a name that another descriptor holds raises the name-in-use error.
  void nameIs(Name const& name);

  // The catalogue entry, filled in by the introspection reactor.
  bool registered() const { return registered_; }
  Name const& namespaceName() const { return namespace_; }
  Type const* base() const { return base_; }
  TypeKind kind() const { return kind_; }
  void kindIs(TypeKind kind) { kind_ = kind; }
  bool hasGenericIf() const { return genericIf_ != nullptr; }
  std::vector<ParameterInfo> const& constructorArgs() const { return constructorArgs_; }
  // The attributes that the type itself declares, in declaration order.
  std::vector<AttributeInfo> const& attributes() const { return attributes_; }
  // The attribute called `name`, declared by the type or, failing that, by a base; nullptr.
  AttributeInfo const* attribute(std::string_view name) const;
  // The attribute with identifier `id`, looked up the same way; nullptr.
  AttributeInfo const* attribute(U32 id) const;

  // A generic view of `value` (see GenericIfFactory). A type without a view raises
  // Zel::RangeException.
  Ptr<GenericIf> genericIf(GenericValue const& value, bool isConst = false) const;

 private:
  friend class IntrospectionReactor;

  Name name_;
  bool registered_ = false;
  Name namespace_;
  Type const* base_ = nullptr;
  TypeKind kind_ = TypeKind::unknown;
  GenericIfFactory genericIf_ = nullptr;
  std::vector<ParameterInfo> constructorArgs_;
  std::vector<AttributeInfo> attributes_;
};

}  // namespace Zel
