/*
 * Picks a view factory through the value's runtime type, refusing a typeless value.
 */
#include "runtime/GenericViews.h"

namespace Zel {

Ptr<GenericIf> genericIfOf(GenericValue const& value, bool isConst) {
  if (value.type() == nullptr) throw RangeException("no value to view");
  return value.type()->genericIf(value, isConst);
}

}  // namespace Zel
