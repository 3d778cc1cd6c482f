// Register addresses of the SBUS DMA channels of an Arad CMIC, as the Arad HAM programs them and
// the Arad chip model decodes them. This is our layout, and this table is the one home of its
// addresses:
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
// Arithmetic is U32 and wraps; a cmicId far outside the chip's CMICs gives an address outside
// the register window, which the register access reports as it would on hardware.
#pragma once

#include <cstdint>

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
