// Helpers of the introspection tests: a GenericValue of anything, and the value that one holds
// (a test failure, and a default value, when it holds another type).
#pragma once

#include <gtest/gtest.h>

#include "runtime/GenericValue.h"

namespace generic_values {

template <class T>
Zel::GenericValue gv(T const& v) {
  return Zel::GenericValue::of(v);
}

template <class T>
T as(Zel::GenericValue const& v) {
  T out{};
  EXPECT_TRUE(v.to(out)) << "a " << v.typeName();
  return out;
}

}  // namespace generic_values
