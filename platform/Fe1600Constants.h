// Register layout of the two SBUS DMA blocks of an FE1600 CMIC, as the FE1600 HAM programs them
// and the FE1600 chip model decodes them. This is our layout, and this table is its one home:
//
//   address = kBlockBase + block * kBlockStride + register offset
//   block kReadBlock (0) moves entries from a chip table to host memory, kWriteBlock (1) back
//
//   register                          offset   value type
//   host buffer bus address           0x0      U32
//   SBUS address of the first entry   0x4      U32
//   number of entries                 0x8      U32
//   configuration                     0xC      Fe1600CmicDmaCfgReg: starts the block and, with no
//                                              status register beside it, reports the end
//
//   configuration field   bits
//   enabled               0       the host sets it to start the block
//   abort                 1       the host sets it, enabled clear, to stop the block
//   done                  2       set when the transfer has ended
//   error                 3       set with done when it ended badly
//   beats                 23-16   the entry size in 32-bit words
//   no other bit is defined; the host writes them 0
#pragma once

#include <cstdint>

#include "platform/RegisterField.h"

namespace Hardware::Sand::Fe1600Constants {

inline constexpr std::uint32_t kBlockBase = 0x420;
inline constexpr std::uint32_t kBlockStride = 0x20;
inline constexpr std::uint32_t kBlocks = 2;
inline constexpr std::uint32_t kReadBlock = 0;
inline constexpr std::uint32_t kWriteBlock = 1;

inline constexpr std::uint32_t kHostMemAddrOffset = 0x0;
inline constexpr std::uint32_t kSbusAddrOffset = 0x4;
inline constexpr std::uint32_t kEntryCountOffset = 0x8;
inline constexpr std::uint32_t kCfgOffset = 0xC;

inline constexpr RegisterField kCfgEnabled = RegisterField::bit(0);
inline constexpr RegisterField kCfgAbort = RegisterField::bit(1);
inline constexpr RegisterField kCfgDone = RegisterField::bit(2);
inline constexpr RegisterField kCfgError = RegisterField::bit(3);
inline constexpr RegisterField kCfgBeats = RegisterField::bits(23, 16);
inline constexpr std::uint32_t kCfgDefinedBits =
    kCfgEnabled.mask | kCfgAbort.mask | kCfgDone.mask | kCfgError.mask | kCfgBeats.mask;

constexpr std::uint32_t blockBase(std::uint32_t block) {
  return kBlockBase + block * kBlockStride;
}

constexpr std::uint32_t hostMemAddrRegAddr(std::uint32_t block) {
  return blockBase(block) + kHostMemAddrOffset;
}
constexpr std::uint32_t sbusAddrRegAddr(std::uint32_t block) {
  return blockBase(block) + kSbusAddrOffset;
}
constexpr std::uint32_t entryCountRegAddr(std::uint32_t block) {
  return blockBase(block) + kEntryCountOffset;
}
constexpr std::uint32_t cfgRegAddr(std::uint32_t block) {
  return blockBase(block) + kCfgOffset;
}

}  // namespace Hardware::Sand::Fe1600Constants
