// Register layout of the SBUS DMA channels of an Arad CMIC, as the Arad HAM programs them and
// the Arad chip model decodes them. This is our layout, and this table is its one home:
//
//   address = kCmicBase + cmicId * kCmicStride + channel * kChannelStride + register offset
//
//   register                          offset   value type
//   channel control                   0x00     AradCmicDmaControlReg
//   SBUS opcode word                  0x04     AradCmicDmaOpcodeReg
//   SBUS address of the first entry   0x08     U32
//   number of entries                 0x0C     U32
//   words per entry                   0x10     AradCmicDmaRequestReg
//   host buffer bus address           0x14     U32
//   channel status                    0x18     AradCmicDmaStatusReg
//
//   register           field      bits    meaning
//   channel control    start      0       the host sets it to start the channel
//                      abort      1       the host sets it to stop the channel
//   SBUS opcode word   opcode     31-26   kOpcodeRead (7: table to host) or kOpcodeWrite (9)
//                      dport      25-20   the SBUS block of the table
//                      dlen       13-7    the entry size in bytes
//                      dmaBit     3       set for a DMA transfer
//   words per entry    repWords   4-0     a read's entry size in 32-bit words
//                      reqWords   9-5     a write's entry size in 32-bit words
//   channel status     done       0       set when the transfer has ended
//                      error      1       set with done when it ended badly
//   no other bit is defined; the host writes them 0
//
// Arithmetic is U32 and wraps; a cmicId far outside the chip's CMICs gives an address outside
// the register window, which the register access reports as it would on hardware.
#pragma once

#include <cstdint>

#include "platform/RegisterField.h"

namespace Hardware::Sand::AradConstants {

inline constexpr std::uint32_t kCmicBase = 0x00020000;
inline constexpr std::uint32_t kCmicStride = 0x00001000;
inline constexpr std::uint32_t kChannelStride = 0x00000100;
inline constexpr std::uint32_t kChannels = 4;

inline constexpr std::uint32_t kControlOffset = 0x00;
inline constexpr std::uint32_t kOpcodeOffset = 0x04;
inline constexpr std::uint32_t kMemStartOffset = 0x08;
inline constexpr std::uint32_t kCountOffset = 0x0C;
inline constexpr std::uint32_t kRequestOffset = 0x10;
inline constexpr std::uint32_t kHostMemStartOffset = 0x14;
inline constexpr std::uint32_t kStatusOffset = 0x18;

inline constexpr RegisterField kControlStart = RegisterField::bit(0);
inline constexpr RegisterField kControlAbort = RegisterField::bit(1);
inline constexpr RegisterField kOpcodeOpcode = RegisterField::bits(31, 26);
inline constexpr RegisterField kOpcodeDport = RegisterField::bits(25, 20);
inline constexpr RegisterField kOpcodeDlen = RegisterField::bits(13, 7);
inline constexpr RegisterField kOpcodeDmaBit = RegisterField::bit(3);
inline constexpr RegisterField kRequestRepWords = RegisterField::bits(4, 0);
inline constexpr RegisterField kRequestReqWords = RegisterField::bits(9, 5);
inline constexpr RegisterField kStatusDone = RegisterField::bit(0);
inline constexpr RegisterField kStatusError = RegisterField::bit(1);

inline constexpr std::uint32_t kOpcodeRead = 7;
inline constexpr std::uint32_t kOpcodeWrite = 9;

constexpr std::uint32_t channelBase(std::uint32_t cmicId, std::uint32_t channel) {
  return kCmicBase + cmicId * kCmicStride + channel * kChannelStride;
}

constexpr std::uint32_t cmicControlRegAddr(std::uint32_t cmicId, std::uint32_t channel) {
  return channelBase(cmicId, channel) + kControlOffset;
}
constexpr std::uint32_t cmicOpcodeRegAddr(std::uint32_t cmicId, std::uint32_t channel) {
  return channelBase(cmicId, channel) + kOpcodeOffset;
}
constexpr std::uint32_t cmicMemStartRegAddr(std::uint32_t cmicId, std::uint32_t channel) {
  return channelBase(cmicId, channel) + kMemStartOffset;
}
constexpr std::uint32_t cmicCountRegAddr(std::uint32_t cmicId, std::uint32_t channel) {
  return channelBase(cmicId, channel) + kCountOffset;
}
constexpr std::uint32_t cmicRequestRegAddr(std::uint32_t cmicId, std::uint32_t channel) {
  return channelBase(cmicId, channel) + kRequestOffset;
}
constexpr std::uint32_t cmicHostMemStartRegAddr(std::uint32_t cmicId, std::uint32_t channel) {
  return channelBase(cmicId, channel) + kHostMemStartOffset;
}
constexpr std::uint32_t cmicStatusRegAddr(std::uint32_t cmicId, std::uint32_t channel) {
  return channelBase(cmicId, channel) + kStatusOffset;
}

}  // namespace Hardware::Sand::AradConstants
