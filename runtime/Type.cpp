/*
 * Keeps the process-wide map from full name to type descriptor and answers lookups on a
 * descriptor's catalogue entry. TypeIs() creates a missing descriptor, while typeNamed() only
 * looks. The map's key and the descriptor's own name must agree, so nameIs() changes both.
 * Attribute lookups walk from the type through its bases.
 */
#include "runtime/Type.h"

#include <map>

#include "runtime/Exception.h"
#include "runtime/GenericIf.h"

namespace Zel {

namespace {

// Descriptors by full name. Never destroyed: descriptors outlive every static object that
// might still hold one at exit.
std::map<Name, Type*, std::less<>>& registry() {
  // The transparent comparison lets typeNamed() search with a string_view without building a Name.
  static auto* const map = new std::map<Name, Type*, std::less<>>();
  return *map;
}

}  // namespace

char const* typeKindName(TypeKind kind) {
  switch (kind) {
    case TypeKind::unknown:
      return "unknown";
    case TypeKind::builtin:
      return "builtin";
    case TypeKind::counted:
      return "counted object";
    case TypeKind::entity:
      return "entity";
    case TypeKind::value:
      return "value type";
  }
  return "unknown";
}

char const* attributeKindName(AttributeKind kind) {
  switch (kind) {
    case AttributeKind::stored:
      return "stored";
    case AttributeKind::constructorArg:
      return "constructor argument";
    case AttributeKind::fixedConstructorArg:
      return "constructor argument, fixed";
    case AttributeKind::constant:
      return "constant";
    case AttributeKind::computed:
      return "computed";
    case AttributeKind::bitField:
      return "bit field";
    case AttributeKind::function:
      return "function";
    case AttributeKind::collection:
      return "collection";
    case AttributeKind::instantiatingCollection:
      return "instantiating collection";
    case AttributeKind::queue:
      return "queue";
    case AttributeKind::hook:
      return "runtime hook";
  }
  return "unknown";
}

Type* Type::TypeIs(Name const& fullName) {
  auto& map = registry();
  auto const it = map.find(fullName);
  if (it != map.end()) return it->second;
  auto* const type = new Type(fullName);
  type->newRef();  // the registry's reference, never released
  map.emplace(fullName, type);
  return type;
}

Type* Type::typeNamed(std::string_view fullName) {
  auto& map = registry();
  auto const it = map.find(fullName);
  return it == map.end() ? nullptr : it->second;
}

void Type::nameIs(Name const& name) {
  if (name == name_) return;
  auto& map = registry();
  auto const taken = map.find(name);
  if (taken != map.end() && taken->second != this) {
    throwNameInUseException("a type descriptor named " + name + " exists already");
  }
  // The old entry is found through name_, so this must come before name_ changes. A descriptor
  // constructed directly may not be in the map; comparing the pointer keeps it from moving another
  // descriptor's entry, and it then changes only its own name.
  auto const mine = map.find(name_);
  if (mine != map.end() && mine->second == this) {
    map.erase(mine);
    map.emplace(name, this);
  }
  name_ = name;
}

AttributeInfo const* Type::attribute(std::string_view name) const {
  // The nearest declaration wins, so an attribute of the type hides a base's attribute of the same
  // name.
  for (Type const* t = this; t != nullptr; t = t->base_) {
    for (auto const& a : t->attributes_) {
      if (a.name == name) return &a;
    }
  }
  return nullptr;
}

AttributeInfo const* Type::attribute(U32 id) const {
  for (Type const* t = this; t != nullptr; t = t->base_) {
    for (auto const& a : t->attributes_) {
      // An attribute without an identifier holds an empty optional, which equals no number, so a
      // runtime hook is not found even for id 0.
      if (a.id == id) return &a;
    }
  }
  return nullptr;
}

Ptr<GenericIf> Type::genericIf(GenericValue const& value, bool isConst) const {
  // The factory stays null until one is registered, so a type that is only named ends here.
  if (genericIf_ == nullptr) throw RangeException("type " + name_ + " has no generic view");
  return genericIf_(value, isConst);
}

}  // namespace Zel
