// Test helpers for the chip models: a scratch directory, a SIGBUS catcher, and per chip a
// driver that programs the model's registers through a register window exactly as that chip's
// HAM does (same registers, same order, same values), so that the model tests need no HAM.
#pragma once

#include <setjmp.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "kinds/ChipKinds.h"
#include "platform/AradConstants.h"
#include "platform/DmaMemoryRegion.h"
#include "platform/HamImpl.h"
#include "sim/AradChipModel.h"
#include "sim/Fe1600ChipModel.h"
#include "sim/Fe3200ChipModel.h"

namespace Hardware::Sim::Test {

// A fresh directory under the test temp dir, removed with the object.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "cmicdma-sim-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data()) == nullptr ? std::string() : pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  std::string file(std::string const& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline sigjmp_buf sigbusJump;
inline volatile sig_atomic_t sigbusSeen = 0;

inline void onSigbus(int) {
  sigbusSeen = 1;
  siglongjmp(sigbusJump, 1);
}

// Runs `access` with a SIGBUS handler that jumps back here; true when the access raised it.
// `access` must keep nothing with a destructor alive while it touches the window.
template <class F>
bool raisesSigbus(F const& access) {
  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = onSigbus;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGBUS, &action, &previous);
  sigbusSeen = 0;
  if (sigsetjmp(sigbusJump, 1) == 0) access();
  ::sigaction(SIGBUS, &previous, nullptr);
  return sigbusSeen != 0;
}

// One register write that a case puts in just before the start write.
struct RegisterWrite {
  U32 address;
  U32 value;
};

struct Programmed {
  bool toHost;  // read: table to host memory
  U32 hostAddress;
  U32 sbusAddress;
  U32 entries;
  U32 entryBytes;
  U8 blockId = 5;
};

// How the HAM of one chip drives the model.
struct ChipDriver {
  // The chip's kind: its name, its model's maker and the table block it files entries under.
  Kinds::ChipKind const& kind;
  // The HAM's start sequence; `extra` goes in right before the write that starts the channel.
  void (*start)(Fru::HamImpl& bus, Programmed const& p, std::vector<RegisterWrite> const& extra);
  void (*abort)(Fru::HamImpl& bus, bool toHost);
  U32 (*resultAddress)(bool toHost);  // the register the HAM reads for the result
  U32 doneMask;
  U32 errorMask;
};

inline void writeExtra(Fru::HamImpl& bus, std::vector<RegisterWrite> const& extra) {
  for (RegisterWrite const& w : extra) bus.write32(w.address, w.value);
}

namespace Arad = Hardware::Sand::AradConstants;
inline constexpr U32 kAradCmicId = 1;

inline ChipDriver const kAradDriver{
    *Kinds::chipKind("arad"),
    [](Fru::HamImpl& bus, Programmed const& p, std::vector<RegisterWrite> const& extra) {
      U32 const ch = p.toHost ? 0 : 1;
      U32 const opcode = p.toHost ? 7 : 9;
      U32 const words = (p.entryBytes / 4) & 0x1F;
      bus.write32(Arad::cmicControlRegAddr(kAradCmicId, ch), 0);
      bus.write32(Arad::cmicOpcodeRegAddr(kAradCmicId, ch), (opcode << 26) |
                                                                ((p.blockId & 0x3Fu) << 20) |
                                                                ((p.entryBytes & 0x7F) << 7) | 0x8);
      bus.write32(Arad::cmicMemStartRegAddr(kAradCmicId, ch), p.sbusAddress);
      bus.write32(Arad::cmicHostMemStartRegAddr(kAradCmicId, ch), p.hostAddress);
      bus.write32(Arad::cmicCountRegAddr(kAradCmicId, ch), p.entries);
      bus.write32(Arad::cmicRequestRegAddr(kAradCmicId, ch), p.toHost ? words : words << 5);
      writeExtra(bus, extra);
      bus.write32(Arad::cmicControlRegAddr(kAradCmicId, ch), 1);
    },
    [](Fru::HamImpl& bus, bool toHost) {
      bus.write32(Arad::cmicControlRegAddr(kAradCmicId, toHost ? 0 : 1), 2);
    },
    [](bool toHost) { return Arad::cmicStatusRegAddr(kAradCmicId, toHost ? 0 : 1); },
    0x1,
    0x2,
};

inline ChipDriver const kFe1600Driver{
    *Kinds::chipKind("fe1600"),
    [](Fru::HamImpl& bus, Programmed const& p, std::vector<RegisterWrite> const& extra) {
      U32 const base = p.toHost ? 0x420 : 0x440;
      bus.write32(base + 0x4, p.sbusAddress);
      bus.write32(base + 0x0, p.hostAddress);
      bus.write32(base + 0x8, p.entries);
      bus.write32(base + 0xC, 0);
      writeExtra(bus, extra);
      bus.write32(base + 0xC, 1u | (((p.entryBytes / 4) & 0xFF) << 16));
    },
    [](Fru::HamImpl& bus, bool toHost) { bus.write32(toHost ? 0x42C : 0x44C, 2); },
    [](bool toHost) -> U32 { return toHost ? 0x42C : 0x44C; },
    0x4,
    0x8,
};

inline ChipDriver const kFe3200Driver{
    *Kinds::chipKind("fe3200"),
    [](Fru::HamImpl& bus, Programmed const& p, std::vector<RegisterWrite> const& extra) {
      U32 const beats = ((p.entryBytes + 3) / 4) & 0xFF;
      U32 const dlen = (p.entryBytes & 0x7F) << 7;
      if (p.toHost) {
        bus.write32(0x31600, 0);
        bus.write32(0x31610, p.sbusAddress);
        bus.write32(0x31614, p.hostAddress);
        bus.write32(0x31608, p.entries);
        bus.write32(0x31604, beats << 5);
        bus.write32(0x31604, beats);
        bus.write32(0x3160C, dlen | 0x1CA00000);
        bus.write32(0x31600, 0);
        writeExtra(bus, extra);
        bus.write32(0x31600, 1);
      } else {
        bus.write32(0x31650, 0);
        bus.write32(0x31660, p.sbusAddress);
        bus.write32(0x31664, p.hostAddress);
        bus.write32(0x31658, p.entries);
        bus.write32(0x31650, 0);
        bus.write32(0x31654, beats << 5);
        bus.write32(0x3165C, dlen | 0x24A00000);
        writeExtra(bus, extra);
        bus.write32(0x31650, 1);
      }
    },
    [](Fru::HamImpl& bus, bool toHost) { bus.write32(toHost ? 0x31600 : 0x31650, 2); },
    [](bool toHost) -> U32 { return toHost ? 0x3161C : 0x3166C; },
    0x1,
    0x2,
};

inline ChipDriver const* const kChipDrivers[] = {&kAradDriver, &kFe1600Driver, &kFe3200Driver};

// A recognisable byte for entry `entry`, byte `byte` of pattern `seed`.
inline U8 patternByte(U32 seed, U32 entry, U32 byte) {
  return static_cast<U8>(seed * 131u + entry * 17u + byte * 3u + 1u);
}

}  // namespace Hardware::Sim::Test
