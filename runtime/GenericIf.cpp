/*
 * Holds the root behaviour of every generic view: the fallbacks reached when a derived view does
 * not handle a request, the helpers that word each refusal, and the relay of notifications to
 * observers. Fallbacks refuse by throwing, except the name lookup, which returns no identifier,
 * and the string form, which comes from the view's value.
 */
#include "runtime/GenericIf.h"

#include <algorithm>
#include <cstdio>

namespace Zel {

void GenericIf::throwConstException() {
  throw ConstException("attempting to modify a const instance");
}

void GenericIf::throwOpNotSupportedException(std::string_view attribute) {
  throw OpNotSupportedException("operation not supported on attribute " + std::string(attribute));
}

void GenericIf::throwBadIndexAttrException(std::string_view attribute) {
  throw BadIndexAttrException("bad index for attribute " + std::string(attribute) +
                              ": an index is given where there is no collection, or none is "
                              "given for a collection");
}

void GenericIf::throwTypeException(std::string_view what, std::string_view expected,
                                   std::string_view got) {
  throw TypeException(std::string(what) + ": expected a value of type " + std::string(expected) +
                      " but got " + std::string(got));
}

void GenericIf::throwUnknownArgException(std::string_view function, std::size_t given,
                                         std::size_t wanted) {
  // A string_view need not end in a null character, so its length is passed as the precision,
  // which printf requires to be an int.
  throw UnknownArgException(formatMessage("%.*s takes %zu arguments but was given %zu",
                                          static_cast<int>(function.size()), function.data(),
                                          wanted, given));
}

void GenericIf::throwUnknownAttrException(U32 attributeId, std::string_view type) {
  throw UnknownAttrException(formatMessage("%.*s has no attribute with identifier 0x%X",
                                           static_cast<int>(type.size()), type.data(),
                                           attributeId));
}

GenericIf::~GenericIf() = default;

GenericValue GenericIf::attributeOp(AttributeOp op, GenericValue const&, GenericValue const&) {
  // Tested before the identifier, so a set or del on a const view reports constness even when the
  // attribute is unknown. A call is not counted as modifying and passes this test.
  if (op.modifying() && isConst_) throwConstException();
  Type const* const t = type();
  throwUnknownAttrException(op.id, t == nullptr ? std::string_view() : std::string_view(t->name()));
}

std::optional<U32> GenericIf::attributeId(std::string_view) const {
  return std::nullopt;
}

GenericValue GenericIf::genericIfListConstructor(List_ const&) const {
  throw OpNotSupportedException("type " + (type() == nullptr ? Name() : type()->name()) +
                                " has no constructor");
}

String8 GenericIf::strRep() const {
  return value().strRep();
}

// Switching off only makes relay() return early. relayStarted_ stays set, so switching on again
// does not call doStartRelay() a second time.
void GenericIf::hasNotificationActiveIs(bool on) {
  notificationActive_ = on;
  if (on && !relayStarted_) {
    relayStarted_ = true;
    doStartRelay();
  }
}

// A null or already listed observer is ignored, so each is told once per notification. Only the
// plain pointer is kept: an observer must be removed before it is destroyed.
void GenericIf::observerIs(Observer* observer) {
  if (observer != nullptr &&
      std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) {
    observers_.push_back(observer);
  }
}

void GenericIf::observerDel(Observer* observer) {
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

void GenericIf::relay(U32 attributeId, GenericValue const& key) const {
  if (!notificationActive_) return;
  // A snapshot, so that an observer may leave (or add another) while being told.
  std::vector<Observer*> const observers = observers_;
  for (Observer* o : observers) {
    // If A and B are listed and A removes B while being told, B is still in the snapshot but is
    // skipped here, as it may be gone already. An observer added meanwhile waits for the next
    // notification.
    if (std::find(observers_.begin(), observers_.end(), o) != observers_.end()) {
      o->onAttribute(*this, attributeId, key);
    }
  }
}

}  // namespace Zel
