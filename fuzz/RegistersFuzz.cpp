// The parsers of the chip HAMs' register value types. The first byte picks the type, the rest
// is the text: it either parses or raises Zel::RangeException, and what parses prints a string
// form (the same through operator<<) that parses back to the same value.
#include <cstdint>
#include <sstream>
#include <string_view>

#include "FuzzCheck.h"
#include "chipham/AradCmicDmaRegisters.h"
#include "chipham/Fe1600CmicDmaRegisters.h"
#include "chipham/Fe3200CmicDmaRegisters.h"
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

template <class... X>
struct Types {
  static constexpr std::size_t count = sizeof...(X);
  // Runs roundTrip for the type at `index`.
  static void pick(std::size_t index, std::string_view text) {
    std::size_t i = 0;
    ((i++ == index ? roundTrip<X>(text) : void()), ...);
  }
};

using RegisterTypes =
    Types<Fe1600CmicDmaCfgReg, Fe1600CmicSlamDmaCfgReg, Fe1600CmicTableDmaCfgReg,
          Fe3200CmicDmaCfgReg, Fe3200CmicDmaReqReg, Fe3200CmicDmaStatusReg, Fe3200CmicSlamDmaCfgReg,
          Fe3200CmicTableDmaCfgReg, Fe3200CmicTableDmaReqReg, Fe3200CmicSlamDmaReqReg,
          Fe3200CmicDmaOpcodeReg, AradCmicDmaOpcodeReg, AradCmicDmaControlReg,
          AradCmicDmaRequestReg, AradCmicDmaStatusReg>;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view const text(reinterpret_cast<char const*>(data) + 1, size - 1);
  RegisterTypes::pick(data[0] % RegisterTypes::count, text);
  return 0;
}
