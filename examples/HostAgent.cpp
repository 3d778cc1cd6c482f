// cmicdma-package-agent: a minimal host agent, built only against the installed cmicdma package.
//
// It embeds the library as a switch's agent does: it creates an FE1600 chip HAM with the chip's
// factory over a register-access object of its own (a small model of the FE1600's two DMA
// blocks), the engine with cmicDmaSmFactory, submits requests through the request directory,
// runs the activity loop on the real clock until the queue is empty and reads the statuses.
// It exits 0 only when every request ended with the result its table expects, when the chip
// saw the abort of the transfer that never ended, and when the library's types were registered
// at load.
#include <cstdlib>
#include <exception>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "chipham/Fe1600CmicDmaChipHam.h"
#include "engine/CmicDmaSm.h"
#include "platform/CmicDmaRequestConfig.h"
#include "platform/CmicDmaRequestStatus.h"
#include "platform/DmaMemory.h"
#include "platform/HamImpl.h"
#include "runtime/Clock.h"
#include "runtime/Type.h"

namespace {

using namespace Hardware::Sand;
using Zel::U32;

// SBUS addresses that the modelled chip treats specially; any other address ends well.
constexpr U32 kFaultyTable = 0xBAD00;  // the transfer ends with the error bit
constexpr U32 kStuckTable = 0xDEAD0;   // the transfer never ends

// The FE1600's read and write blocks as registers: writing the configuration register with
// `enabled` starts a transfer, which reads back as running for two polls and then as done (and
// errored, for kFaultyTable). Writing `abort` stops it.
class Fe1600Registers : public Fru::HamImpl {
 public:
  void read32(U32 address, U32& value) override {
    value = registers_[address];
    auto const running = pollsLeft_.find(address);
    if (running == pollsLeft_.end()) return;
    if (running->second > 0) {
      --running->second;
      return;
    }
    if (stuck(address)) return;
    value |= Fe1600CmicDmaCfgReg::doneMask;
    if (blockSbusAddr(address) == kFaultyTable) value |= Fe1600CmicDmaCfgReg::errorMask;
    registers_[address] = value;
    pollsLeft_.erase(running);
  }

  void write32(U32 address, U32 value) override {
    registers_[address] = value;
    if (!isCfg(address)) return;
    if ((value & Fe1600CmicDmaCfgReg::abortMask) != 0) {
      ++aborts_;
      pollsLeft_.erase(address);
    } else if ((value & Fe1600CmicDmaCfgReg::enabledMask) != 0) {
      pollsLeft_[address] = 2;
    }
  }

  int aborts() const { return aborts_; }

 private:
  static bool isCfg(U32 address) {
    return address == Fe1600CmicDmaChipHam::readBlock.cfg ||
           address == Fe1600CmicDmaChipHam::writeBlock.cfg;
  }
  U32 blockSbusAddr(U32 cfgAddress) {
    return registers_[cfgAddress == Fe1600CmicDmaChipHam::readBlock.cfg
                          ? Fe1600CmicDmaChipHam::readBlock.sbusAddr
                          : Fe1600CmicDmaChipHam::writeBlock.sbusAddr];
  }
  bool stuck(U32 cfgAddress) { return blockSbusAddr(cfgAddress) == kStuckTable; }

  std::map<U32, U32> registers_;
  std::map<U32, int> pollsLeft_;  // running transfers by configuration register
  int aborts_ = 0;
};

constexpr U32 kDmaMemoryBase = 0x20000000;
constexpr U32 kDmaMemoryEnd = 0x20100000;

struct Submission {
  CmicDmaRequestKey key;
  CmicDmaRequest request;
  CmicDmaOperResult expected;
};

std::vector<Submission> submissions() {
  auto buf = [](U32 n) { return kDmaMemoryBase + n * 0x1000; };
  return {
      {{"agent", 1}, {dmaRead(), buf(1), CmicSbusAddr(0x1000, 2), 16, 8, true}, dmaSucceeded()},
      {{"agent", 2}, {dmaWrite(), buf(2), CmicSbusAddr(0x2000, 2), 64, 8, false}, dmaSucceeded()},
      {{"agent", 3}, {dmaRead(), buf(3), CmicSbusAddr(kFaultyTable, 2), 8, 4, false}, dmaFailed()},
      {{"agent", 4},
       {dmaWrite(), buf(4), CmicSbusAddr(kStuckTable, 2), 8, 4, false},
       dmaTimedOut()},
      {{"agent", 5}, {dmaWrite(), buf(5), CmicSbusAddr(0x3000, 2), 0, 8, false}, dmaFailed()},
  };
}

int run() {
  Hardware::dmaMemoryWindowIs(kDmaMemoryBase, kDmaMemoryEnd);
  Zel::Ptr<Fe1600Registers> const registers(new Fe1600Registers);
  Zel::Ptr<Fe1600CmicDmaChipHam> const ham = fe1600CmicDmaChipHamFactory("fe1600-0", registers);

  auto const configDir = CmicDmaRequestConfigDir::CmicDmaRequestConfigDirIs("agentRequests");
  auto const statusDir = CmicDmaRequestStatusDir::CmicDmaRequestStatusDirIs("agentStatuses");
  Zel::Ptr<Zel::Clock> const clock = Zel::Clock::ClockIs("agentClock");
  Zel::ActivityLoop loop(clock);
  Zel::Ptr<CmicDmaSm> const engine = cmicDmaSmFactory(configDir, statusDir, clock, ham);

  std::vector<Submission> const work = submissions();
  for (Submission const& s : work) configDir->requestConfigIs(s.key, s.request);
  // The stuck transfer times out after dmaRequestTimeout (0.1 s); the deadline only guards
  // against a hang.
  loop.runUntil([&] { return engine->pendingDmaRequests() == 0; }, Zel::now() + 10.0);

  int failures = 0;
  auto check = [&](bool ok, std::string const& what) {
    std::cout << (ok ? "ok    " : "FAIL  ") << what << "\n";
    if (!ok) ++failures;
  };
  for (Submission const& s : work) {
    Zel::Ptr<CmicDmaRequestStatus> const status = statusDir->status(s.key);
    std::ostringstream line;
    line << s.key << ": ";
    if (status) {
      line << status->result() << " (expected " << s.expected << ")";
    } else {
      line << "no status (expected " << s.expected << ")";
    }
    check(status && status->result() == s.expected, line.str());
  }
  check(engine->pendingDmaRequests() == 0, "queue worked off");
  check(registers->aborts() == 1, "the stuck transfer was aborted on the chip");
  check(engine->dmaCompletedCount(dmaSucceeded()) == 2, "two transfers counted as succeeded");
  // Loading the library registered its types: the HAM knows its catalogued descriptor.
  Zel::Ptr<Zel::Type const> const type = ham->fwkType();
  check(type && type->registered() && type->name() == "Hardware::Sand::Fe1600CmicDmaChipHam",
        "the HAM's type is catalogued: " + (type ? std::string(type->name()) : "none"));
  return failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}

}  // namespace

int main() {
  try {
    return run();
  } catch (std::exception const& e) {
    std::cerr << "cmicdma-package-agent: " << e.what() << "\n";
  }
  return EXIT_FAILURE;
}
