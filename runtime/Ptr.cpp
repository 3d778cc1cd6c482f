/*
 * Supplies the default fwkType: a null Ptr unless a class overrides it.
 */
#include "runtime/Ptr.h"

#include "runtime/Type.h"

namespace Zel {

Ptr<Type const> PtrInterface::fwkType() const {
  return nullptr;
}

}  // namespace Zel
