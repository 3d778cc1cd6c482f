#include "TestChipKinds.h"

#include <cstdio>
#include <cstdlib>

#include "chipham/AradCmicDmaChipHam.h"
#include "chipham/Fe1600CmicDmaChipHam.h"
#include "chipham/Fe3200CmicDmaChipHam.h"

namespace Hardware::Test {

namespace {

// Arad: CMIC 1 (the HAM's default cmicId), the read on channel 0 and the write on channel 1;
// the status register has done (bit 0) and error (bit 1).
// FE1600: one block per direction; the configuration register starts the channel and reports
// its end: done (bit 2), error (bit 3).
// FE3200: one channel per direction; its status register shows active (bit 11) while the
// transfer runs, then done (bit 0) and error (bit 1).
TestChipKind const kRows[] = {
    {.name = "arad",
     .hamType = &Sand::AradCmicDmaChipHam::_fwkType,
     .read = {.control = 0x21000,
              .result = 0x21018,
              .hostMem = 0x21014,
              .count = 0x2100C,
              .sbusWord = 0x21008},
     .write = {.control = 0x21100,
               .result = 0x21118,
               .hostMem = 0x21114,
               .count = 0x2110C,
               .sbusWord = 0x21108},
     .instanceStride = 0x1000,
     .abortWord = 0x2,
     .status = {.running = 0x0, .done = 0x1, .error = 0x2},
     .startedWord = 0x0,
     .startFiresSigbusSwitch = false,
     .zeroStatusResult = Sand::dmaTimedOut()},
    {.name = "fe1600",
     .hamType = &Sand::Fe1600CmicDmaChipHam::_fwkType,
     .read =
         {.control = 0x42C, .result = 0x42C, .hostMem = 0x420, .count = 0x428, .sbusWord = 0x424},
     .write =
         {.control = 0x44C, .result = 0x44C, .hostMem = 0x440, .count = 0x448, .sbusWord = 0x444},
     .instanceStride = 0,
     .abortWord = 0x2,
     .status = {.running = 0x0, .done = 0x4, .error = 0x8},
     .startedWord = 0x20001,
     .startFiresSigbusSwitch = true,
     .zeroStatusResult = Sand::dmaFailed()},
    {.name = "fe3200",
     .hamType = &Sand::Fe3200CmicDmaChipHam::_fwkType,
     .read = {.control = 0x31600,
              .result = 0x3161C,
              .hostMem = 0x31614,
              .count = 0x31608,
              .sbusWord = 0x31610},
     .write = {.control = 0x31650,
               .result = 0x3166C,
               .hostMem = 0x31664,
               .count = 0x31658,
               .sbusWord = 0x31660},
     .instanceStride = 0,
     .abortWord = 0x2,
     .status = {.running = 0x800, .done = 0x1, .error = 0x2},
     .startedWord = 0x0,
     .startFiresSigbusSwitch = true,
     .zeroStatusResult = Sand::dmaFailed()},
};

[[noreturn]] void missing(char const* what, std::string_view name) {
  std::fprintf(stderr, "%s chip kind %.*s\n", what, static_cast<int>(name.size()), name.data());
  std::abort();
}

// `c` moved to the instance whose register `address` is, when `address` is its control or
// result register at some instance.
bool atInstance(ChannelRegisters const& c, Zel::U32 stride, Zel::U32 address,
                ChannelRegisters& found) {
  for (Zel::U32 const reg : {c.control, c.result}) {
    Zel::U32 const shift = address - reg;  // U32 arithmetic, as the chips' address functions use
    if (stride == 0 ? shift != 0 : shift % stride != 0) continue;
    found = {.control = c.control + shift,
             .result = c.result + shift,
             .hostMem = c.hostMem + shift,
             .count = c.count + shift,
             .sbusWord = c.sbusWord + shift};
    return true;
  }
  return false;
}

}  // namespace

Kinds::ChipKind const& TestChipKind::kind() const {
  Kinds::ChipKind const* const k = Kinds::chipKind(name);
  if (k == nullptr) missing("The chip-kind registry (kinds/ChipKinds.cpp) has no", name);
  return *k;
}

bool TestChipKind::channelAt(Zel::U32 address, ChannelRegisters& found,
                             Sand::CmicDmaOperation& op) const {
  if (atInstance(read, instanceStride, address, found)) {
    op = Sand::dmaRead();
    return true;
  }
  if (atInstance(write, instanceStride, address, found)) {
    op = Sand::dmaWrite();
    return true;
  }
  return false;
}

std::span<TestChipKind const> testChipKinds() {
  return kRows;
}

TestChipKind const* findTestChipKind(std::string_view name) {
  for (TestChipKind const& row : kRows)
    if (name == row.name) return &row;
  return nullptr;
}

TestChipKind const& testChipKind(std::string_view name) {
  TestChipKind const* const row = findTestChipKind(name);
  if (row == nullptr)
    missing("The tests' chip-kind table (tests/support/TestChipKinds.cpp) has no row for", name);
  return *row;
}

}  // namespace Hardware::Test
