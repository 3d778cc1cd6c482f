// The FE1600 as the shared FE HAM suites see it: its fixed register blocks, the exact start
// sequences and trace lines, and the decoding of the configuration register, which also
// reports the end of a transfer.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "FeCmicDmaTesting.h"
#include "chipham/Fe1600CmicDmaChipHam.h"

namespace Hardware::Sand::FeTest {

struct Fe1600Traits {
  using Ham = Fe1600CmicDmaChipHam;
  static Zel::Ptr<Ham> hamIs(Zel::Name const& name, Zel::Ptr<Fru::HamImpl> const& regs) {
    return fe1600CmicDmaChipHamFactory(name, regs);
  }
  static constexpr char const* kName = "fe0";

  static std::vector<RegisterAccess> startOf(CmicDmaOperation op, U32 sbusWord) {
    if (op == dmaRead())
      return {writeOf(0x424, sbusWord), writeOf(0x420, kBuffer), writeOf(0x428, 3),
              writeOf(0x42C, 0), writeOf(0x42C, 0x20001)};
    return {writeOf(0x444, sbusWord), writeOf(0x440, kBuffer), writeOf(0x448, 3), writeOf(0x44C, 0),
            writeOf(0x44C, 0x20001)};
  }
  static std::vector<std::string> startLinesOf(CmicDmaOperation op) {
    if (op == dmaRead())
      return {
          "doTriggerDma(fe0): dmaRead SBUS Address 0xabc0 DMA address 0x100000 entry size 8 "
          "numEntries 3",
          "doTriggerDmaRead Writing to 0x42c value 0x20001"};
    return {
        "doTriggerDma(fe0): dmaWrite SBUS Address 0xabc0 DMA address 0x100000 entry size 8 "
        "numEntries 3",
        "doTriggerDmaWrite Writing to 0x44c value 0x20001"};
  }

  // The configuration register both reports the result and takes the abort.
  static U32 resultRegOf(CmicDmaOperation op) { return op == dmaRead() ? 0x42C : 0x44C; }
  static U32 abortRegOf(CmicDmaOperation op) { return resultRegOf(op); }
  static constexpr U32 kAbortWord = 0x2;
  static constexpr U32 kRunningWord = 0x20001;  // enabled, beats 2
  static constexpr U32 kDoneWord = 0x20005;

  static std::vector<DecodeCase> decodeCases() {
    return {
        {0x20005, dmaSucceeded(), true},       {0x2000D, dmaFailed(), true},
        {0x20001, dmaInProgress(), false},     {0x20009, dmaInProgress(), false},  // error, no done
        {0xFFFFFFFF, dmaHwNotPresent(), true}, {0x0, dmaFailed(), true},           // reset under it
    };
  }
  static constexpr char const* zeroReadLine = "dmaOperResult(fe0):  Read from 0x42c value 0";
  static std::string resetLineOf(U32 address) {
    std::ostringstream reset;
    reset << "dmaOperResult(fe0): configuration register " << std::hex << std::showbase << address
          << " read back 0 after a start: the channel was reset, the DMA failed";
    return reset.str();
  }
};

}  // namespace Hardware::Sand::FeTest
