// GenericViews: the generic views that read a type's table. ObjectGenericIf<X> holds a counted
// reference to an object, ValueGenericIf<X> its own copy of a value. X::GenericIf_ derives from
// one of them, names its library base type (BaseType, or void) and gives its table with
// table(). An identifier that X's table does not declare goes to the base type's table, then to
// the runtime (GenericIf::attributeOp).
#pragma once

#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "cmicdma/ZelExport.h"
#include "runtime/GenericIf.h"
#include "runtime/GenericValue.h"
#include "runtime/Ptr.h"
#include "runtime/TypeTable.h"

namespace Zel {

// Runs `op` on `self` with X's table or, for an identifier it does not declare, its base's.
template <class X>
bool tableAttributeOp(X& self, GenericIf::AttributeOp op, GenericValue const& index,
                      GenericValue const& value, GenericValue& result) {
  auto const& table = X::GenericIf_::table();
  if (AttributeDef<X> const* a = table.find(op.id)) {
    result = table.apply(*a, self, op, index, value);
    return true;
  }
  using Base = typename X::GenericIf_::BaseType;
  if constexpr (!std::is_void_v<Base>) {
    return tableAttributeOp<Base>(self, op, index, value, result);
  } else {
    return false;
  }
}

// The forwarding reactor of the nearest type in X's hierarchy that has one
// (X::GenericIf_::Relay, made from the view and the object), or nullptr.
template <class X, class Object>
Ptr<PtrInterface> relayNew(GenericIf* view, Ptr<Object> const& object) {
  if constexpr (requires { typename X::GenericIf_::Relay; }) {
    return Ptr<PtrInterface>(new typename X::GenericIf_::Relay(view, object));
  } else if constexpr (!std::is_void_v<typename X::GenericIf_::BaseType>) {
    return relayNew<typename X::GenericIf_::BaseType>(view, object);
  } else {
    return nullptr;
  }
}

template <class X>
class ObjectGenericIf : public GenericIf {
 public:
  ObjectGenericIf(Ptr<X> object, bool isConst) : GenericIf(isConst), object_(std::move(object)) {}

  Ptr<X> const& object() const { return object_; }
  Type const* type() const override { return X::_fwkType(); }
  GenericValue value() const override { return GenericValue::of(object_); }

  GenericValue attributeOp(AttributeOp op, GenericValue const& index = {},
                           GenericValue const& value = {}) override {
    if (op.modifying() && isConst()) throwConstException();
    if (!object_) throw RangeException("no object behind this view of " + type()->name());
    GenericValue result;
    if (tableAttributeOp<X>(*object_, op, index, value, result)) return result;
    return GenericIf::attributeOp(op, index, value);
  }
  std::optional<U32> attributeId(std::string_view name) const override {
    if (auto id = X::GenericIf_::table().idOf(name)) return id;
    return GenericIf::attributeId(name);
  }
  GenericValue genericIfListConstructor(List_ const& args) const override {
    return X::GenericIf_::table().construct(args);
  }
  String8 strRep() const override { return value().strRep(); }

  static Ptr<GenericIf> genericIfNew(GenericValue const& value, bool isConst) {
    Ptr<X> object;
    if (!value.empty() && !value.to(object)) {
      throwTypeException("view", X::GenericIf_::table().fullName(), value.typeName());
    }
    return Ptr<GenericIf>(new typename X::GenericIf_(object, isConst));
  }

 protected:
  void doStartRelay() override {
    if (object_) relay_ = relayNew<X>(this, object_);
  }

 private:
  Ptr<X> object_;
  Ptr<PtrInterface> relay_;
};

template <class X>
class ValueGenericIf : public GenericIf {
 public:
  ValueGenericIf(X value, bool isConst) : GenericIf(isConst), value_(std::move(value)) {}

  X const& typedValue() const { return value_; }
  Type const* type() const override { return X::_fwkType(); }
  GenericValue value() const override { return GenericValue::of(value_); }

  GenericValue attributeOp(AttributeOp op, GenericValue const& index = {},
                           GenericValue const& value = {}) override {
    if (op.modifying() && isConst()) throwConstException();
    GenericValue result;
    if (tableAttributeOp<X>(value_, op, index, value, result)) return result;
    return GenericIf::attributeOp(op, index, value);
  }
  std::optional<U32> attributeId(std::string_view name) const override {
    if (auto id = X::GenericIf_::table().idOf(name)) return id;
    return GenericIf::attributeId(name);
  }
  GenericValue genericIfListConstructor(List_ const& args) const override {
    return X::GenericIf_::table().construct(args);
  }
  String8 strRep() const override { return valueToStrep(value_); }

  static Ptr<GenericIf> genericIfNew(GenericValue const& value, bool isConst) {
    X v{};
    if (!value.empty() && !value.to(v)) {
      throwTypeException("view", X::GenericIf_::table().fullName(), value.typeName());
    }
    return Ptr<GenericIf>(new typename X::GenericIf_(v, isConst));
  }

 private:
  X value_;
};

// A view of whatever `value` holds, made by the view factory of the value's type.
ZEL_EXPORT Ptr<GenericIf> genericIfOf(GenericValue const& value, bool isConst = false);

}  // namespace Zel
