// ChipRegisterFile: the scripted register file of a chip kind, for tests and benchmarks that run
// a real chip HAM without a device: an array of 32-bit words behind Fru::HamImpl. A read of a
// channel's result register (from the tests' chip-kind table) shows, beside what was written to
// it, the kind's running word until the `pollsUntilDone`-th read after the last register write,
// and its done word from then on (1: done at the first poll; 0: never done, the transfer stays
// running). Every other register reads what was written to it, or 0.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "TestChipKinds.h"
#include "chipham/SandCmicDmaChipHam.h"
#include "platform/HamImpl.h"

namespace Hardware::Test {

class ChipRegisterFile : public Fru::HamImpl {
 public:
  // A channel's result register: what it shows, beside what was written to it, while the
  // transfer runs and once it is done.
  struct Status {
    Zel::U32 address;
    Zel::U32 runningBits;
    Zel::U32 doneBits;
  };

  ChipRegisterFile(TestChipKind const& kind, Zel::U32 pollsUntilDone)
      : status_{{{kind.read.result, kind.status.running, kind.status.done},
                 {kind.write.result, kind.status.running, kind.status.done}}},
        pollsUntilDone_(pollsUntilDone) {}

  void read32(Zel::U32 address, Zel::U32& value) override {
    value = words_[slot(address)];
    for (Status const& s : status_) {
      if (s.address != address) continue;
      ++readsSinceWrite_;
      ++statusReads_;
      bool const done = pollsUntilDone_ != 0 && readsSinceWrite_ >= pollsUntilDone_;
      value |= done ? s.doneBits : s.runningBits;
    }
  }
  void write32(Zel::U32 address, Zel::U32 value) override {
    words_[slot(address)] = value;
    readsSinceWrite_ = 0;
    ++writes_;
  }

  void pollsUntilDoneIs(Zel::U32 n) { pollsUntilDone_ = n; }
  std::size_t writes() const { return writes_; }
  std::size_t statusReads() const { return statusReads_; }

 private:
  // Every address the chip HAMs use lies below 256 KiB.
  static constexpr Zel::U32 kWords = 1u << 16;
  static std::size_t slot(Zel::U32 address) { return (address >> 2) & (kWords - 1); }

  std::vector<Zel::U32> words_ = std::vector<Zel::U32>(kWords, 0);
  std::array<Status, 2> status_;
  Zel::U32 pollsUntilDone_;
  Zel::U32 readsSinceWrite_ = 0;
  std::size_t writes_ = 0;
  std::size_t statusReads_ = 0;
};

// The kind's HAM, named as its kind, over `regs`.
inline Zel::Ptr<Sand::SandCmicDmaChipHam> chipHamOf(TestChipKind const& kind,
                                                    Zel::Ptr<Fru::HamImpl> const& regs) {
  return kind.kind().ham(Zel::Name(kind.name), regs);
}

}  // namespace Hardware::Test
