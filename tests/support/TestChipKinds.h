// The tests' chip-kind table: for each kind of the product's registry (kinds/ChipKinds.h), what
// the tests and the benchmarks play or expect of its registers, said once and by name: each
// direction's channel registers as its HAM programs them, the word that aborts a channel, and
// the words its result register shows. The rigs, doubles, drivers and benchmarks that play a
// chip take its facts from here; ChipKindTableTest fails when the registry has a kind this table
// lacks or the other way round, and when the HAM disagrees with a row.
//
// The values are the tests' own literals, not the layouts' constants, so that a test checks the
// layout instead of repeating it.
#pragma once

#include <span>
#include <string_view>

#include "kinds/ChipKinds.h"
#include "platform/CmicDmaRequest.h"
#include "runtime/Ptr.h"
#include "runtime/Types.h"

namespace Hardware::Test {

// One channel's registers, at the instance the HAM uses by default.
struct ChannelRegisters {
  Zel::U32 control;   // a write with bit 0 set (bit 1 clear) starts the channel
  Zel::U32 result;    // what a poll reads
  Zel::U32 hostMem;   // the host buffer's bus address
  Zel::U32 count;     // the entry count
  Zel::U32 sbusWord;  // the SBUS address word
};

// What a channel's result register shows of a transfer, besides what it keeps of the start
// when it is the control register too (FE1600).
struct StatusWords {
  Zel::U32 running;  // while the transfer runs
  Zel::U32 done;     // once it has ended
  Zel::U32 error;    // beside `done`, when it ended with an error
};

struct TestChipKind {
  char const* name;  // the registry's name of the kind
  Zel::Type const* (*hamType)();
  ChannelRegisters read;   // the dmaRead channel (table to host)
  ChannelRegisters write;  // the dmaWrite channel
  // The distance between two instances of the channels, for a chip whose HAM can be set to
  // another one (Arad: one per CMIC, chosen by cmicId); 0: one instance.
  Zel::U32 instanceStride;
  Zel::U32 abortWord;  // written to the control register, stops the channel
  StatusWords status;
  // The least word the result register of a started channel shows: on a chip whose result
  // register is its control register, a start's enable bit and entry size (FE1600: enabled,
  // 2 beats); 0 elsewhere. A register file that answers every address alike shows it beside
  // the status words.
  Zel::U32 startedWord;
  // The HAM's start fires its SIGBUS test switch (sendSigbusOnDmaRequest).
  bool startFiresSigbusSwitch;
  // The engine's result for a started request whose registers all read 0 from then on (a
  // device reset under it): a zero status is "not done yet" on an Arad.
  Sand::CmicDmaOperResult zeroStatusResult;

  // The registry's entry of this kind; stops the process, naming the kind, when it has none.
  Kinds::ChipKind const& kind() const;
  char const* title() const { return kind().title; }
  ChannelRegisters const& channel(Sand::CmicDmaOperation op) const {
    return op == Sand::dmaWrite() ? write : read;
  }
  // The channel (at whatever instance) whose control or result register is `address`, with its
  // direction; false when `address` is neither.
  bool channelAt(Zel::U32 address, ChannelRegisters& found, Sand::CmicDmaOperation& op) const;
  // The result register's word at the end of a transfer that ended with or without an error.
  Zel::U32 endWord(bool error) const { return status.done | (error ? status.error : 0); }
};

// Every row, in the registry's order.
std::span<TestChipKind const> testChipKinds();
// The row of that name, or nullptr.
TestChipKind const* findTestChipKind(std::string_view name);
// The row of that name, or of that registry kind; stops the process, naming the kind, when the
// table has none (a kind brought up without its row cannot pass a test by).
TestChipKind const& testChipKind(std::string_view name);
inline TestChipKind const& testChipKind(Kinds::ChipKind const& kind) {
  return testChipKind(kind.name);
}

}  // namespace Hardware::Test
