// CatalogueSource: what every source file of a library's type catalogue does, written once. A
// source has one registration function and its types X..., in registration order; each type
// gives its table (X::GenericIf_::table(), runtime/AttributeTable.h) and its full name
// (GenericType<X>::fullName). The source gets from it:
//   - each type's descriptor, created on first use and never destroyed (descriptorOf<X>());
//   - the body of its registration function: once per process, deferred without a message while
//     the introspection reactor is inactive, the types registered in order inside their
//     namespaces (registration());
//   - its load-time steps: for each type its descriptor, its full name and a look-up by name of
//     each attribute it declares, then the registration function (Load);
//   - its part of the .zel.type section: each type's full name NUL-terminated on a 32-byte
//     boundary and zero-padded, in the reverse of the registration order (typeNameSection()).
//
//   void zelInitWidgets();
//   using Source = Zel::CatalogueSource<&zelInitWidgets, Widget, Gadget>;
//   void zelInitWidgets() { Source::registration("Widgets"); }
//   ZEL_CATALOGUE_FWK_TYPE(Widget) ZEL_CATALOGUE_FWK_TYPE(Gadget)
//   namespace { ZEL_CATALOGUE_SOURCE_LOAD(Source); }
#pragma once

#include <cstddef>
#include <string_view>
#include <tuple>

#include "cmicdma/ZelExport.h"
#include "runtime/Assert.h"
#include "runtime/AttributeTable.h"
#include "runtime/Catalogue.h"
#include "runtime/GenericValue.h"
#include "runtime/Type.h"

namespace Zel {

// One entry of the .zel.type section: the space that a full name of `length` characters (its
// NUL included) takes, up to the next 32-byte boundary.
constexpr std::size_t typeNameSlot(std::size_t length) {
  return (length + 31) / 32 * 32;
}

template <std::size_t N>
struct alignas(32) TypeNameSection {
  char bytes[N];
};

// The namespace part of a full name: "Hardware::Sand" of "Hardware::Sand::CmicDmaSm".
constexpr std::string_view namespaceOf(std::string_view fullName) {
  std::size_t const last = fullName.rfind("::");
  return last == std::string_view::npos ? std::string_view() : fullName.substr(0, last);
}

// Opens each namespace of `ns` ("Hardware", then "Sand") and returns how many it opened.
ZEL_EXPORT std::size_t namespacesOpen(IntrospectionReactor& reactor, std::string_view ns);

template <void (*Registration)(), class... X>
class CatalogueSource {
  static_assert(sizeof...(X) > 0, "a source registers at least one type");

 public:
  template <class Y>
  static Type const* descriptorOf() {
    Type*& d = descriptor<Y>;
    if (d != nullptr) return d;
    Registration();
    if (d == nullptr) d = Type::TypeIs(Y::GenericIf_::table().fullName());
    return d;
  }

  static void registration(char const* sourceName) {
    if (registered) return;
    IntrospectionReactor& reactor = globalIntrospectionReactor();
    if (!reactor.active()) {
      reactor.deferredRegistrationIs(Registration);
      return;
    }
    registered = true;
    reactor.sourceNew(sourceName);
    (X::_fwkType(), ...);
    std::size_t const opened = namespacesOpen(reactor, ns);
    (X::GenericIf_::table().registerWith(reactor, descriptor<X>, &X::GenericIf_::genericIfNew),
     ...);
    for (std::size_t i = 0; i < opened; ++i) reactor.namespaceClose();
  }

  struct Load {
    Load() {
      (loadType<X>(), ...);
      Registration();
    }
  };

  static constexpr auto typeNameSection() {
    constexpr std::size_t size = (typeNameSlot(sizeof(GenericType<X>::fullName)) + ...);
    TypeNameSection<size> section{};
    std::size_t end = size;
    // The first type registered takes the last entry.
    auto const place = [&](char const* name, std::size_t length) {
      end -= typeNameSlot(length);
      for (std::size_t i = 0; i < length; ++i) section.bytes[end + i] = name[i];
    };
    (place(GenericType<X>::fullName, sizeof(GenericType<X>::fullName)), ...);
    return section;
  }

 private:
  // The namespace of the source's types, which they all share.
  static constexpr std::string_view ns =
      namespaceOf(GenericType<std::tuple_element_t<0, std::tuple<X...>>>::fullName);
  static_assert(((namespaceOf(GenericType<X>::fullName) == ns) && ...),
                "the types of a source share one namespace");

  template <class Y>
  static void loadType() {
    Y::_fwkType();
    auto const& table = Y::GenericIf_::table();
    descriptor<Y>->nameIs(table.fullName());
    for (std::size_t i = 0; i < table.size(); ++i) {
      if (table.meta(i).idRule == IdRule::reserved) continue;
      ZEL_ASSERT_MSG(table.idOf(table.meta(i).name) == table.id(i),
                     "each attribute name of a type leads to its own identifier");
    }
  }

  template <class Y>
  static inline Type* descriptor = nullptr;
  static inline bool registered = false;
};

}  // namespace Zel

// In a source whose CatalogueSource is called Source: T::_fwkType(), T's descriptor.
#define ZEL_CATALOGUE_FWK_TYPE(T)     \
  ::Zel::Type const* T::_fwkType() {  \
    return Source::descriptorOf<T>(); \
  }

// In a source's anonymous namespace: its load-time object, and its part of the .zel.type
// section. The linker keeps the sources' parts in link order.
#define ZEL_CATALOGUE_SOURCE_LOAD(Source)                                      \
  Source::Load const catalogueSourceLoad;                                      \
  [[gnu::section(".zel.type"), gnu::used]] constexpr auto catalogueTypeNames = \
      Source::typeNameSection()
