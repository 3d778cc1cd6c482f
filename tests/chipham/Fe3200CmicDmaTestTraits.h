// The FE3200 as the shared FE HAM suites see it: its seven-register channels, the exact start
// sequences (the read with its doubled request write, the write with its six trace lines) and
// the decoding of the separate status register.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "FeCmicDmaTesting.h"
#include "chipham/Fe3200CmicDmaChipHam.h"

namespace Hardware::Sand::FeTest {

struct Fe3200Traits {
  using Ham = Fe3200CmicDmaChipHam;
  static Zel::Ptr<Ham> hamIs(Zel::Name const& name, Zel::Ptr<Fru::HamImpl> const& regs) {
    return fe3200CmicDmaChipHamFactory(name, regs);
  }
  static constexpr char const* kName = "fe1";

  static std::vector<RegisterAccess> startOf(CmicDmaOperation op, U32 sbusWord) {
    if (op == dmaRead())
      return {writeOf(0x31600, 0),          writeOf(0x31610, sbusWord), writeOf(0x31614, kBuffer),
              writeOf(0x31608, 3),          writeOf(0x31604, 0x40),     writeOf(0x31604, 0x2),
              writeOf(0x3160C, 0x1CA00400), writeOf(0x31600, 0),        writeOf(0x31600, 0x1)};
    return {writeOf(0x31650, 0),          writeOf(0x31660, sbusWord), writeOf(0x31664, kBuffer),
            writeOf(0x31658, 3),          writeOf(0x31650, 0),        writeOf(0x31654, 0x40),
            writeOf(0x3165C, 0x24A00400), writeOf(0x31650, 0x1)};
  }
  static std::vector<std::string> startLinesOf(CmicDmaOperation op) {
    if (op == dmaRead())
      return {
          "doTriggerDma(fe1): dmaRead SBUS Address 0xabc0 DMA address 0x100000 entry size 8 "
          "numEntries 3",
          "doTriggerDmaRead Writing to 0x31600 value 0x1"};
    return {
        "doTriggerDma(fe1): dmaWrite SBUS Address 0xabc0 DMA address 0x100000 entry size 8 "
        "numEntries 3",
        "doTriggerDmaWrite Writing to 0x31660 value 0xabc0",
        "doTriggerDmaWrite Writing to 0x31664 value 0x100000",
        "doTriggerDmaWrite Writing to 0x31658 value 0x3",
        "doTriggerDmaWrite Writing to 0x31650 value 0x1",
        "doTriggerDmaWrite Writing to 0x3165c value 0x24a00400",
        "doTriggerDmaWrite Writing to 0x31650 value 0x1"};
  }

  // The status register reports the result; the configuration register takes the abort.
  static U32 resultRegOf(CmicDmaOperation op) { return op == dmaRead() ? 0x3161C : 0x3166C; }
  static U32 abortRegOf(CmicDmaOperation op) { return op == dmaRead() ? 0x31600 : 0x31650; }
  static constexpr U32 kAbortWord = 0x2;
  static constexpr U32 kRunningWord = 0x800;  // only active
  static constexpr U32 kDoneWord = 0x1;

  static std::vector<DecodeCase> decodeCases() {
    return {
        {0x1, dmaSucceeded(), true},           {0x3, dmaFailed(), true},
        {0x800, dmaInProgress(), false},  // only active
        {0x2, dmaInProgress(), false},    // error without done
        {0x3FFD, dmaSucceeded(), true},   // the other status bits are not looked at
        {0xFFFFFFFF, dmaHwNotPresent(), true}, {0x0, dmaFailed(), true},  // reset under it
    };
  }
  static constexpr char const* zeroReadLine = "dmaOperResult(fe1):  Read from 0x3161c value 0";
  static std::string resetLineOf(U32 address) {
    std::ostringstream reset;
    reset << "dmaOperResult(fe1): status register " << std::hex << std::showbase << address
          << " read 0 after a start: the channel was reset, the DMA failed";
    return reset.str();
  }
};

}  // namespace Hardware::Sand::FeTest
