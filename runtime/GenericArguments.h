// GenericArguments: how a generic value becomes the argument a C++ function takes. genericArg<T>
// converts one value (or raises the runtime's type error naming the argument); FnTraits gives a
// function's result and parameter types; genericApply converts a whole argument list to a
// function's parameters, checking their number first, and calls it.
#pragma once

#include <cstddef>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "runtime/GenericIf.h"
#include "runtime/GenericValue.h"
#include "runtime/Ptr.h"
#include "runtime/TypeLookup.h"

namespace Zel {

// A parameter of a registered function or constructor: its name and its type.
struct ParameterDef {
  char const* name;
  TypeFn type;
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

}  // namespace Zel
