// The machinery of one catalogue source (Zel::CatalogueSource), on a fake source of two value
// types in a nested namespace: its type-name section bytes, its load time with the
// introspection reactor inactive, and its registration, once, inside the types' namespaces.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/CatalogueSource.h"

namespace Crate::Deep {

// Full names of 31 and 32 characters: one takes a single 32-byte entry with its NUL, the other
// two entries.
class OneEntryWithItsNul {
 public:
  OneEntryWithItsNul() = default;
  explicit OneEntryWithItsNul(Zel::U32 v) : value_(v) {}
  Zel::U32 value() const { return value_; }
  bool operator==(OneEntryWithItsNul const&) const = default;
  static Zel::Type const* _fwkType();
  class GenericIf_;

 private:
  Zel::U32 value_ = 0;
};
// The qualified call formats the stored number with Zel's overload, so 7 reads the same here as it
// does for a plain U32.
Zel::String8 valueToStrep(OneEntryWithItsNul const& v) {
  return Zel::valueToStrep(v.value());
}

class TwoEntriesForItsNul {
 public:
  // With no data members the defaulted comparison is true for any two objects.
  bool operator==(TwoEntriesForItsNul const&) const = default;
  static Zel::Type const* _fwkType();
  class GenericIf_;
};
Zel::String8 valueToStrep(TwoEntriesForItsNul const&) {
  return "two";
}

}  // namespace Crate::Deep

// These stand at global scope with full names, ahead of the GenericIf_ classes, because the tables
// there read GenericType<...>::fullName.
ZEL_GENERIC_TYPE_OF(Crate::Deep::OneEntryWithItsNul);
ZEL_GENERIC_TYPE_OF(Crate::Deep::TwoEntriesForItsNul);

namespace Crate::Deep {

class OneEntryWithItsNul::GenericIf_ : public Zel::ValueGenericIf<OneEntryWithItsNul> {
 public:
  using BaseType = void;
  using ValueGenericIf::ValueGenericIf;
  // The table is a function-local static, built on the first call; later calls return the same
  // object, so references to it stay valid.
  static Zel::TypeTable<OneEntryWithItsNul> const& table() {
    using A = Zel::Attr<OneEntryWithItsNul>;
    static Zel::TypeTable<OneEntryWithItsNul> const t(
        {Zel::GenericType<OneEntryWithItsNul>::fullName, Zel::TypeKind::value, 0},
        {A::stored<&OneEntryWithItsNul::value>("value")});
    return t;
  }
};

class TwoEntriesForItsNul::GenericIf_ : public Zel::ValueGenericIf<TwoEntriesForItsNul> {
 public:
  using BaseType = void;
  using ValueGenericIf::ValueGenericIf;
  // The attribute list is empty because the class has no value to expose, so the source covers a
  // type with one attribute and a type with none.
  static Zel::TypeTable<TwoEntriesForItsNul> const& table() {
    static Zel::TypeTable<TwoEntriesForItsNul> const t(
        {Zel::GenericType<TwoEntriesForItsNul>::fullName, Zel::TypeKind::value, 0}, {});
    return t;
  }
};

// Declared ahead of its body because the two refer to each other: Source takes this function's
// address as a template argument, and the body calls Source.
void zelInitCrate();
using Source = Zel::CatalogueSource<&zelInitCrate, OneEntryWithItsNul, TwoEntriesForItsNul>;
void zelInitCrate() {
  Source::registration("Crate");
}
ZEL_CATALOGUE_FWK_TYPE(OneEntryWithItsNul)
ZEL_CATALOGUE_FWK_TYPE(TwoEntriesForItsNul)

}  // namespace Crate::Deep

namespace {

using Crate::Deep::OneEntryWithItsNul;
using Crate::Deep::TwoEntriesForItsNul;

TEST(CatalogueSource, TypeNameSectionHoldsTheNamesInReverseOnTheirBoundaries) {
  static_assert(sizeof(Zel::GenericType<OneEntryWithItsNul>::fullName) == 32);
  static_assert(sizeof(Zel::GenericType<TwoEntriesForItsNul>::fullName) == 33);
  constexpr auto section = Crate::Deep::Source::typeNameSection();
  // Each name is padded to a multiple of 32 bytes: 33 rounds up to 64, and 64 + 32 gives 96.
  static_assert(sizeof(section) == 96 && alignof(decltype(section)) == 32);
  std::string expected = "Crate::Deep::TwoEntriesForItsNul";
  // The 32-character name fills the first entry exactly, so its NUL falls in the second and the
  // next name starts at offset 64.
  expected.resize(64, '\0');
  expected += "Crate::Deep::OneEntryWithItsNul";
  expected.resize(96, '\0');
  // The explicit length keeps the padding in the comparison; building from a plain C string would
  // stop at the first NUL, at offset 32.
  EXPECT_EQ(std::string(section.bytes, sizeof(section.bytes)), expected);
}

TEST(CatalogueSource, LoadWithTheReactorInactiveDefersTheRegistrationToActivation) {
  auto& reactor = Zel::globalIntrospectionReactor();
  // This must come before Load is constructed, since the checks below need the type to be findable
  // by name while still unregistered.
  reactor.activeIs(false);
  Crate::Deep::Source::Load const load;
  Zel::Type const* const one = Zel::Type::typeNamed("Crate::Deep::OneEntryWithItsNul");
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(OneEntryWithItsNul::_fwkType(), one);
  EXPECT_FALSE(one->registered());
  // One deferral stands for the whole source, not one for each of its two types.
  EXPECT_EQ(reactor.deferredRegistrations(), 1u);

  reactor.activeIs(true);
  EXPECT_TRUE(one->registered());
  EXPECT_EQ(reactor.deferredRegistrations(), 0u);
  EXPECT_EQ(std::count(reactor.sources().begin(), reactor.sources().end(), "Crate"), 1);
  std::vector<std::string> registered;
  for (Zel::Type const* t : reactor.types()) {
    if (t->namespaceName() == "Crate::Deep") registered.push_back(t->name());
  }
  // Comparing vectors also fixes the order: types register in the order of Source's arguments, the
  // reverse of their order in the name section.
  EXPECT_EQ(registered, (std::vector<std::string>{"Crate::Deep::OneEntryWithItsNul",
                                                  "Crate::Deep::TwoEntriesForItsNul"}));
  // The enclosing namespace counts too, although neither type sits directly in Crate, and two
  // types sharing Crate::Deep must not list it twice.
  for (char const* ns : {"Crate", "Crate::Deep"}) {
    EXPECT_EQ(std::count(reactor.namespaces().begin(), reactor.namespaces().end(), ns), 1) << ns;
  }
  ASSERT_EQ(one->attributes().size(), 1u);
  EXPECT_EQ(one->attributes()[0].id, 0x2u);

  // Once done, a registration does nothing (a second one would stop the process: a source and
  // a type are registered once).
  Crate::Deep::zelInitCrate();
  EXPECT_EQ(std::count(reactor.sources().begin(), reactor.sources().end(), "Crate"), 1);
  EXPECT_EQ(TwoEntriesForItsNul::_fwkType(),
            Zel::Type::typeNamed("Crate::Deep::TwoEntriesForItsNul"));
}

}  // namespace
