/*
 * Gives generic values their type names and string forms, and converts object references to text
 * and back. The text carries only names, so parsing yields an ObjectRef and not the object itself.
 */
#include "runtime/GenericValue.h"

#include "runtime/Notifier.h"

namespace Zel {

Type const* builtinType(char const* fullName) {
  Type* const type = Type::TypeIs(fullName);
  type->kindIs(TypeKind::builtin);
  return type;
}

String8 objectRefStrep(Type const* type, PtrInterface const* object) {
  // A null reference drops its type name here, so reading the text back sets only the null flag.
  if (object == nullptr) return "Ptr(None)";
  auto const* entity = dynamic_cast<Entity const*>(object);
  std::string_view const typeName =
      type == nullptr ? std::string_view() : std::string_view(type->name());
  std::string_view const objectName =
      entity == nullptr ? std::string_view() : std::string_view(entity->name());
  return "Ptr(" + valueToStrep(typeName) + ", " + valueToStrep(objectName) + ")";
}

ObjectRef::ObjectRef(StrIt& begin, StrIt const& end) {
  needString(begin, end, " Ptr(");
  if (tryString(begin, end, " None")) {
    null = true;
  } else {
    typeName = readString(begin, end);
    needString(begin, end, " , ");
    objectName = readString(begin, end);
  }
  needString(begin, end, " )");
}

ObjectRef strepToObjectRef(std::string_view text) {
  return parseWhole(text, [](StrIt& b, StrIt const& e) { return ObjectRef(b, e); });
}

Name GenericValue::typeName() const {
  if (empty()) return "none";
  // A value can be present without a descriptor, hence a third answer besides "none" and the
  // type's own name.
  return type_ == nullptr ? Name("unknown") : type_->name();
}

PtrInterface* GenericValue::object() const {
  if (!reference_) return nullptr;
  // any_cast needs the exact stored type; of() stores every reference as Ptr<PtrInterface>,
  // whatever its class, so this matches.
  return std::any_cast<Ptr<PtrInterface>>(&value_)->ptr();
}

String8 GenericValue::strRep() const {
  if (empty() || strep_ == nullptr) return "none";
  return strep_(*this);
}

}  // namespace Zel
