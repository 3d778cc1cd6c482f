// TypeTable: the one table per type that both the type's registration and its generic view read:
// the type's shape (full name, kind, depth, base, constructor arguments) and its entries, in
// declaration order (runtime/AttributeBuilders.h).
//
// Identifiers follow the catalogue's rule: 128 x the depth of the declaring class + 2 + the
// attribute's position among those that the class declares. A runtime hook has none and takes
// no position; an override takes the identifier that its base declares under the same name;
// a reserved entry (declared but not registered) takes a position, so its identifier stays
// free, and is neither registered nor reachable.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "cmicdma/ZelExport.h"
#include "runtime/AttributeBuilders.h"
#include "runtime/Catalogue.h"
#include "runtime/GenericArguments.h"
#include "runtime/GenericIf.h"
#include "runtime/GenericValue.h"
#include "runtime/Type.h"

namespace Zel {

// What one type declares, as the catalogue needs it, independently of the C++ class.
class ZEL_EXPORT TypeTableBase {
 public:
  using Construct = GenericValue (*)(TypeTableBase const& table, GenericIf::List_ const& args);
  struct Shape {
    Shape(char const* fullName, TypeKind kind, U32 depth, TypeTableBase const* base = nullptr,
          char const* baseName = nullptr, std::vector<ParameterDef> constructorArgs = {},
          Construct construct = nullptr)
        : fullName(fullName),
          kind(kind),
          depth(depth),
          base(base),
          baseName(baseName),
          constructorArgs(std::move(constructorArgs)),
          construct(construct) {}
    char const* fullName;
    TypeKind kind;
    U32 depth;                  // of the declaring class in the runtime's class hierarchy
    TypeTableBase const* base;  // the base type's table, when the base has one
    char const* baseName;       // the base type's name otherwise
    std::vector<ParameterDef> constructorArgs;
    Construct construct;
  };

  TypeTableBase(TypeTableBase const&) = delete;
  TypeTableBase& operator=(TypeTableBase const&) = delete;

  Shape const& shape() const { return shape_; }
  char const* fullName() const { return shape_.fullName; }
  std::size_t size() const { return metas_.size(); }
  AttributeMeta const& meta(std::size_t i) const { return *metas_[i]; }
  std::optional<U32> id(std::size_t i) const { return ids_[i]; }
  // The identifier of `name`, declared here or by a base; none for hooks and reserved entries.
  std::optional<U32> idOf(std::string_view name) const;
  // The name of the attribute with identifier `id`, declared here (an override included) or by
  // a base; nullptr when none has it.
  char const* nameOf(U32 id) const;

  // A new object or value from its constructor arguments (refused when the type has none).
  GenericValue construct(GenericIf::List_ const& args) const;

  // Registers the type with the reactor: announce, kind, view, constructor arguments and
  // every attribute except the reserved ones, then close.
  void registerWith(IntrospectionReactor& reactor, Type* type, GenericIfFactory factory) const;
  // The catalogue record of entry i.
  AttributeInfo info(std::size_t i) const;

 protected:
  explicit TypeTableBase(Shape shape) : shape_(std::move(shape)) {}
  // Resolves the identifiers of `metas`, in declaration order.
  void resolve(std::vector<AttributeMeta const*> metas);

 private:
  Shape shape_;
  std::vector<AttributeMeta const*> metas_;
  std::vector<std::optional<U32>> ids_;
};

template <class X>
class TypeTable : public TypeTableBase {
 public:
  TypeTable(Shape shape, std::vector<AttributeDef<X>> defs)
      : TypeTableBase(std::move(shape)), defs_(std::move(defs)) {
    std::vector<AttributeMeta const*> metas;
    for (auto const& d : defs_) metas.push_back(&d);
    resolve(std::move(metas));
  }

  AttributeDef<X> const* find(U32 id) const {
    for (std::size_t i = 0; i < defs_.size(); ++i) {
      if (this->id(i) == id && defs_[i].idRule != IdRule::reserved) return &defs_[i];
    }
    return nullptr;
  }

  // Runs one operation on `self` (the const check is the view's, done before).
  GenericValue apply(AttributeDef<X> const& a, X& self, GenericIf::AttributeOp op,
                     GenericValue const& index, GenericValue const& value) const {
    bool const collection = a.isCollection();
    if (!index.empty() && !collection) GenericIf::throwBadIndexAttrException(a.name);
    switch (op.code) {
      case GenericIf::OpCode::get:
        if (a.get == nullptr) GenericIf::throwOpNotSupportedException(a.name);
        return a.get(a, self, index);
      case GenericIf::OpCode::set:
        if (!a.writable || a.set == nullptr) GenericIf::throwOpNotSupportedException(a.name);
        if (a.refuse != nullptr) a.refuse(a, self, index, value);
        a.set(a, self, index, value);
        return {};
      case GenericIf::OpCode::del:
        if (!a.writable || a.del == nullptr) GenericIf::throwOpNotSupportedException(a.name);
        a.del(a, self, index);
        return {};
      case GenericIf::OpCode::call: {
        if (a.call == nullptr) GenericIf::throwOpNotSupportedException(a.name);
        GenericIf::List_ args;
        if (!value.to(args)) {
          GenericIf::throwTypeException(a.name, typeOf<GenericIf::List_>()->name(),
                                        value.typeName());
        }
        if (a.refuse != nullptr) {
          if (args.size() != a.parameters.size()) {
            GenericIf::throwUnknownArgException(a.name, args.size(), a.parameters.size());
          }
          a.refuse(a, self, index, value);
        }
        return a.call(a, self, args);
      }
      case GenericIf::OpCode::keys:
        if (a.keys == nullptr) GenericIf::throwOpNotSupportedException(a.name);
        return GenericValue::of(a.keys(self));
    }
    GenericIf::throwOpNotSupportedException(a.name);
  }

  // Constructors: from a factory function (object types) or from the value's constructor.
  template <auto Factory>
  static GenericValue constructWith(TypeTableBase const& table, GenericIf::List_ const& args) {
    return genericApply<decltype(Factory)>(
        table.fullName(), table.shape().constructorArgs, args,
        [](auto const&... v) { return GenericValue::of(Factory(v...)); });
  }
  template <class... A>
  static GenericValue constructValue(TypeTableBase const& table, GenericIf::List_ const& args) {
    using F = X (*)(A...);
    return genericApply<F>(table.fullName(), table.shape().constructorArgs, args,
                           [](auto const&... v) { return GenericValue::of(X(v...)); });
  }

 private:
  std::vector<AttributeDef<X>> defs_;
};

}  // namespace Zel
