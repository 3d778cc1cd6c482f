// TypeLookup: the descriptor of a C++ type, as the attribute tables name their types. typeOf<T>()
// is the descriptor that GenericType<T> declares; namedType<"Zel::ActivityConfig">() finds one
// by its full name alone, for a type whose C++ class the table does not see. Neither runs a
// registration: a descriptor is found or made by name (Type::TypeIs).
#pragma once

#include <cstddef>

#include "runtime/GenericValue.h"
#include "runtime/Type.h"

namespace Zel {

using TypeFn = Type const* (*)();

template <class T>
Type const* typeOf() {
  return GenericType<T>::type();
}

// The descriptor of a type known only by its name.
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

}  // namespace Zel
