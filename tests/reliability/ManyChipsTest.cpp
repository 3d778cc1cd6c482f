// Many chips in one process: 32 chip models of all three kinds, each behind its own register
// window, HAM and engine, all on one clock and activity loop as in a host agent. Every chip's
// client keeps a few reads and writes in flight (some blocking) and checks every byte each one
// moved. One FE1600 card is pulled mid-run by truncating its register window, so the engine's
// next access to it raises a genuine SIGBUS: the other 31 chips must finish with every byte
// right, and every request of the pulled chip that ends after the pull must end
// dmaHwNotPresent, with the process running on and its SIGBUS action its own.
//
// A second test runs the host agent binary the same way (33 chips, the nearest whole number
// of chips of each kind), when the build has it.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>

#include "ChipHamTesting.h"
#include "ReliabilitySupport.h"
#include "SimChips.h"
#include "chipham/DmaWindowTesting.h"
#include "engine/CmicDmaSm.h"
#include "kinds/ChipKinds.h"
#include "platform/MmioHamImpl.h"
#include "runtime/Trace.h"

namespace Hardware::Test {
namespace {

using Sand::CmicDmaOperResult;
using Sand::CmicDmaRequest;
using Sand::CmicDmaRequestKey;

constexpr unsigned kChipCount = 32;
constexpr unsigned kPulledChip = 7;  // an FE1600 (the registry's kinds go Arad, FE1600, FE3200)
constexpr unsigned kPullAfter = 20;  // completions of the pulled chip before the pull
constexpr unsigned kOutstanding = 3;
constexpr unsigned kSlots = 8;
constexpr U32 kSlotBytes = 0x1000;
constexpr U32 kSliceBytes = kSlots * kSlotBytes;
constexpr U32 kBusBase = 0x10000000;
constexpr U32 kEntryBytes = 8;
constexpr U32 kMaxEntries = 64;

U8 patternByte(U32 chip, U32 request, U32 entry, U32 byte) {
  return static_cast<U8>(chip * 7u + request * 131u + entry * 17u + byte * 3u + 1u);
}

// One chip and its client.
struct ChipUnderTest {
  unsigned index = 0;
  Kinds::ChipKind const* chip = nullptr;
  Zel::Ptr<Sim::ChipModel> model;
  Zel::Ptr<Fru::MmioHamImpl> mmio;
  Zel::Ptr<FaultInjectingHamImpl> access;
  Zel::Ptr<Sand::SandCmicDmaChipHam> ham;
  Zel::Ptr<Sand::CmicDmaRequestConfigDir> configDir;
  Zel::Ptr<Sand::CmicDmaRequestStatusDir> statusDir;
  Zel::Ptr<Sand::CmicDmaSm> engine;
  std::mt19937 rng;

  struct InFlight {
    U32 id;
    CmicDmaRequest request;
  };
  std::vector<InFlight> inFlight;
  U32 submitted = 0;
  U32 completed = 0;
  bool pulled = false;
  U32 completedBeforePull = 0;
  std::map<CmicDmaOperResult, unsigned> results;
  std::uint64_t bytesVerified = 0;
  std::vector<std::string> problems;

  CmicDmaRequestKey key(U32 id) const { return CmicDmaRequestKey("client", id); }
  U32 host(U32 id) const { return kBusBase + index * kSliceBytes + (id % kSlots) * kSlotBytes; }
  U32 sbus(U32 id) const { return id * kMaxEntries; }
  // Where the chip's model files the entries of block kBlockId.
  U32 tableBlock() const { return chip->tableBlockOf(kBlockId); }
};

class ManyChipsTest : public ::testing::Test {
 protected:
  ManyChipsTest() {
    Zel::traceConfigIs("SandCmicDmaSm=none SandCmicDmaChipHam=none");
    std::string pattern = (std::filesystem::temp_directory_path() / "cmicdma-many-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) folder_ = pattern;
  }
  ~ManyChipsTest() override {
    chips_.clear();
    virtualSleepIs(nullptr);
    Sand::udmaRangeCacheClear();
    Zel::traceConfigIs("SandCmicDmaSm=0 SandCmicDmaChipHam=0");
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }

  void build() {
    memory_ = DmaMemoryRegion::DmaMemoryRegionIs({"", kBusBase, kChipCount * kSliceBytes});
    Sand::udmaRangeCacheClear();
    virtualSleepIs(&time_);
    for (unsigned i = 0; i < kChipCount; ++i) {
      auto c = std::make_unique<ChipUnderTest>();
      c->index = i;
      c->chip = &Kinds::chipKinds()[i % Kinds::chipKinds().size()];
      c->rng.seed(1000 + i);
      c->model = c->chip->model(folder_ + "/window-" + std::to_string(i), memory_, {});
      c->mmio = Fru::MmioHamImpl::MmioHamImplIs(c->model->windowPath(), c->model->windowBytes());
      c->model->attachTo(*c->mmio);
      // 1 us per access: a blocking transfer polled in place sees its time pass.
      c->access = Zel::Ptr<FaultInjectingHamImpl>(new FaultInjectingHamImpl(c->mmio, time_, 1e-6));
      std::string const name = std::string(c->chip->title) + "-" + std::to_string(i);
      c->ham = c->chip->ham(Zel::Name(name), c->access);
      c->configDir = Sand::CmicDmaRequestConfigDir::CmicDmaRequestConfigDirIs(Zel::Name(name));
      c->statusDir = Sand::CmicDmaRequestStatusDir::CmicDmaRequestStatusDirIs(Zel::Name(name));
      c->engine = Sand::cmicDmaSmFactory(c->configDir, c->statusDir, clock_, c->ham);
      chips_.push_back(std::move(c));
    }
  }

  void submit(ChipUnderTest& c) {
    U32 const id = c.submitted++;
    U32 const entries = 1 + static_cast<U32>(c.rng() % kMaxEntries);
    bool const read = c.rng() % 2 == 0;
    bool const blocking = c.rng() % 10 == 0;
    U8* host = memory_->bytesAt(c.host(id), entries * kEntryBytes);
    for (U32 i = 0; i < entries; ++i) {
      std::vector<U8> entry(kEntryBytes);
      for (U32 b = 0; b < kEntryBytes; ++b) {
        U8 const v = patternByte(c.index, id, i, b);
        if (read) {
          entry[b] = v;
          host[i * kEntryBytes + b] = 0;
        } else {
          host[i * kEntryBytes + b] = v;
        }
      }
      if (read) c.model->tableEntryIs(c.tableBlock(), c.sbus(id) + i, entry);
    }
    CmicDmaRequest const r(read ? Sand::dmaRead() : Sand::dmaWrite(), c.host(id),
                           Sand::CmicSbusAddr(c.sbus(id), kBlockId), entries, kEntryBytes,
                           blocking);
    c.inFlight.push_back({id, r});
    c.configDir->requestConfigIs(c.key(id), r);
  }

  // Checks the bytes a finished request moved; true when all are right.
  bool verify(ChipUnderTest& c, ChipUnderTest::InFlight const& f) {
    U32 const entries = f.request.numEntries();
    U8 const* host = memory_->bytesAt(c.host(f.id), entries * kEntryBytes);
    bool const read = f.request.operation() == Sand::dmaRead();
    for (U32 i = 0; i < entries; ++i) {
      std::vector<U8> const table = c.model->tableEntry(c.tableBlock(), c.sbus(f.id) + i);
      for (U32 b = 0; b < kEntryBytes; ++b) {
        U8 const want = patternByte(c.index, f.id, i, b);
        U8 const got = read ? host[i * kEntryBytes + b] : (b < table.size() ? table[b] : 0);
        if (got != want) return false;
      }
    }
    c.bytesVerified += entries * kEntryBytes;
    return true;
  }

  // Collects the requests of `c` that have a final status, then keeps `kOutstanding` in flight.
  void serve(ChipUnderTest& c, U32 requests) {
    for (std::size_t k = 0; k < c.inFlight.size();) {
      ChipUnderTest::InFlight const f = c.inFlight[k];
      auto const config = c.configDir->requestConfig(c.key(f.id));
      auto const s = c.statusDir->status(c.key(f.id));
      if (!s || s->statusVersion() != config->configVersion() ||
          s->result() == Sand::dmaInProgress() || s->result() == Sand::dmaNotStarted()) {
        ++k;
        continue;
      }
      CmicDmaOperResult const r = s->result();
      ++c.results[r];
      ++c.completed;
      std::ostringstream what;
      what << c.ham->name() << " request " << f.id << " ended " << r;
      if (!c.pulled) {
        if (r != Sand::dmaSucceeded())
          c.problems.push_back(what.str());
        else if (!verify(c, f))
          c.problems.push_back(what.str() + " with the wrong bytes");
      } else if (r != Sand::dmaHwNotPresent()) {
        c.problems.push_back(what.str() + " after the card was pulled");
      }
      c.configDir->requestConfigDel(c.key(f.id));
      c.inFlight.erase(c.inFlight.begin() + static_cast<std::ptrdiff_t>(k));
    }
    while (c.inFlight.size() < kOutstanding && c.submitted < requests) submit(c);
  }

  std::string folder_;
  SentinelSigbusScope sentinel_;
  Zel::VirtualTime time_{1.0};
  Zel::Ptr<Zel::Clock> clock_ = Zel::Clock::ClockIs("clock");
  Zel::ActivityLoop loop_{clock_};
  Zel::Ptr<DmaMemoryRegion> memory_;
  std::vector<std::unique_ptr<ChipUnderTest>> chips_;
};

TEST_F(ManyChipsTest, ThirtyTwoChipsFinishWithEveryByteRightWhileOneIsPulled) {
  ASSERT_FALSE(folder_.empty());
  U32 const requests = static_cast<U32>(envCount("CMICDMA_MANY_REQUESTS", 200));
  build();
  bool pending = true;
  for (int step = 0; step < 200000 && pending; ++step) {
    pending = false;
    for (auto& c : chips_) {
      serve(*c, requests);
      if (!c->pulled && c->index == kPulledChip && c->completed >= kPullAfter) {
        // Mid-run: the chip has requests in flight and its engine a transfer under way.
        c->model->doRemove();
        c->pulled = true;
        c->completedBeforePull = c->completed;
      }
      pending = pending || c->completed < requests;
    }
    loop_.advanceBy(0.0001);
  }
  std::uint64_t bytes = 0, succeeded = 0, notPresent = 0;
  for (auto const& c : chips_) {
    SCOPED_TRACE(c->ham->name());
    for (std::string const& p : c->problems) ADD_FAILURE() << p;
    EXPECT_EQ(c->completed, requests) << "requests that did not end";
    EXPECT_EQ(c->engine->dmaHwPresent(), !c->pulled);
    bytes += c->bytesVerified;
    succeeded += c->results[Sand::dmaSucceeded()];
    notPresent += c->results[Sand::dmaHwNotPresent()];
    if (c->pulled) {
      EXPECT_EQ(c->results[Sand::dmaSucceeded()], c->completedBeforePull);
      EXPECT_EQ(c->results[Sand::dmaHwNotPresent()], requests - c->completedBeforePull);
    } else {
      EXPECT_EQ(c->engine->dmaCompletedCount(Sand::dmaSucceeded()), requests);
    }
  }
  EXPECT_TRUE(chips_[kPulledChip]->pulled);
  EXPECT_TRUE(SentinelSigbusScope::inForce());
  std::ostringstream summary;
  summary << "many chips: " << kChipCount << " chips, " << kChipCount * requests << " requests, "
          << succeeded << " succeeded with " << bytes << " bytes verified, " << notPresent
          << " dmaHwNotPresent on the pulled chip";
  std::cout << summary.str() << '\n';
  RecordProperty("figures", summary.str());
}

#ifdef CMICDMA_AGENT
// The host agent binary: 11 chips of each kind, one pulled after 40 of its requests. The agent
// exits 0 only when every request ended with a result its faults explain and no byte
// mismatched; its JSON summary shows the pulled chip.
TEST(ManyChipsAgentTest, AgentRunsThirtyThreeChipsWithOnePulled) {
  std::string const command = std::string(CMICDMA_AGENT) +
                              " --chip arad --chip fe1600 --chip fe3200 --chips 11 --requests 300"
                              " --pull fe3200-4@40 --json --no-progress 2>/dev/null";
  std::FILE* const pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  int const status = ::pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status)) << out;
  EXPECT_EQ(WEXITSTATUS(status), 0) << out;
  EXPECT_NE(out.find("\"pulled\":true"), std::string::npos) << out;
  std::size_t clean = 0;
  for (std::size_t at = 0; (at = out.find("\"mismatches\":0", at)) != std::string::npos; ++at)
    ++clean;
  EXPECT_EQ(clean, 33u) << "chips without a mismatched byte\n" << out;
  EXPECT_NE(out.find("dmaHwNotPresent"), std::string::npos) << out;
}
#endif

}  // namespace
}  // namespace Hardware::Test
