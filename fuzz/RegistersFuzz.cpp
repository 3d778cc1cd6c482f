// The parsers of the chip HAMs' register value types. The first byte picks the type, the rest
// is the text: it either parses or raises Zel::RangeException, and what parses prints a string
// form (the same through operator<<) that parses back to the same value.
#include <cstdint>
#include <sstream>
#include <string_view>
#include <type_traits>

#include "FuzzCheck.h"
#include "introspection/CatalogueTypes.h"
#include "introspection/GenericTypes.h"
#include "platform/CmicDmaRequest.h"
#include "runtime/Exception.h"

using namespace Hardware::Sand;

namespace {

template <class X>
void roundTrip(std::string_view text) {
  X value;
  try {
    value = strepToValue<X>(text);
  } catch (Zel::RangeException const&) {
    return;
  }
  Zel::String8 const strep = valueToStrep(value);
  X const back = strepToValue<X>(strep);
  FUZZ_CHECK(back == value);
  FUZZ_CHECK(back.value() == value.value());
  std::ostringstream os;
  os << value;
  FUZZ_CHECK(os.str() == strep);
}

template <class T>
constexpr bool isRegister = std::is_base_of_v<RegisterValue, T>;

// The register value types among X, in their order.
template <class... X>
struct Types {
  static constexpr std::size_t count = (std::size_t{isRegister<X>} + ... + 0);
  // Runs roundTrip for the register type at `index`.
  static void pick(std::size_t index, std::string_view text) {
    std::size_t i = 0;
    (
        [&] {
          if constexpr (isRegister<X>) {
            if (i++ == index) roundTrip<X>(text);
          }
        }(),
        ...);
  }
};

// The catalogue's types, of which the register value types are picked.
using RegisterTypes = Types<void CMICDMA_CATALOGUE_TYPES(CMICDMA_CATALOGUE_TYPE_ARGUMENT)>;
static_assert(RegisterTypes::count == 15);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view const text(reinterpret_cast<char const*>(data) + 1, size - 1);
  RegisterTypes::pick(data[0] % RegisterTypes::count, text);
  return 0;
}
