// Register layout of the two SBUS DMA channels of an FE3200 CMIC, as the FE3200 HAM programs them
// and the FE3200 chip model decodes them. This is our layout, and this table is its one home:
//
//   address = kChannelBase + channel * kChannelStride + register offset
//   channel kReadChannel (0) moves entries from a chip table to host memory, kWriteChannel (1) back
//
//   register                          offset   value type
//   configuration                     0x00     Fe3200CmicDmaCfgReg
//   request                           0x04     Fe3200CmicDmaReqReg
//   number of entries                 0x08     U32
//   SBUS opcode                       0x0C     Fe3200CmicDmaOpcodeReg
//   SBUS address of the first entry   0x10     U32
//   host buffer bus address           0x14     U32
//   (no register)                     0x18
//   status                            0x1C     Fe3200CmicDmaStatusReg, read only
//
//   configuration field   bits
//   enabled               0       the host sets it, abort clear, to start the channel
//   abort                 1       the host sets it, enabled clear, to stop the channel
//   mode                  3-2     0, the one mode a start uses
//
//   request field         bits
//   beats                 12-5    the entry size in 32-bit words, as the write channel takes it
//   plain beats           7-0     the same, as the read channel takes it: the read start writes
//                                 the request twice and leaves the plain count
//   beatsMask             10-6    what the request type's constant of that name covers: narrower
//                                 than the beats, and nothing reads or writes through it
//
//   opcode field          bits
//   opcode                31-26   kReadOpcode on the read channel, kWriteOpcode on the write one
//   dport                 25-19   the table block; the HAM writes kDport
//   dlen                  13-7    the entry size in bytes, cut to the field (modulo 128)
//   err                   6
//   ecode                 5-4
//   dmaBit                3
//
//   status field      bit        status field      bit
//   done              0          wrongOpcode       6
//   error             1          sbusNackErr       7
//   hostMemWrErr      2          sbusAckErr        8
//   hostMemRdErr      3          sbusAckTimeout    9
//   serChkFail        4          descRdErr         10
//   wrongBeatCount    5          active            11
//                                sbusDmaActive     12
//                                ecc2BitFail       13
#pragma once

#include <cstdint>

#include "platform/RegisterField.h"

namespace Hardware::Sand::Fe3200Constants {

inline constexpr std::uint32_t kChannelBase = 0x31600;
inline constexpr std::uint32_t kChannelStride = 0x50;
inline constexpr std::uint32_t kChannels = 2;
inline constexpr std::uint32_t kReadChannel = 0;
inline constexpr std::uint32_t kWriteChannel = 1;

inline constexpr std::uint32_t kCfgOffset = 0x00;
inline constexpr std::uint32_t kReqOffset = 0x04;
inline constexpr std::uint32_t kEntryCountOffset = 0x08;
inline constexpr std::uint32_t kOpcodeOffset = 0x0C;
inline constexpr std::uint32_t kSbusAddrOffset = 0x10;
inline constexpr std::uint32_t kHostMemAddrOffset = 0x14;
inline constexpr std::uint32_t kStatusOffset = 0x1C;

inline constexpr RegisterField kCfgEnabled = RegisterField::bit(0);
inline constexpr RegisterField kCfgAbort = RegisterField::bit(1);
inline constexpr RegisterField kCfgMode = RegisterField::bits(3, 2);

inline constexpr RegisterField kReqBeats = RegisterField::bits(12, 5);
inline constexpr RegisterField kReqPlainBeats = RegisterField::bits(7, 0);
inline constexpr RegisterField kReqBeatsMask = RegisterField::bits(10, 6);

inline constexpr RegisterField kOpcodeOpcode = RegisterField::bits(31, 26);
inline constexpr RegisterField kOpcodeDport = RegisterField::bits(25, 19);
inline constexpr RegisterField kOpcodeDlen = RegisterField::bits(13, 7);
inline constexpr RegisterField kOpcodeErr = RegisterField::bit(6);
inline constexpr RegisterField kOpcodeEcode = RegisterField::bits(5, 4);
inline constexpr RegisterField kOpcodeDmaBit = RegisterField::bit(3);
inline constexpr std::uint32_t kReadOpcode = 7;
inline constexpr std::uint32_t kWriteOpcode = 9;
inline constexpr std::uint32_t kDport = 20;

inline constexpr RegisterField kStatusDone = RegisterField::bit(0);
inline constexpr RegisterField kStatusError = RegisterField::bit(1);
inline constexpr RegisterField kStatusHostMemWrErr = RegisterField::bit(2);
inline constexpr RegisterField kStatusHostMemRdErr = RegisterField::bit(3);
inline constexpr RegisterField kStatusSerChkFail = RegisterField::bit(4);
inline constexpr RegisterField kStatusWrongBeatCount = RegisterField::bit(5);
inline constexpr RegisterField kStatusWrongOpcode = RegisterField::bit(6);
inline constexpr RegisterField kStatusSbusNackErr = RegisterField::bit(7);
inline constexpr RegisterField kStatusSbusAckErr = RegisterField::bit(8);
inline constexpr RegisterField kStatusSbusAckTimeout = RegisterField::bit(9);
inline constexpr RegisterField kStatusDescRdErr = RegisterField::bit(10);
inline constexpr RegisterField kStatusActive = RegisterField::bit(11);
inline constexpr RegisterField kStatusSbusDmaActive = RegisterField::bit(12);
inline constexpr RegisterField kStatusEcc2BitFail = RegisterField::bit(13);

constexpr std::uint32_t channelBase(std::uint32_t channel) {
  return kChannelBase + channel * kChannelStride;
}

constexpr std::uint32_t cfgRegAddr(std::uint32_t channel) {
  return channelBase(channel) + kCfgOffset;
}
constexpr std::uint32_t reqRegAddr(std::uint32_t channel) {
  return channelBase(channel) + kReqOffset;
}
constexpr std::uint32_t entryCountRegAddr(std::uint32_t channel) {
  return channelBase(channel) + kEntryCountOffset;
}
constexpr std::uint32_t opcodeRegAddr(std::uint32_t channel) {
  return channelBase(channel) + kOpcodeOffset;
}
constexpr std::uint32_t sbusAddrRegAddr(std::uint32_t channel) {
  return channelBase(channel) + kSbusAddrOffset;
}
constexpr std::uint32_t hostMemAddrRegAddr(std::uint32_t channel) {
  return channelBase(channel) + kHostMemAddrOffset;
}
constexpr std::uint32_t statusRegAddr(std::uint32_t channel) {
  return channelBase(channel) + kStatusOffset;
}

// The opcode of the transfers a channel carries.
constexpr std::uint32_t opcodeOf(std::uint32_t channel) {
  return channel == kReadChannel ? kReadOpcode : kWriteOpcode;
}

}  // namespace Hardware::Sand::Fe3200Constants
