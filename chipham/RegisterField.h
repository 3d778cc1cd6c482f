// RegisterValue: the value type that every register type of the three chips (Arad, FE1600,
// FE3200) builds on, and the one list in which a register type declares its members.
//
// A register value holds one U32 `value` and nothing else; its string form is that of `value`,
// and its parser reads `value` back.
//
// A register type declares its members once, in a list CMICDMA_<TYPE>_MEMBERS(M) above its
// class, in the order of its catalogue rows: each entry M(form, ...) is one member. The class
// makes its members from the list with CMICDMA_REGISTER_MEMBERS(list), and the type's generic
// view (introspection/) takes one catalogue row per entry from the same list, through the
// visitMembers<Self>(visitor) that CMICDMA_REGISTER_MEMBERS adds. The forms, with what each
// makes and the row it gives:
//
//   M(field, name, T, layout)   a bit field of T (bool or U8) at `layout` (a RegisterField of
//                               the chip's layout, platform/<Chip>Constants.h): the alias
//                               nameField, the getter name() (the field shifted down to bit 0;
//                               a bool: whether any of its bits is set) and the setter nameIs(v),
//                               which replaces only the field's bits, v cut to the field's width.
//                               Row: the bit field `name`, visitor.field<&Self::name,
//                               &Self::nameIs>("name").
//   M(alias, name, layout)      the alias nameField alone, which the entries below read. No row.
//   M(mask, constant, field)    static constexpr U64 constant = field.mask.
//   M(shift, constant, field)   static constexpr U64 constant = field.shift.
//                               Row: the constant, visitor.constant<Self::constant>("constant").
//   M(adds, setter, parameter, T, field)
//                               setter(T parameter): ors parameter << field.shift into `value`
//                               (field.added): never clears a bit and does not apply the mask.
//   M(flags, setter, parameter, field)
//                               setter(bool parameter): sets or clears every bit of the field.
//                               Row: the function, visitor.function<&Self::setter>("setter",
//                               "parameter").
//   M(inPlace, getter, field)   U64 getter(): the field's bits where they stand (4 or 0 for
//                               bit 2). Row: the computed attribute,
//                               visitor.computed<&Self::getter>("getter").
#pragma once

#include <ostream>
#include <type_traits>

#include "cmicdma/Export.h"
#include "platform/RegisterField.h"
#include "runtime/StrRep.h"
#include "runtime/Types.h"

namespace Hardware::Sand {

using Zel::U32;
using Zel::U64;
using Zel::U8;

class CMICDMA_EXPORT RegisterValue {
 public:
  constexpr RegisterValue() = default;
  constexpr explicit RegisterValue(Zel::U32 value) : value_(value) {}
  // Reads `value` from the text at begin and leaves begin after it; an error names "value".
  RegisterValue(Zel::StrIt& begin, Zel::StrIt const& end) {
    try {
      value_ = Zel::readU32(begin, end);
    } catch (Zel::RangeException const& e) {
      Zel::rethrowFromDeserializeAttr(e, "value");
    }
  }

  constexpr Zel::U32 value() const { return value_; }
  constexpr void valueIs(Zel::U32 value) { value_ = value; }

  constexpr bool operator==(RegisterValue const&) const = default;

 protected:
  // The bit field f of `value` as a T: a bool is whether any of its bits is set, a number is
  // the field shifted down to bit 0.
  template <class T>
  constexpr T fieldValue(RegisterField f) const {
    if constexpr (std::is_same_v<T, bool>) {
      return f.isSet(value_);
    } else {
      return static_cast<T>(f.get(value_));
    }
  }
  // Replaces the bits of field f with v: a bool sets or clears them all, a number is cut to
  // the field's width.
  template <class T>
  constexpr void fieldIs(RegisterField f, T v) {
    if constexpr (std::is_same_v<T, bool>) {
      value_ = f.flagged(value_, v);
    } else {
      value_ = f.replaced(value_, v);
    }
  }

  Zel::U32 value_ = 0;
};

// The string form of a register value is the runtime's form of its `value`, widened to 64 bits.
inline Zel::String8 valueToStrep(RegisterValue const& r) {
  return Zel::valueToStrep(static_cast<Zel::U64>(r.value()));
}
inline std::ostream& operator<<(std::ostream& os, RegisterValue const& r) {
  return os << valueToStrep(r);
}

}  // namespace Hardware::Sand

// The members of a register type, from its member list (above), and their visitor.
#define CMICDMA_REGISTER_MEMBERS(LIST)         \
  LIST(CMICDMA_REGISTER_MEMBER)                \
  template <class Self, class Visitor>         \
  static void visitMembers(Visitor& visitor) { \
    LIST(CMICDMA_REGISTER_MEMBER_VISIT)        \
  }

#define CMICDMA_REGISTER_MEMBER(form, ...) CMICDMA_REGISTER_MEMBER_##form(__VA_ARGS__)
#define CMICDMA_REGISTER_MEMBER_VISIT(form, ...) CMICDMA_REGISTER_VISIT_##form(__VA_ARGS__)

#define CMICDMA_REGISTER_MEMBER_field(name, T, layout)                   \
  static constexpr ::Hardware::Sand::RegisterField name##Field = layout; \
  constexpr T name() const {                                             \
    return fieldValue<T>(name##Field);                                   \
  }                                                                      \
  constexpr void name##Is(T v) {                                         \
    fieldIs<T>(name##Field, v);                                          \
  }
#define CMICDMA_REGISTER_VISIT_field(name, T, layout) \
  visitor.template field<&Self::name, &Self::name##Is>(#name);

#define CMICDMA_REGISTER_MEMBER_alias(name, layout) \
  static constexpr ::Hardware::Sand::RegisterField name##Field = layout;
#define CMICDMA_REGISTER_VISIT_alias(name, layout)

#define CMICDMA_REGISTER_MEMBER_mask(name, f) static constexpr ::Zel::U64 name = (f).mask;
#define CMICDMA_REGISTER_VISIT_mask(name, f) visitor.template constant<Self::name>(#name);

#define CMICDMA_REGISTER_MEMBER_shift(name, f) static constexpr ::Zel::U64 name = (f).shift;
#define CMICDMA_REGISTER_VISIT_shift(name, f) visitor.template constant<Self::name>(#name);

#define CMICDMA_REGISTER_MEMBER_adds(name, parameter, T, f) \
  constexpr void name(T parameter) {                        \
    value_ = (f).added(value_, parameter);                  \
  }
#define CMICDMA_REGISTER_VISIT_adds(name, parameter, T, f) \
  visitor.template function<&Self::name>(#name, #parameter);

#define CMICDMA_REGISTER_MEMBER_flags(name, parameter, f) \
  constexpr void name(bool parameter) {                   \
    value_ = (f).flagged(value_, parameter);              \
  }
#define CMICDMA_REGISTER_VISIT_flags(name, parameter, f) \
  visitor.template function<&Self::name>(#name, #parameter);

#define CMICDMA_REGISTER_MEMBER_inPlace(name, f) \
  constexpr ::Zel::U64 name() const {            \
    return (f).inPlace(value_);                  \
  }
#define CMICDMA_REGISTER_VISIT_inPlace(name, f) visitor.template computed<&Self::name>(#name);
