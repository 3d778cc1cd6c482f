/*
 * Keeps a reactor's bound_ and its entity's list in step, whichever of the two dies first. Removal
 * during a walk leaves a null hole, erased once the last walk ends.
 */
#include "runtime/Notifier.h"

#include <algorithm>

namespace Zel {

NotifieeBase::~NotifieeBase() {
  bindTo(nullptr);
}

void NotifieeBase::bindTo(Entity const* entity) {
  if (bound_ == entity) return;
  castType_ = nullptr;
  castTypeCopy_ = nullptr;
  castTo_ = nullptr;
  if (bound_ != nullptr) bound_->reactorDel(this);
  bound_ = entity;
  if (bound_ != nullptr) bound_->reactorAdd(this);
}

Entity::~Entity() {
  for (NotifieeBase* r : reactors_)
    if (r != nullptr) r->bound_ = nullptr;
}

std::size_t Entity::notifiees() const {
  return static_cast<std::size_t>(
      std::count_if(reactors_.begin(), reactors_.end(), [](NotifieeBase* r) { return r; }));
}

void Entity::reactorAdd(NotifieeBase* r) const {
  reactors_.push_back(r);
}

void Entity::reactorDel(NotifieeBase* r) const {
  auto it = std::find(reactors_.begin(), reactors_.end(), r);
  if (it == reactors_.end()) return;
  // Walks index the list up to its starting size; erasing now would shift reactors and skip one.
  if (walking_ > 0) {
    *it = nullptr;
    holes_ = true;
  } else {
    reactors_.erase(it);
  }
}

// Moves elements, so it must wait until walking_ is 0.
void Entity::compact() const {
  std::erase(reactors_, nullptr);
  holes_ = false;
}

}  // namespace Zel
