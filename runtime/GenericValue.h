// GenericValue: one value of any type the runtime can describe, as the generic interface
// passes values around: attribute reads, written values, collection keys, call arguments and
// results. It holds a copy of a value, or a counted reference to an object, together with the
// type's descriptor; an empty GenericValue stands for "no value" (no index, no result).
//
// GenericType<T>::type() is the descriptor of the C++ type T and GenericType<T>::fullName its
// full name. The runtime gives both for its own value types; a type of the library gets them
// from ZEL_GENERIC_TYPE (a descriptor found by its full name, so that naming a type never runs a
// registration). Values come out only as the
// type they went in as (to() fails otherwise); a reference comes out as any class of the
// object that it points to.
#pragma once

#include <any>
#include <sstream>
#include <string_view>
#include <type_traits>

#include "cmicdma/ZelExport.h"
#include "runtime/Ptr.h"
#include "runtime/StrRep.h"
#include "runtime/Type.h"
#include "runtime/Types.h"

namespace Zel {

// A descriptor of one of the runtime's own value types, marked as such.
ZEL_EXPORT Type const* builtinType(char const* fullName);

template <class T>
struct GenericType;

#define ZEL_GENERIC_BUILTIN(T, name)                               \
  template <>                                                      \
  struct GenericType<T> {                                          \
    static constexpr char fullName[] = name;                       \
    static Type const* type() {                                    \
      static Type const* const descriptor = builtinType(fullName); \
      return descriptor;                                           \
    }                                                              \
  }

ZEL_GENERIC_BUILTIN(bool, "bool");
ZEL_GENERIC_BUILTIN(U8, "Zel::U8");
ZEL_GENERIC_BUILTIN(U32, "Zel::U32");
ZEL_GENERIC_BUILTIN(U64, "Zel::U64");
ZEL_GENERIC_BUILTIN(Seconds, "Zel::Seconds");
ZEL_GENERIC_BUILTIN(String8, "Zel::String8");
ZEL_GENERIC_BUILTIN(Name, "Zel::Name");
ZEL_GENERIC_BUILTIN(U8*, "Zel::U8*");
// The runtime's untyped pointer type: the result type of an operation without a result.
ZEL_GENERIC_BUILTIN(void, "Zel::VoidPtr");

// A type outside the runtime, known by its full name, which GenericType<T>::fullName holds at
// compile time (a character array: sizeof counts its NUL).
#define ZEL_GENERIC_TYPE(T, name)                                                 \
  template <>                                                                     \
  struct Zel::GenericType<T> {                                                    \
    static constexpr char fullName[] = name;                                      \
    static ::Zel::Type const* type() {                                            \
      static ::Zel::Type const* const descriptor = ::Zel::Type::TypeIs(fullName); \
      return descriptor;                                                          \
    }                                                                             \
  }

// A type whose full name is its qualified name as written: ZEL_GENERIC_TYPE_OF(Zel::Clock).
#define ZEL_GENERIC_TYPE_OF(T) ZEL_GENERIC_TYPE(T, #T)

// A reference to an object is described by the object's type.
template <class T>
struct GenericType<Ptr<T>> {
  static Type const* type() { return GenericType<std::remove_const_t<T>>::type(); }
};

// So is a plain pointer to a counted object, as some operations take one.
template <class T>
requires std::is_base_of_v<PtrInterface, T>
struct GenericType<T*> {
  static Type const* type() { return GenericType<std::remove_const_t<T>>::type(); }
};

template <class T>
struct IsPtr : std::false_type {};
template <class T>
struct IsPtr<Ptr<T>> : std::true_type {};

// The runtime's string form of an object reference: Ptr('Full::TypeName', 'objectName'),
// the object's name being that of its entity (empty for other counted objects), or
// Ptr(None) for a null reference.
ZEL_EXPORT String8 objectRefStrep(Type const* type, PtrInterface const* object);

// An object reference read back from its string form: the type's and the object's names.
struct ZEL_EXPORT ObjectRef {
  Name typeName;
  Name objectName;
  bool null = false;
  bool operator==(ObjectRef const&) const = default;
  ObjectRef() = default;
  ObjectRef(StrIt& begin, StrIt const& end);  // parsing constructor
};
// Whole-text parser ("junk at column %lld deserializing %s" on left-over text).
ZEL_EXPORT ObjectRef strepToObjectRef(std::string_view text);

class ZEL_EXPORT GenericValue {
 public:
  GenericValue() = default;

  template <class T>
  static GenericValue of(T const& v) {
    static_assert(!std::is_pointer_v<T> || std::is_same_v<T, U8*>, "no raw pointers");
    GenericValue g;
    g.type_ = GenericType<T>::type();
    g.value_ = v;
    g.strep_ = [](GenericValue const& self) { return strepOf(*std::any_cast<T>(&self.value_)); };
    return g;
  }

  template <class T>
  static GenericValue of(Ptr<T> const& p) {
    using U = std::remove_const_t<T>;
    GenericValue g;
    g.type_ = GenericType<U>::type();
    if (p) {
      Ptr<Type const> const dynamicType = p->fwkType();
      if (dynamicType) g.type_ = dynamicType.ptr();
    }
    g.value_ = Ptr<PtrInterface>(const_cast<U*>(p.ptr()));
    g.reference_ = true;
    g.strep_ = [](GenericValue const& self) {
      return objectRefStrep(self.type_, std::any_cast<Ptr<PtrInterface>>(&self.value_)->ptr());
    };
    return g;
  }

  bool empty() const { return !value_.has_value(); }
  // The descriptor of the value's type (of the object's own class for a reference), or
  // nullptr when empty.
  Type const* type() const { return type_; }
  // "none" when empty.
  Name typeName() const;
  bool reference() const { return reference_; }

  // Stores the value in `out` when it is a T (for a reference, an object of class T, or a
  // null reference); false and nothing stored otherwise.
  template <class T>
  bool to(T& out) const {
    if (T const* v = std::any_cast<T>(&value_)) {
      out = *v;
      return true;
    }
    return false;
  }
  template <class T>
  bool to(Ptr<T>& out) const {
    if (!reference_) return false;
    PtrInterface* const object = std::any_cast<Ptr<PtrInterface>>(&value_)->ptr();
    if (object == nullptr) {
      out = nullptr;
      return true;
    }
    auto* typed = dynamic_cast<std::remove_const_t<T>*>(object);
    if (typed == nullptr) return false;
    out = Ptr<T>(typed);
    return true;
  }
  // The object of a reference (nullptr for a null reference or a value).
  PtrInterface* object() const;

  // The value's string form ("none" when empty).
  String8 strRep() const;

 private:
  template <class T>
  static String8 strepOf(T const& v) {
    if constexpr (std::is_same_v<T, U8>) {
      return valueToStrep(U32{v});
    } else if constexpr (std::is_same_v<T, U8*>) {
      std::ostringstream os;
      os << static_cast<void const*>(v);
      return os.str();
    } else if constexpr (requires { valueToStrep(v); }) {
      return valueToStrep(v);
    } else if constexpr (requires(std::ostream & os) { os << v; }) {
      std::ostringstream os;
      os << v;
      return os.str();
    } else {
      return "<" + GenericType<T>::type()->name() + ">";
    }
  }

  Type const* type_ = nullptr;
  std::any value_;
  bool reference_ = false;
  String8 (*strep_)(GenericValue const&) = nullptr;
};

}  // namespace Zel
