/*
 * Raises the error for reading a key the collection lacks.
 */
#include "runtime/AttributeBuilders.h"

#include <string>

namespace Zel {

void throwNoMember(std::string_view attribute, String8 const& key) {
  throw RangeException(std::string(attribute) + " has no member " + key);
}

}  // namespace Zel
