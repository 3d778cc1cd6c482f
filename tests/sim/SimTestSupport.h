// Test helpers for the chip models: a scratch directory, the test kit's SIGBUS catcher, and per
// chip a driver that programs the model's registers through a register window exactly as that
// chip's HAM does (same registers, same order, same values), so that the model tests need no
// HAM. The result registers, status words and abort word come from the chip's row of the tests'
// chip-kind table (TestChipKinds.h); every kind of the registry has a driver.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "SigbusTesting.h"
#include "TestChipKinds.h"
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

// Runs `access` with a SIGBUS handler that jumps back here; true when the access raised it.
// `access` must keep nothing with a destructor alive while it touches the window.
template <class F>
bool raisesSigbus(F const& access) {
  return Hardware::Test::catchSigbus(access);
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
  // The chip's row of the tests' chip-kind table.
  Hardware::Test::TestChipKind const& row;
  // The HAM's start sequence; `extra` goes in right before the write that starts the channel.
  void (*start)(Fru::HamImpl& bus, Programmed const& p, std::vector<RegisterWrite> const& extra);
  // The chip's kind: its name, its model's maker and the table block it files entries under.
  Kinds::ChipKind const& kind = row.kind();
  // The status words of the result register.
  U32 doneMask = row.status.done;
  U32 errorMask = row.status.error;

  // The register the HAM reads for the result.
  U32 resultAddress(bool toHost) const { return (toHost ? row.read : row.write).result; }
  void abort(Fru::HamImpl& bus, bool toHost) const {
    bus.write32((toHost ? row.read : row.write).control, row.abortWord);
  }
};

inline void writeExtra(Fru::HamImpl& bus, std::vector<RegisterWrite> const& extra) {
  for (RegisterWrite const& w : extra) bus.write32(w.address, w.value);
}

namespace Arad = Hardware::Sand::AradConstants;
inline constexpr U32 kAradCmicId = 1;

inline ChipDriver const kAradDriver{
    Hardware::Test::testChipKind("arad"),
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
};

inline ChipDriver const kFe1600Driver{
    Hardware::Test::testChipKind("fe1600"),
    [](Fru::HamImpl& bus, Programmed const& p, std::vector<RegisterWrite> const& extra) {
      U32 const base = p.toHost ? 0x420 : 0x440;
      bus.write32(base + 0x4, p.sbusAddress);
      bus.write32(base + 0x0, p.hostAddress);
      bus.write32(base + 0x8, p.entries);
      bus.write32(base + 0xC, 0);
      writeExtra(bus, extra);
      bus.write32(base + 0xC, 1u | (((p.entryBytes / 4) & 0xFF) << 16));
    },
};

inline ChipDriver const kFe3200Driver{
    Hardware::Test::testChipKind("fe3200"),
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
};

// The driver of each kind of the registry, in its order. A kind brought up without a driver
// stops the test binary here, naming the kind, so that the model tests cannot pass it by.
inline std::vector<ChipDriver const*> const kChipDrivers = [] {
  std::vector<ChipDriver const*> drivers;
  for (Kinds::ChipKind const& kind : Kinds::chipKinds()) {
    ChipDriver const* found = nullptr;
    for (ChipDriver const* d : {&kAradDriver, &kFe1600Driver, &kFe3200Driver})
      if (&d->kind == &kind) found = d;
    if (found == nullptr) {
      std::fprintf(stderr, "SimTestSupport.h: no driver for chip kind %s\n", kind.name);
      std::abort();
    }
    drivers.push_back(found);
  }
  return drivers;
}();

// A recognisable byte for entry `entry`, byte `byte` of pattern `seed`.
inline U8 patternByte(U32 seed, U32 entry, U32 byte) {
  return static_cast<U8>(seed * 131u + entry * 17u + byte * 3u + 1u);
}

}  // namespace Hardware::Sim::Test
