// AttributeBuilders: the entries of a type's attribute table and the builders that make them.
// An entry (AttributeDef<X>) is everything the catalogue and the generic view know of one
// attribute: its name, kind, type, identifier rule, writability, notification and parameters
// (AttributeMeta), and the accessors through which the view reaches it on an object or value of
// type X. Attr<X> makes each kind of entry from X's own getters, setters, functions and maps, so
// that an attribute is declared once, by naming them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "cmicdma/ZelExport.h"
#include "runtime/Assert.h"
#include "runtime/GenericArguments.h"
#include "runtime/GenericIf.h"
#include "runtime/GenericValue.h"
#include "runtime/Type.h"
#include "runtime/TypeLookup.h"

namespace Zel {

// How the type table gives an entry its identifier (runtime/TypeTable.h): by its position, none
// (a runtime hook), that of its base's entry of the same name (an override), or a position that
// stays free (declared, not registered).
enum class IdRule : U8 { positional, none, ofBase, reserved };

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

// The key of a collection member: the index as a K, or the bad-index error when there is none.
template <class K>
K genericKey(AttributeMeta const& a, GenericValue const& index) {
  if (index.empty()) GenericIf::throwBadIndexAttrException(a.name);
  return genericArg<K>(index, a.name);
}

// Raises Zel::RangeException "<attribute> has no member <key>".
[[noreturn]] ZEL_EXPORT void throwNoMember(std::string_view attribute, String8 const& key);

// How a collection answers a read of a key that it does not hold: "has no member" (listed), or
// with whatever its getter gives for that key (anyKey).
enum class MemberReads : U8 { listed, anyKey };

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

}  // namespace Zel
