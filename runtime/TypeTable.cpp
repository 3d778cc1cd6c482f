/*
 * Gives a type's attributes their identifiers and passes the type's description to the
 * introspection reactor. resolve() fills a list of identifiers parallel to the attribute list, and
 * the lookups and the registration rely on that pairing, so it must run first. Lookups try the
 * type's own attributes, then go up through the base tables.
 */
#include "runtime/TypeTable.h"

namespace Zel {

std::optional<U32> TypeTableBase::idOf(std::string_view name) const {
  for (std::size_t i = 0; i < metas_.size(); ++i) {
    if (metas_[i]->name == name && metas_[i]->idRule != IdRule::reserved && ids_[i]) {
      return ids_[i];
    }
  }
  return shape_.base == nullptr ? std::nullopt : shape_.base->idOf(name);
}

char const* TypeTableBase::nameOf(U32 id) const {
  for (std::size_t i = 0; i < metas_.size(); ++i) {
    // An attribute without an identifier compares unequal to any number, so it is never found
    // here.
    if (ids_[i] == id && metas_[i]->idRule != IdRule::reserved) return metas_[i]->name;
  }
  return shape_.base == nullptr ? nullptr : shape_.base->nameOf(id);
}

void TypeTableBase::resolve(std::vector<AttributeMeta const*> metas) {
  metas_ = std::move(metas);
  ids_.clear();
  U32 position = 0;
  for (AttributeMeta const* m : metas_) {
    switch (m->idRule) {
      case IdRule::positional:
      case IdRule::reserved:
        // At depth 1 the first two attributes get 130 and 131. Reserved ones use up a position
        // though lookups and registration skip them, which keeps later numbers in place. A depth
        // has room for 128 positions before the next one's range begins.
        ids_.push_back(128 * shape_.depth + 2 + position++);
        break;
      case IdRule::none:
        ids_.push_back(std::nullopt);
        break;
      case IdRule::ofBase: {
        // Asks the base table, which must therefore be resolved before this one.
        std::optional<U32> const id =
            shape_.base == nullptr ? std::nullopt : shape_.base->idOf(m->name);
        ZEL_ASSERT_MSG(id.has_value(), "an override names an attribute of its base");
        ids_.push_back(id);
        break;
      }
    }
  }
}

GenericValue TypeTableBase::construct(GenericIf::List_ const& args) const {
  if (shape_.construct == nullptr) {
    throw GenericIf::OpNotSupportedException("type " + std::string(shape_.fullName) +
                                             " has no constructor");
  }
  return shape_.construct(*this, args);
}

AttributeInfo TypeTableBase::info(std::size_t i) const {
  AttributeMeta const& m = *metas_[i];
  AttributeInfo out;
  out.name = m.name;
  out.type = m.type == nullptr ? nullptr : m.type();
  out.keyType = m.keyType == nullptr ? nullptr : m.keyType();
  out.kind = m.kind;
  out.id = ids_[i];
  out.writable = m.writable;
  out.notifies = m.notifies;
  out.reference = m.reference;
  for (auto const& p : m.parameters) out.parameters.push_back({p.name, p.type()});
  return out;
}

void TypeTableBase::registerWith(IntrospectionReactor& reactor, Type* type,
                                 GenericIfFactory factory) const {
  Type const* base = nullptr;
  if (shape_.base != nullptr) {
    base = Type::TypeIs(shape_.base->fullName());
  } else if (shape_.baseName != nullptr) {
    // A base without a table here is known by name alone; TypeIs makes its descriptor if there is
    // none, so the base need not be registered first.
    base = Type::TypeIs(shape_.baseName);
  }
  reactor.typeOpen(type, base);
  reactor.typeKindIs(shape_.kind);
  reactor.genericIfIs(factory);
  for (auto const& a : shape_.constructorArgs) reactor.constructorArgNew(a.name, a.type());
  for (std::size_t i = 0; i < metas_.size(); ++i) {
    if (metas_[i]->idRule != IdRule::reserved) reactor.attributeNew(info(i));
  }
  reactor.typeClose();
}

}  // namespace Zel
