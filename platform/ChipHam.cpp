/*
 * Answers every attribute id with an empty string, since the base has no attributes.
 */
#include "platform/ChipHam.h"

namespace Hardware {

Zel::String8 ChipHam::attributeString(Zel::U32) const {
  return Zel::String8();
}

}  // namespace Hardware
