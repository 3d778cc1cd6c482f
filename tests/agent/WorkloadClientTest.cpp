// The workload client over a fake engine: it drives the directories as the engine's contract
// expects, and its verification catches every kind of wrong transfer.
#include "agent/WorkloadClient.h"

#include <gtest/gtest.h>

#include "FakeDmaEngine.h"

namespace Agent {
namespace {

using Test::FakeDmaEngine;
namespace Sand = Hardware::Sand;

// Bus address of the first byte of the rig's buffer. It is not 0, so a client that passed a plain
// offset would not reach the right bytes.
constexpr std::uint32_t kBus = 0x100000;

// Needs a virtual time installed by the test.
struct Rig {
  // Member order matters: the loop is built from the clock, and the client and engine come last so
  // that they are destroyed before the directories and the buffer they use.
  Zel::Ptr<Zel::Clock> clock = Zel::Clock::ClockIs();
  Zel::ActivityLoop loop{clock};
  Zel::Ptr<Sand::CmicDmaRequestConfigDir> dir =
      Sand::CmicDmaRequestConfigDir::CmicDmaRequestConfigDirIs("chip-0");
  Zel::Ptr<Sand::CmicDmaRequestStatusDir> statusDir =
      Sand::CmicDmaRequestStatusDir::CmicDmaRequestStatusDirIs("chip-0.status");
  WorkloadSettings settings;
  std::vector<std::uint8_t> dma;
  std::unique_ptr<FakeDmaEngine> engine;
  std::unique_ptr<WorkloadClient> client;

  explicit Rig(WorkloadSettings s, bool peek = true) : settings(s) {
    // Sized before data() is handed out below; a later resize could move the bytes and leave the
    // engine and the client with stale pointers.
    dma.resize(WorkloadClient::dmaBytesNeeded(s));
    // The one entry more than the client needs gives the writeTooFar fault room: it writes one
    // entry past the transfer, which must still land inside the table.
    std::size_t const tableBytes =
        std::size_t{WorkloadClient::tableEntriesNeeded(s) + 1} * s.entrySize;
    engine = std::make_unique<FakeDmaEngine>(dir, statusDir, clock, dma.data(), kBus, tableBytes);
    TableAccess table;
    table.sbusAddr = [](std::uint32_t e) { return Sand::CmicSbusAddr(e, 1); };
    if (peek)
      table.peek = [this](std::uint32_t e, std::span<std::uint8_t> out) {
        // The span is one entry long, so its size is also the step from entry to entry: entry 3 of
        // 12 bytes starts at byte 36.
        std::memcpy(out.data(), engine->table().data() + std::size_t{e} * out.size(), out.size());
        return true;
      };
    client = std::make_unique<WorkloadClient>("chip-0", "fake", s, dir, statusDir, clock,
                                              DmaSlice{dma.data(), kBus, dma.size()}, table);
  }

  // Steps of 10 microseconds match the delay with which the fake engine serves its queue. The
  // limit of 100000 steps, one virtual second, ends the run even if the client never finishes, so
  // tests check done() themselves.
  void run() {
    client->start();
    for (int i = 0; i < 100000 && !client->done(); ++i) loop.advanceBy(0.00001);
  }
};

// A load that reaches the client's different paths in one run: varied sizes, blocking requests,
// several in flight, and keys withdrawn. Tests change single fields of it, and the counts they
// expect, such as 400 and 300, rest on these values.
WorkloadSettings mixed() {
  WorkloadSettings s;
  s.requests = 400;
  s.entriesMin = 1;
  s.entriesMax = 40;
  s.entrySize = 12;
  s.blockingPercent = 20;
  s.outstanding = 4;
  s.withdrawPercent = 10;
  s.seed = 7;
  return s;
}

TEST(WorkloadClient, DrivesEveryRequestToItsFinalResultAndVerifiesTheBytes) {
  Zel::VirtualTime time(1.0);
  Rig rig(mixed());
  rig.run();
  ASSERT_TRUE(rig.client->done());
  ChipReport const& r = rig.client->report();
  EXPECT_EQ(r.requests, 400u);
  EXPECT_EQ(r.results.at("dmaSucceeded"), 400u);
  EXPECT_EQ(r.latencies.size(), 400u);
  EXPECT_EQ(r.mismatches, 0u);
  EXPECT_EQ(r.unexplained, 0u);
  EXPECT_GT(r.bytesVerified, 0u);
  EXPECT_TRUE(rig.client->problems().empty());
  // Kept `outstanding` in flight, sent blocking requests only to an idle engine.
  EXPECT_EQ(rig.engine->maxPending, 4u);
  EXPECT_GT(rig.engine->servedBlocking, 0u);
  EXPECT_EQ(rig.engine->blockingWhileBusy, 0u);
  // Keys were reused (versions above 1) and withdrawn (generations above 0).
  Zel::U32 highest = 0;
  bool withdrawn = false;
  for (auto const& [key, version] : rig.engine->highestVersion) {
    highest = std::max(highest, version);
    withdrawn = withdrawn || key.id() > 0;
  }
  EXPECT_GT(highest, 1u);
  EXPECT_TRUE(withdrawn);

  // The client removes its configs, and the engine answers each removal by deleting the matching
  // status, so both directories must end up empty.
  rig.client->withdrawAll();
  EXPECT_EQ(rig.dir->requestConfigs(), 0u);
  EXPECT_EQ(rig.statusDir->statuses(), 0u);
}

// Returns a copy, because the rig and its table are gone when the function ends. Each call
// installs its own virtual time starting at 1.0, so two runs differ only by their settings.
std::vector<std::uint8_t> tableAfterRun(WorkloadSettings const& s) {
  Zel::VirtualTime time(1.0);
  Rig rig(s);
  rig.run();
  return rig.engine->table();
}

TEST(WorkloadClient, SameSeedLaysTheSameBytes) {
  WorkloadSettings other = mixed();
  other.seed = 8;
  EXPECT_EQ(tableAfterRun(mixed()), tableAfterRun(mixed()));
  EXPECT_NE(tableAfterRun(mixed()), tableAfterRun(other));
}

// A fault with the findings it must lead to. The two flags say only whether the report's count is
// above zero, and peek says whether the client may look into the table directly.
struct FaultCase {
  char const* name;
  FakeDmaEngine::Fault fault;
  bool peek;
  bool mismatches;
  bool unexplained;
};

class WorkloadClientFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(WorkloadClientFaults, AreFoundAndReported) {
  FaultCase const& c = GetParam();
  WorkloadSettings s = mixed();
  s.withdrawPercent = 0;
  Zel::VirtualTime time(1.0);
  Rig rig(s, c.peek);
  // Set after the rig has built the engine and before the first request, so the whole run sees the
  // fault.
  rig.engine->fault = c.fault;
  rig.run();
  ASSERT_TRUE(rig.client->done());
  ChipReport const& r = rig.client->report();
  EXPECT_EQ(r.mismatches > 0, c.mismatches);
  EXPECT_EQ(r.unexplained > 0, c.unexplained);
  EXPECT_FALSE(rig.client->problems().empty());
}

// The failWrites case expects no mismatch: no write succeeds, so there are no known bytes to
// compare with, and the failures count as unexplained because failuresExpected is not set. The
// last argument names each test after its case.
INSTANTIATE_TEST_SUITE_P(
    Cases, WorkloadClientFaults,
    ::testing::Values(
        FaultCase{"corruptRead", FakeDmaEngine::Fault::corruptRead, true, true, false},
        // Without a look at the table, a neighbour overwritten is found by its read-back.
        FaultCase{"writeTooFarNoPeek", FakeDmaEngine::Fault::writeTooFar, false, true, false},
        FaultCase{"writeTooFar", FakeDmaEngine::Fault::writeTooFar, true, true, false},
        FaultCase{"readTooFar", FakeDmaEngine::Fault::readTooFar, true, true, false},
        FaultCase{"failWrites", FakeDmaEngine::Fault::failWrites, true, false, true}),
    [](auto const& info) { return std::string(info.param.name); });

TEST(WorkloadClient, InjectedFailuresAreExplainedAndForgetTheirRange) {
  WorkloadSettings s = mixed();
  // The only setting that differs from the failWrites case above in how failures are judged: the
  // same dmaFailed results now count as explained.
  s.failuresExpected = true;
  Zel::VirtualTime time(1.0);
  Rig rig(s);
  rig.engine->fault = FakeDmaEngine::Fault::failWrites;
  rig.run();
  ChipReport const& r = rig.client->report();
  EXPECT_GT(r.results.at("dmaFailed"), 0u);
  EXPECT_EQ(r.unexplained, 0u);
  EXPECT_EQ(r.mismatches, 0u);  // nothing was ever known, so nothing was compared
  EXPECT_EQ(r.bytesVerified, 0u);
}

TEST(WorkloadClient, AfterThePullOnlyHwNotPresentIsExplained) {
  Zel::VirtualTime time(1.0);
  Rig rig(mixed());
  std::uint64_t pulledAt = 0;
  rig.client->afterCompletionIs([&](std::uint64_t n) {
    // Only the client is told of the pull; the engine is left alone. Of the 400 requests, the 300
    // after this one still succeed, which a pulled chip could not do.
    if (n == 100) {
      pulledAt = n;
      rig.client->pulledIs(true);
    }
  });
  rig.run();
  EXPECT_EQ(pulledAt, 100u);
  // The fake engine keeps succeeding: every request counted after the pull is a fault.
  EXPECT_EQ(rig.client->report().unexplained, 300u);
}

}  // namespace
}  // namespace Agent
