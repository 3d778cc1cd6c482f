// Parsers of the request records: any text either parses or raises Zel::RangeException, and what
// parses prints a string form that parses back to the same value.
#include <cstdint>
#include <string_view>

#include "FuzzCheck.h"
#include "platform/CmicDmaRequest.h"
#include "runtime/Exception.h"

using namespace Hardware::Sand;

namespace {
template <class T>
void roundTrip(std::string_view text) {
  T value;
  try {
    value = strepToValue<T>(text);
  } catch (Zel::RangeException const&) {
    return;
  }
  FUZZ_CHECK(strepToValue<T>(valueToStrep(value)) == value);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  std::string_view const text(reinterpret_cast<char const*>(data), size);
  roundTrip<CmicDmaRequest>(text);
  roundTrip<CmicDmaOperResult>(text);
  roundTrip<CmicDmaOperation>(text);
  return 0;
}
