// AttributeTable: the one table per type that both the type's registration and its generic
// view read, so that every attribute is declared exactly once: its name, kind, type,
// identifier rule, writability, notification, parameters, and the accessors through which
// the view reaches it on an object or value of the type.
//
// Identifiers follow the catalogue's rule: 128 x the depth of the declaring class + 2 + the
// attribute's position among those that the class declares. A runtime hook has none and takes
// no position; an override takes the identifier that its base declares under the same name;
// a reserved entry (declared but not registered) takes a position, so its identifier stays
// free, and is neither registered nor reachable.
//
// The views: ObjectGenericIf<X> holds a counted reference to an object, ValueGenericIf<X> its
// own copy of a value. X::GenericIf_ derives from one of them, names its library base type
// (BaseType, or void) and gives its table with table(). An identifier that X's table does not
// declare goes to the base type's table, then to the runtime (GenericIf::attributeOp).
#pragma once

#include <algorithm>
#include <functional>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "runtime/Assert.h"
#include "runtime/Catalogue.h"
#include "runtime/GenericIf.h"
#include "runtime/GenericValue.h"
#include "runtime/Type.h"

namespace Zel {

enum class IdRule : U8 { positional, none, ofBase, reserved };

using TypeFn = Type const* (*)();

template <class T>
Type const* typeOf() {
  return GenericType<T>::type();
}

// The descriptor of a type known only by its name: namedType<"Zel::ActivityConfig">.
template <std::size_t N>
struct FixedName {
  char text[N];
  constexpr FixedName(char const (&s)[N]) {
    for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
  }
};
template <FixedName name>
Type const* namedType() {
  static Type const* const descriptor = Type::TypeIs(name.text);
  return descriptor;
}

struct ParameterDef {
  char const* name;
  TypeFn type;
};

struct AttributeMeta {
  char const* name = "";
  AttributeKind kind = AttributeKind::stored;
  IdRule idRule = IdRule::positional;
  TypeFn type = nullptr;
  TypeFn keyType = nullptr;
  bool writable = false;
  bool notifies = false;
  bool reference = false;
  std::vector<ParameterDef> parameters;

  bool isCollection() const {
    return kind == AttributeKind::collection || kind == AttributeKind::instantiatingCollection ||
           kind == AttributeKind::queue;
  }
};

template <class X>
struct AttributeDef : AttributeMeta {
  using List = GenericIf::List_;
  GenericValue (*get)(AttributeDef const& a, X const& self, GenericValue const& index) = nullptr;
  void (*set)(AttributeDef const& a, X& self, GenericValue const& index,
              GenericValue const& value) = nullptr;
  void (*del)(AttributeDef const& a, X& self, GenericValue const& index) = nullptr;
  GenericValue (*call)(AttributeDef const& a, X& self, List const& args) = nullptr;
  List (*keys)(X const& self) = nullptr;
  // Refuses (by raising) a write or call that would break an invariant of the object, where
  // the operation itself would stop the process instead; `value` is the written value or
  // the call's argument list.
  void (*refuse)(AttributeDef const& a, X const& self, GenericValue const& index,
                 GenericValue const& value) = nullptr;
};

// `value` as a T, or the type error naming `what`. A null reference is refused too: no
// attribute, argument or key of the library takes one.
template <class T>
T genericArg(GenericValue const& value, std::string_view what) {
  using Pointee = std::remove_cv_t<std::remove_pointer_t<T>>;
  if constexpr (std::is_pointer_v<T> && std::is_base_of_v<PtrInterface, Pointee>) {
    // The object stays alive in `value` for as long as the caller holds that.
    return genericArg<Ptr<std::remove_pointer_t<T>>>(value, what).ptr();
  } else {
    T out{};
    if (!value.to(out)) {
      GenericIf::throwTypeException(what, typeOf<T>()->name(), value.typeName());
    }
    if constexpr (IsPtr<T>::value) {
      if (!out) GenericIf::throwTypeException(what, typeOf<T>()->name(), "a null reference");
    }
    return out;
  }
}

// The key of a collection member: the index as a K, or the bad-index error when there is none.
template <class K>
K genericKey(AttributeMeta const& a, GenericValue const& index) {
  if (index.empty()) GenericIf::throwBadIndexAttrException(a.name);
  return genericArg<K>(index, a.name);
}

// Raises Zel::RangeException "<attribute> has no member <key>".
[[noreturn]] void throwNoMember(std::string_view attribute, String8 const& key);

// How a collection answers a read of a key that it does not hold: "has no member" (listed), or
// with whatever its getter gives for that key (anyKey).
enum class MemberReads : U8 { listed, anyKey };

// The overload of a member function that takes exactly A...: overloadOf<Seconds>(&X::logDel).
template <class... A, class R, class C>
constexpr auto overloadOf(R (C::*f)(A...)) {
  return f;
}

template <class F>
struct FnTraits;
template <class R, class C, class... A>
struct FnTraits<R (C::*)(A...)> {
  using Result = R;
  using Args = std::tuple<std::remove_cvref_t<A>...>;
};
template <class R, class C, class... A>
struct FnTraits<R (C::*)(A...) const> : FnTraits<R (C::*)(A...)> {};
template <class R, class C, class... A>
struct FnTraits<R (C::*)(A...) noexcept> : FnTraits<R (C::*)(A...)> {};
template <class R, class C, class... A>
struct FnTraits<R (C::*)(A...) const noexcept> : FnTraits<R (C::*)(A...)> {};
template <class R, class... A>
struct FnTraits<R (*)(A...)> {
  using Result = R;
  using Args = std::tuple<std::remove_cvref_t<A>...>;
};

// Converts `args` to the parameter types of F (checking their number, then each in order)
// and calls invoke(converted...).
template <class F, class Invoke>
decltype(auto) genericApply(std::string_view function, std::vector<ParameterDef> const& names,
                            GenericIf::List_ const& args, Invoke&& invoke) {
  using Args = typename FnTraits<F>::Args;
  constexpr std::size_t n = std::tuple_size_v<Args>;
  if (args.size() != n) GenericIf::throwUnknownArgException(function, args.size(), n);
  return [&]<std::size_t... I>(std::index_sequence<I...>)->decltype(auto) {
    Args converted{genericArg<std::tuple_element_t<I, Args>>(args[I], names[I].name)...};
    return invoke(std::get<I>(converted)...);
  }
  (std::make_index_sequence<n>{});
}

// Builders of table entries for type X.
template <class X>
struct Attr {
  using Def = AttributeDef<X>;

  // An attribute read with Get (a getter or data member) and, when Set is given, written with
  // it (a setter taking one value); writable through the view only when Set is given.
  template <auto Get, auto Set = nullptr>
  static Def plain(char const* name, AttributeKind kind, bool notifies = false) {
    using R = std::remove_cvref_t<decltype(std::invoke(Get, std::declval<X const&>()))>;
    Def d;
    d.name = name;
    d.kind = kind;
    d.type = &typeOf<R>;
    d.reference = IsPtr<R>::value;
    d.notifies = notifies;
    d.get = [](Def const&, X const& self, GenericValue const&) {
      return GenericValue::of(R(std::invoke(Get, self)));
    };
    if constexpr (!std::is_same_v<decltype(Set), std::nullptr_t>) {
      using A = std::tuple_element_t<0, typename FnTraits<decltype(Set)>::Args>;
      d.writable = true;
      d.set = [](Def const& a, X& self, GenericValue const&, GenericValue const& value) {
        std::invoke(Set, self, genericArg<A>(value, a.name));
      };
    }
    return d;
  }
  template <auto Get, auto Set = nullptr>
  static Def stored(char const* name, bool notifies = false) {
    return plain<Get, Set>(name, AttributeKind::stored, notifies);
  }
  template <auto Get, auto Set = nullptr>
  static Def constructorArg(char const* name) {
    return plain<Get, Set>(name, AttributeKind::constructorArg);
  }
  template <auto Get>
  static Def fixedConstructorArg(char const* name) {
    return plain<Get>(name, AttributeKind::fixedConstructorArg);
  }
  template <auto Get>
  static Def computed(char const* name) {
    return plain<Get>(name, AttributeKind::computed);
  }
  template <auto Get, auto Set>
  static Def bitField(char const* name) {
    return plain<Get, Set>(name, AttributeKind::bitField);
  }
  template <U64 V>
  static Def constant(char const* name) {
    Def d;
    d.name = name;
    d.kind = AttributeKind::constant;
    d.type = &typeOf<U64>;
    d.get = [](Def const&, X const&, GenericValue const&) { return GenericValue::of(U64{V}); };
    return d;
  }

  // An operation: its parameters are named in order, their types and the result type are
  // those of Fn.
  template <auto Fn>
  static Def function(char const* name, std::vector<char const*> const& parameterNames = {},
                      IdRule rule = IdRule::positional) {
    using Traits = FnTraits<decltype(Fn)>;
    using R = typename Traits::Result;
    Def d;
    d.name = name;
    d.kind = AttributeKind::function;
    d.idRule = rule;
    d.type = &typeOf<std::remove_cvref_t<R>>;
    d.parameters = parameterDefs<typename Traits::Args>(parameterNames);
    d.call = [](Def const& a, X& self, GenericIf::List_ const& args) {
      return genericApply<decltype(Fn)>(a.name, a.parameters, args, [&](auto const&... v) {
        if constexpr (std::is_void_v<R>) {
          std::invoke(Fn, self, v...);
          return GenericValue();
        } else {
          return GenericValue::of(std::remove_cvref_t<R>(std::invoke(Fn, self, v...)));
        }
      });
    };
    return d;
  }
  // `d` with a refusal (see AttributeDef::refuse).
  static Def refusing(Def d, decltype(Def::refuse) refuse) {
    d.refuse = refuse;
    return d;
  }
  // A derived class's operation registered again under its base's identifier.
  template <auto Fn>
  static Def overrideOf(char const* name, std::vector<char const*> const& parameterNames = {}) {
    return function<Fn>(name, parameterNames, IdRule::ofBase);
  }

  // Collections of members M by key K, reached through X's own functions: Get(key) reads a
  // member, Del(key) deletes one, and Members() is the map that holds them, whose keys are the
  // collection's keys, listed in the map's order (sorted when the map keeps none). A read of a
  // key that the map does not hold raises "<name> has no member <key>" (the key in its string
  // form, or as KeyText(key) gives it), unless `reads` is anyKey.
  //
  // collection: Set(key, member) writes a member.
  template <auto Get, auto Set, auto Del, auto Members, MemberReads reads = MemberReads::listed>
  static Def collection(char const* name, bool notifies = false) {
    Def d = mapCollection<Get, Del, Members, reads, nullptr>(name, AttributeKind::collection);
    d.notifies = notifies;
    d.set = [](Def const& a, X& self, GenericValue const& index, GenericValue const& value) {
      using Member = std::tuple_element_t<1, typename FnTraits<decltype(Set)>::Args>;
      auto const key = genericKey<CollectionKey<Get>>(a, index);
      std::invoke(Set, self, key, genericArg<Member>(value, a.name));
    };
    return d;
  }
  // collectionKeyedBy: each member carries its own key, KeyOf(member); Set(member) writes one,
  // and a member written under another key is refused (bad index).
  template <auto KeyOf, auto Get, auto Set, auto Del, auto Members>
  static Def collectionKeyedBy(char const* name) {
    Def d = mapCollection<Get, Del, Members, MemberReads::listed, nullptr>(
        name, AttributeKind::collection);
    d.set = [](Def const& a, X& self, GenericValue const& index, GenericValue const& value) {
      using Member = std::tuple_element_t<0, typename FnTraits<decltype(Set)>::Args>;
      auto const key = genericKey<CollectionKey<Get>>(a, index);
      auto const member = genericArg<Member>(value, a.name);
      if (std::invoke(KeyOf, member) != key) GenericIf::throwBadIndexAttrException(a.name);
      std::invoke(Set, self, member);
    };
    return d;
  }
  // instantiatingCollection: the collection makes its members itself. A write gives the
  // member's constructor arguments as a list, the parameters of Set(key, ...) named in order by
  // `parameterNames`; the first is the member's key, which must be the index.
  template <auto Get, auto Set, auto Del, auto Members, auto KeyText = nullptr>
  static Def instantiatingCollection(char const* name,
                                     std::vector<char const*> const& parameterNames) {
    Def d = mapCollection<Get, Del, Members, MemberReads::listed, KeyText>(
        name, AttributeKind::instantiatingCollection);
    d.parameters = parameterDefs<typename FnTraits<decltype(Set)>::Args>(parameterNames);
    d.set = [](Def const& a, X& self, GenericValue const& index, GenericValue const& value) {
      std::apply([&](auto const&... v) { std::invoke(Set, self, v...); },
                 memberArguments<Set>(a, index, value));
    };
    return d;
  }
  // The key and constructor arguments of a write of an instantiating collection's member, as
  // Set takes them, checked in this order: the index, the list, the number of arguments, each
  // argument's type, and that the first argument is the index. A refusal of such a write reads
  // them with this, so that it raises what the write would.
  template <auto Set>
  static typename FnTraits<decltype(Set)>::Args memberArguments(Def const& a,
                                                                GenericValue const& index,
                                                                GenericValue const& value) {
    using Args = typename FnTraits<decltype(Set)>::Args;
    auto const key = genericKey<std::tuple_element_t<0, Args>>(a, index);
    auto const list = genericArg<GenericIf::List_>(value, a.name);
    Args args = genericApply<decltype(Set)>(a.name, a.parameters, list,
                                            [](auto const&... v) { return Args{v...}; });
    if (std::get<0>(args) != key) GenericIf::throwBadIndexAttrException(a.name);
    return args;
  }

  // A runtime hook: in the catalogue, without identifier, not reachable through the view.
  static Def hook(char const* name, TypeFn type, std::vector<ParameterDef> const& parameters = {},
                  AttributeKind kind = AttributeKind::hook) {
    Def d;
    d.name = name;
    d.kind = kind;
    d.idRule = IdRule::none;
    d.type = type;
    d.parameters = parameters;
    return d;
  }
  // Declared by the class but not registered: it takes a position, its identifier stays free.
  static Def reserved(char const* name) {
    Def d;
    d.name = name;
    d.idRule = IdRule::reserved;
    return d;
  }

  template <class Args>
  static std::vector<ParameterDef> parameterDefs(std::vector<char const*> const& names) {
    constexpr std::size_t n = std::tuple_size_v<Args>;
    ZEL_ASSERT_MSG(names.size() == n, "every parameter of a registered function has a name");
    std::vector<ParameterDef> out;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (out.push_back({names[I], &typeOf<std::tuple_element_t<I, Args>>}), ...);
    }
    (std::make_index_sequence<n>{});
    return out;
  }

 private:
  template <auto Get>
  using CollectionKey =
      std::remove_cvref_t<std::tuple_element_t<0, typename FnTraits<decltype(Get)>::Args>>;

  template <auto KeyText, class K>
  static String8 keyText(K const& key) {
    if constexpr (std::is_null_pointer_v<decltype(KeyText)>) {
      return GenericValue::of(key).strRep();
    } else {
      return KeyText(key);
    }
  }

  // What every map-like collection shares: its read, its delete and its keys.
  template <auto Get, auto Del, auto Members, MemberReads reads, auto KeyText>
  static Def mapCollection(char const* name, AttributeKind kind) {
    using K = CollectionKey<Get>;
    using M = std::remove_cvref_t<typename FnTraits<decltype(Get)>::Result>;
    Def d;
    d.name = name;
    d.kind = kind;
    d.type = &typeOf<M>;
    d.keyType = &typeOf<K>;
    d.writable = true;
    d.reference = IsPtr<M>::value;
    d.get = [](Def const& a, X const& self, GenericValue const& index) {
      auto const key = genericKey<K>(a, index);
      if constexpr (reads == MemberReads::listed) {
        if (!std::invoke(Members, self).contains(key)) throwNoMember(a.name, keyText<KeyText>(key));
      }
      return GenericValue::of(M(std::invoke(Get, self, key)));
    };
    d.del = [](Def const& a, X& self, GenericValue const& index) {
      std::invoke(Del, self, genericKey<K>(a, index));
    };
    d.keys = [](X const& self) {
      auto const& members = std::invoke(Members, self);
      std::vector<K> keys;
      keys.reserve(members.size());
      for (auto const& member : members) keys.push_back(member.first);
      if constexpr (!requires { typename std::remove_cvref_t<decltype(members)>::key_compare; }) {
        std::sort(keys.begin(), keys.end());
      }
      GenericIf::List_ list;
      for (auto const& key : keys) list.push_back(GenericValue::of(key));
      return list;
    };
    return d;
  }
};

// What one type declares, as the catalogue needs it, independently of the C++ class.
class TypeTableBase {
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
Ptr<GenericIf> genericIfOf(GenericValue const& value, bool isConst = false);

}  // namespace Zel
