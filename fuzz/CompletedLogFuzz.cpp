// The parser of completed-transfer log entries: any text either parses or raises
// Zel::RangeException, and what parses prints a string form that parses back to the same entry
// (and prints the same string again). A logTime of NaN is never equal to itself, so for such an
// entry the string forms and the other two attributes are compared instead.
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string_view>

#include "FuzzCheck.h"
#include "engine/CmicDmaCompletedLog.h"
#include "runtime/Exception.h"

using namespace Hardware::Sand;

namespace {
bool sameEntry(CmicDmaCompletedLog const& a, CmicDmaCompletedLog const& b) {
  if (std::isnan(a.logTime()) || std::isnan(b.logTime())) {
    return std::isnan(a.logTime()) && std::isnan(b.logTime()) && a.dmaRequest() == b.dmaRequest() &&
           a.dmaResult() == b.dmaResult();
  }
  return a == b;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  std::string_view const text(reinterpret_cast<char const*>(data), size);
  CmicDmaCompletedLog entry;
  try {
    entry = cmicDmaCompletedLogFromStrep(text);
  } catch (Zel::RangeException const&) {
    return 0;
  }
  Zel::String8 const strep = valueToStrep(entry);
  CmicDmaCompletedLog const back = strepToValue<CmicDmaCompletedLog>(strep);
  FUZZ_CHECK(sameEntry(back, entry));
  FUZZ_CHECK(valueToStrep(back) == strep);
  std::ostringstream os;
  os << entry;
  FUZZ_CHECK(os.str() == strep);
  return 0;
}
