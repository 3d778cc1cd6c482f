// The request and the window that the FE HAM tests share, and the row type of a chip's result
// decode table. Each chip's traits (Fe1600CmicDmaTestTraits.h, Fe3200CmicDmaTestTraits.h) are
// written against these; the shared suites (FeCmicDmaChipHamTests.h, FeCmicDmaEngineTests.h)
// run over the traits.
#pragma once

#include "RecordingHamImpl.h"
#include "platform/CmicDmaRequest.h"

namespace Hardware::Sand::FeTest {

using Test::readOf;
using Test::RecordingHamImpl;
using Test::RegisterAccess;
using Test::writeOf;

inline constexpr U32 kSbusWord = 0xabc0;     // the request's SBUS address word, A
inline constexpr U32 kBuffer = 0x100000;     // the host buffer's bus address, B
inline constexpr U32 kWindowEnd = 0x200000;  // end of the DMA memory window [kBuffer, kWindowEnd)

inline CmicDmaRequest request(CmicDmaOperation op, U32 numEntries = 3, U32 entrySize = 8) {
  return CmicDmaRequest(op, kBuffer, CmicSbusAddr(kSbusWord, 5), numEntries, entrySize, false);
}

// One word of the result register and what dmaOperResult makes of it.
struct DecodeCase {
  U32 value;
  CmicDmaOperResult result;
  bool flagsCleared;
};

}  // namespace Hardware::Sand::FeTest
