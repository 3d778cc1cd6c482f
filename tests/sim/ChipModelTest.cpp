// The three chip models driven through their register windows as their HAMs drive them, in
// step mode: bytes moved each way, timing, status bits, faults, abort and rejected programming.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "SimTestSupport.h"
#include "platform/MmioHamImpl.h"
#include "runtime/Exception.h"

namespace Hardware::Sim::Test {
namespace {

// Valid bus addresses run from 0x10000000 up to but not including 0x10100000, and every buffer in
// these tests is placed against that range. The rejection cases lean on both ends: kBusBase +
// kMemoryBytes is the first address past the memory, and 0x1000 lies below it.
constexpr U32 kBusBase = 0x10000000;
constexpr U32 kMemoryBytes = 1u << 20;
constexpr U32 kSbus = 0x1000;
// One microsecond per entry, in the model's own time: the tests pass the time to step(), so a
// three-entry transfer is due 3e-6 after the step that took its start and nothing waits on a real
// clock.
constexpr Seconds kLatency = 0.000001;

// Runs every test once per chip driver, each with its own scratch directory, DMA memory, model and
// register access. chip().start() and chip().abort() only write registers; the model acts on them
// when step(now) is called. A timed transfer therefore needs two steps: one that takes the start
// and fixes its start time, and one at or after start + entries * latency that moves the bytes and
// sets done. Results are read back through the same window, so the registers are checked along
// with the memory.
class ChipModelTest : public ::testing::TestWithParam<ChipDriver const*> {
 protected:
  // The order matters: the model is built on the DMA memory, and the register access opens the
  // window by the path the model reports, so the model has to exist first.
  void SetUp() override {
    memory_ = DmaMemoryRegion::DmaMemoryRegionIs({"", kBusBase, kMemoryBytes});
    ChipModelSettings s;
    s.latencyPerEntry = kLatency;
    model_ = chip().kind.model(dir_.file("window"), memory_, s);
    bus_ = Fru::MmioHamImpl::MmioHamImplIs(model_->windowPath());
  }

  ChipDriver const& chip() const { return *GetParam(); }
  // Callers index well beyond `bytes`, and once at -1, so they rely on the region being one
  // contiguous block and must keep base plus index inside kMemoryBytes themselves.
  U8* host(U32 bus, U32 bytes = 1) const { return memory_->bytesAt(bus, bytes); }
  U32 result(bool toHost) const {
    U32 v = 0;
    bus_->read32(chip().resultAddress(toHost), v);
    return v;
  }
  // True if any bit of the mask is set. A window reading 0xFFFFFFFF therefore counts as done and
  // as error, which is why the all-ones test compares the whole word instead.
  bool done(bool toHost) const { return result(toHost) & chip().doneMask; }
  bool error(bool toHost) const { return result(toHost) & chip().errorMask; }

  // Fills `entries` table entries of `bytes` each with pattern `seed`.
  void fillTable(U32 block, U32 sbus, U32 entries, U32 bytes, U32 seed) {
    // Entry i goes to SBUS address sbus + i, one address per entry whatever its size in bytes.
    for (U32 i = 0; i < entries; ++i) {
      std::vector<U8> e(bytes);
      for (U32 b = 0; b < bytes; ++b) e[b] = patternByte(seed, i, b);
      model_->tableEntryIs(block, sbus + i, e);
    }
  }
  // Lays the entries end to end, entry i at offset i * bytes, with the same bytes fillTable()
  // gives entry i for that seed. One patternByte(seed, i, b) can thus check a transfer in either
  // direction.
  void fillHost(U32 bus, U32 entries, U32 bytes, U32 seed) {
    for (U32 i = 0; i < entries; ++i)
      for (U32 b = 0; b < bytes; ++b) host(bus)[i * bytes + b] = patternByte(seed, i, b);
  }

  ScratchDir dir_;
  Zel::Ptr<DmaMemoryRegion> memory_;
  Zel::Ptr<ChipModel> model_;
  Zel::Ptr<Fru::MmioHamImpl> bus_;
};

TEST_P(ChipModelTest, ReadCopiesTableEntriesToHostAfterTheModelledTime) {
  Programmed const p{true, kBusBase + 0x100, kSbus, 3, 8};
  U32 const block = chip().kind.tableBlockOf(p.blockId);
  fillTable(block, kSbus, 4, 8, 1);  // one entry more than asked for
  // The marker covers the bytes on both sides of the 24-byte buffer at offset 0x100, so a write
  // just before or just after it shows up in the checks below.
  std::memset(host(kBusBase), 0xEE, 0x200);
  chip().start(*bus_, p, {});
  model_->step(10.0);
  EXPECT_FALSE(done(true));
  // Just short of the end, at 2.997 of the 3 microseconds; a model that finished early would fail
  // here.
  model_->step(10.0 + 3 * kLatency * 0.999);
  EXPECT_FALSE(done(true));
  EXPECT_EQ(host(p.hostAddress)[0], 0xEE) << "no byte moves before the transfer ends";
  // Lands exactly on the due time: the transfer has to be over at that moment, not only after it.
  model_->step(10.0 + 3 * kLatency);
  EXPECT_TRUE(done(true));
  EXPECT_FALSE(error(true));
  for (U32 i = 0; i < 3; ++i)
    for (U32 b = 0; b < 8; ++b)
      ASSERT_EQ(host(p.hostAddress)[i * 8 + b], patternByte(1, i, b)) << i << "/" << b;
  EXPECT_EQ(host(p.hostAddress)[24], 0xEE) << "the fourth entry stays in the table";
  EXPECT_EQ(host(p.hostAddress)[-1], 0xEE);
  ChipModelCounts const c = model_->counts();
  EXPECT_EQ(c.succeeded, 1u);
  EXPECT_EQ(c.bytesToHost, 24u);
}

TEST_P(ChipModelTest, ReadFindsZerosWhereTheTableHoldsNothing) {
  // Must be the block that start() uses when the Programmed value names none, as below; with
  // another block the read would find only zeros.
  U32 const block = chip().kind.tableBlockOf(5);
  model_->tableEntryIs(block, kSbus, {1, 2, 3, 4});  // shorter than the entries read
  model_->tableEntryIs(block, kSbus + 2, {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9});  // longer
  std::memset(host(kBusBase), 0xEE, 64);
  chip().start(*bus_, {true, kBusBase, kSbus, 3, 8}, {});
  model_->step(0.0);
  model_->step(1.0);
  ASSERT_TRUE(done(true));
  std::vector<U8> const got(host(kBusBase), host(kBusBase) + 25);
  // Three entries of 8 bytes: the 4-byte one is padded with four zeros, the one never set gives
  // eight zeros, and the 12-byte one is cut to 8. The 25th byte is the marker, showing that the
  // cut entry did not spill.
  std::vector<U8> want = {1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 9, 9, 9, 9, 9, 9, 9};
  want.push_back(0xEE);
  EXPECT_EQ(got, want);
}

TEST_P(ChipModelTest, WriteCopiesHostBytesIntoTheTable) {
  Programmed const p{false, kBusBase + 0x400, kSbus, 5, 12};
  // Six entries are prepared but five are programmed, so a model that copied one too many would
  // leave a sixth entry in the table.
  fillHost(p.hostAddress, 6, 12, 2);
  chip().start(*bus_, p, {});
  model_->step(1.0);
  // The start has been taken but the transfer is not due, and a write must not reach the table
  // before its end.
  EXPECT_EQ(model_->tableEntryCount(), 0u);
  model_->step(1.0 + 5 * kLatency);
  EXPECT_TRUE(done(false));
  EXPECT_FALSE(error(false));
  U32 const block = chip().kind.tableBlockOf(p.blockId);
  for (U32 i = 0; i < 5; ++i) {
    std::vector<U8> want(12);
    for (U32 b = 0; b < 12; ++b) want[b] = patternByte(2, i, b);
    EXPECT_EQ(model_->tableEntry(block, kSbus + i), want) << "entry " << i;
  }
  EXPECT_EQ(model_->tableEntryCount(), 5u) << "nothing past the last entry";
  EXPECT_EQ(model_->counts().bytesToTable, 60u);
}

// A random mix of entries set by hand (empty, short, long, and longer than a chip's entries
// get) and of read and write transfers over overlapping ranges, against a plain map of entries:
// after each step the table holds, and a read delivers, what the map says.
TEST_P(ChipModelTest, TableMemoryHoldsWhatWasLastWrittenInEachEntry) {
  U32 const block = chip().kind.tableBlockOf(5);
  U32 const otherBlock = block + 1;  // set by hand only: must never show in `block`
  std::map<std::pair<U32, U32>, std::vector<U8>> model;
  // The fixed seed makes a failing step number repeatable with the same standard library; adding
  // or reordering a draw changes everything that follows it.
  std::mt19937 random(11);
  auto draw = [&](U32 n) { return std::uniform_int_distribution<U32>(0, n - 1)(random); };
  U32 const sizes[] = {4, 8, 16, 20, 64};
  Seconds now = 1.0;
  for (U32 step = 0; step < 300; ++step) {
    SCOPED_TRACE(step);
    // Transfers begin between kSbus - 70 and kSbus + 329 and cover up to 150 entries, so they
    // often overlap earlier ones in part.
    U32 const sbus = kSbus - 70 + draw(400);
    U32 const op = draw(3);
    if (op == 0) {
      // Length 0 is a real case: an empty entry still gets a key in the map and so must be counted
      // by tableEntryCount(), although tableEntry() returns the same empty vector for it as for an
      // entry never set.
      U32 const lengths[] = {0, 3, 8, 16, 24, 1100, 2000};
      std::vector<U8> bytes(lengths[draw(7)]);
      for (U8& b : bytes) b = static_cast<U8>(draw(256));
      U32 const where = draw(4) == 0 ? otherBlock : block;
      model_->tableEntryIs(where, sbus, bytes);
      model[{where, sbus}] = bytes;
    } else {
      bool const toHost = op == 1;
      U32 const entries = 1 + draw(150);
      U32 const entryBytes = sizes[draw(5)];
      std::size_t const bytes = std::size_t{entries} * entryBytes;
      // Asks for one byte more than the transfer, at most 150 * 64 + 1 = 9601, to hold the guard
      // byte behind it.
      U8* const h = host(kBusBase, static_cast<U32>(bytes + 1));
      // The loop runs through i == bytes on purpose, to fill the guard too. For a write these
      // bytes are the source; for a read they are noise that the transfer must replace, including
      // with zeros where the table is short.
      for (std::size_t i = 0; i <= bytes; ++i) h[i] = static_cast<U8>(draw(256));
      U8 const guard = h[bytes];
      chip().start(*bus_, {toHost, kBusBase, sbus, entries, entryBytes}, {});
      model_->step(now);
      // The longest transfer takes 150 microseconds, far less than the one second that `now` then
      // advances, so transfers never overlap in time.
      model_->step(now + entries * kLatency);
      now += 1.0;
      ASSERT_TRUE(done(toHost));
      ASSERT_FALSE(error(toHost));
      for (U32 i = 0; i < entries; ++i) {
        U8* const e = h + std::size_t{i} * entryBytes;
        if (toHost) {
          // Starts as zeros and takes at most entryBytes from the map, which gives the cut or
          // padded entry a read must deliver. A 3-byte entry read at size 8 is three bytes and
          // five zeros.
          std::vector<U8> want(entryBytes, 0);
          if (auto const it = model.find({block, sbus + i}); it != model.end())
            std::copy_n(it->second.begin(), std::min<std::size_t>(it->second.size(), entryBytes),
                        want.begin());
          ASSERT_EQ(std::vector<U8>(e, e + entryBytes), want) << "entry " << i;
        } else {
          // A write replaces the whole entry and does not patch its front: writing 4 bytes over an
          // entry of 1100 leaves an entry of 4.
          model[{block, sbus + i}] = std::vector<U8>(e, e + entryBytes);
        }
      }
      ASSERT_EQ(h[bytes], guard) << "a byte past the transfer";
    }
    ASSERT_EQ(model_->tableEntryCount(), model.size());
    for (U32 k = 0; k < 8; ++k) {
      U32 const where = k == 0 ? otherBlock : block;
      // Looks from kSbus - 80 to kSbus + 339, a little below the lowest address ever written, so
      // entries that were never set are checked too.
      U32 const at = kSbus - 80 + draw(420);
      auto const it = model.find({where, at});
      ASSERT_EQ(model_->tableEntry(where, at), it == model.end() ? std::vector<U8>() : it->second)
          << where << ":" << at;
      // A look of a given size: the entry cut or padded with zeros, as a read delivers it.
      std::vector<U8> into(sizes[draw(5)] + draw(2), 0xEE);
      model_->tableEntryInto(where, at, into);
      std::vector<U8> want(into.size(), 0);
      if (it != model.end())
        std::copy_n(it->second.begin(), std::min(it->second.size(), want.size()), want.begin());
      ASSERT_EQ(into, want) << where << ":" << at;
    }
  }
  EXPECT_EQ(model_->counts().rejected, 0u);
}

TEST_P(ChipModelTest, ARestartAfterTheEndRunsTheNewTransfer) {
  // The HAM leaves the start value in place after a transfer; the next start rewrites it.
  for (U32 round = 0; round < 3; ++round) {
    // Each round uses its own buffer, table address and pattern, so a result left by the round
    // before cannot pass for this one.
    Programmed const p{false, kBusBase + 0x40 * round, kSbus + 0x10 * round, 2, 4};
    fillHost(p.hostAddress, 2, 4, 10 + round);
    chip().start(*bus_, p, {});
    model_->step(round);
    model_->step(round + 0.5);
    ASSERT_TRUE(done(false)) << "round " << round;
    EXPECT_EQ(model_->tableEntry(chip().kind.tableBlockOf(5), p.sbusAddress)[0],
              patternByte(10 + round, 0, 0));
  }
  EXPECT_EQ(model_->counts().succeeded, 3u);
}

TEST_P(ChipModelTest, ZeroEntriesEndAtOnceMovingNothing) {
  chip().start(*bus_, {false, kBusBase, kSbus, 0, 8}, {});
  // One step is enough because zero entries take zero time. The transfer ends as done without
  // error, so an empty request is a success and not a rejection.
  model_->step(0.0);
  EXPECT_TRUE(done(false));
  EXPECT_FALSE(error(false));
  EXPECT_EQ(model_->tableEntryCount(), 0u);
}

TEST_P(ChipModelTest, InjectedFailureSetsErrorAndMovesNothing) {
  // At rate 1.0 every transfer fails. A failed transfer still sets done, so the host must look at
  // the error bit as well before it trusts the data.
  model_->failureRateIs(1.0);
  std::memset(host(kBusBase), 0xEE, 64);
  fillTable(chip().kind.tableBlockOf(5), kSbus, 4, 8, 3);
  chip().start(*bus_, {true, kBusBase, kSbus, 4, 8}, {});
  model_->step(0.0);
  model_->step(1.0);
  EXPECT_TRUE(done(true));
  EXPECT_TRUE(error(true));
  EXPECT_EQ(host(kBusBase)[0], 0xEE);
  EXPECT_EQ(model_->counts().failed, 1u);
}

TEST_P(ChipModelTest, StalledTransferNeverEndsUntilAbortedAndTheChannelThenWorks) {
  model_->stallRateIs(1.0);
  chip().start(*bus_, {false, kBusBase, kSbus, 2, 8}, {});
  model_->step(0.0);
  // The two entries were due after 2 microseconds; 1000 seconds later the channel must still not
  // report done.
  model_->step(1000.0);
  EXPECT_FALSE(done(false));
  // The FE HAMs take a read of 0 for a reset device; a running Arad channel reads 0.
  if (&chip() != &kAradDriver) {
    EXPECT_NE(result(false), 0u);
  }
  chip().abort(*bus_, false);
  // The time is the same as in the step before: an abort takes effect at the next look and does
  // not need time to pass.
  model_->step(1000.0);
  EXPECT_TRUE(done(false));
  EXPECT_TRUE(error(false));
  EXPECT_EQ(model_->tableEntryCount(), 0u);

  // Has to come before the step that takes the next start, or that transfer would stall as well.
  model_->stallRateIs(0.0);
  fillHost(kBusBase, 2, 8, 4);
  chip().start(*bus_, {false, kBusBase, kSbus, 2, 8}, {});
  model_->step(1001.0);
  model_->step(1002.0);
  EXPECT_TRUE(done(false));
  EXPECT_FALSE(error(false));
  EXPECT_EQ(model_->tableEntryCount(), 2u);
  ChipModelCounts const c = model_->counts();
  EXPECT_EQ(c.stalled, 1u);
  EXPECT_EQ(c.aborted, 1u);
  EXPECT_EQ(c.succeeded, 1u);
}

TEST_P(ChipModelTest, AnAbortAndTheNextStartBetweenTwoLooksRunTheNextTransfer) {
  // A device that looks now and then sees the engine's abort of a stalled transfer and its next
  // start (on the FE1600 often with the same start word) only as what they leave behind.
  model_->stallRateIs(1.0);
  chip().start(*bus_, {false, kBusBase, kSbus, 2, 8}, {});
  model_->step(0.0);
  // The stall is decided when step(0.0) takes the first start, so lowering the rate now does not
  // release that transfer; it only lets the next one run. The counts at the end expect one stalled
  // and one succeeded.
  model_->stallRateIs(0.0);
  chip().abort(*bus_, false);
  fillHost(kBusBase + 0x100, 2, 8, 6);
  chip().start(*bus_, {false, kBusBase + 0x100, kSbus + 0x20, 2, 8}, {});
  // This single look has to account for both events: end the stalled transfer as aborted and take
  // the new start, which the look at 2.0 then finishes.
  model_->step(1.0);
  model_->step(2.0);
  ASSERT_TRUE(done(false));
  EXPECT_FALSE(error(false));
  EXPECT_EQ(model_->tableEntry(chip().kind.tableBlockOf(5), kSbus + 0x20)[0], patternByte(6, 0, 0));
  EXPECT_TRUE(model_->tableEntry(chip().kind.tableBlockOf(5), kSbus).empty());
  ChipModelCounts const c = model_->counts();
  EXPECT_EQ(c.stalled, 1u);
  EXPECT_EQ(c.aborted, 1u);
  EXPECT_EQ(c.succeeded, 1u);
}

TEST_P(ChipModelTest, AbortBeforeTheEndStopsTheTransfer) {
  std::memset(host(kBusBase), 0xEE, 64);
  fillTable(chip().kind.tableBlockOf(5), kSbus, 4, 8, 5);
  chip().start(*bus_, {true, kBusBase, kSbus, 4, 8}, {});
  model_->step(0.0);
  chip().abort(*bus_, true);
  // By now the 4-microsecond transfer is long due as well as aborted. The abort must win: no bytes
  // move, and it counts as aborted, not as succeeded.
  model_->step(1.0);
  EXPECT_EQ(host(kBusBase)[0], 0xEE);
  EXPECT_TRUE(done(true) && error(true));
  EXPECT_EQ(model_->counts().aborted, 1u);
  EXPECT_EQ(model_->counts().succeeded, 0u);
}

TEST_P(ChipModelTest, AllOnesFaultHoldsEveryRegisterAtAllOnesWhateverTheHostWrites) {
  chip().start(*bus_, {false, kBusBase, kSbus, 4, 8}, {});
  model_->step(0.0);
  model_->registerFaultIs(RegisterFault::allOnes);
  // Read without a step in between, so setting the fault must change the window at once.
  EXPECT_EQ(result(false), 0xFFFFFFFFu);
  chip().start(*bus_, {true, kBusBase, kSbus, 4, 8}, {});
  // The start just written has overwritten some registers; this step must put them back to all
  // ones and must not take the start.
  model_->step(1.0);
  EXPECT_EQ(result(true), 0xFFFFFFFFu);
  EXPECT_EQ(result(false), 0xFFFFFFFFu);
  EXPECT_EQ(model_->tableEntryCount(), 0u) << "the dropped write moved nothing";

  model_->registerFaultIs(RegisterFault::none);
  // Clearing the fault leaves the registers at zero, and the transfer interrupted by the fault
  // does not resume. The channel then takes a new start as usual.
  EXPECT_EQ(result(false), 0u);
  chip().start(*bus_, {false, kBusBase, kSbus, 1, 8}, {});
  model_->step(2.0);
  model_->step(3.0);
  EXPECT_TRUE(done(false));
  EXPECT_EQ(model_->tableEntryCount(), 1u);
}

TEST_P(ChipModelTest, ResetFaultReadsZeroAndDropsTheTransfer) {
  chip().start(*bus_, {false, kBusBase, kSbus, 4, 8}, {});
  model_->step(0.0);
  model_->registerFaultIs(RegisterFault::reset);
  chip().start(*bus_, {false, kBusBase, kSbus, 4, 8}, {});
  model_->step(1.0);
  EXPECT_EQ(result(false), 0u);
  EXPECT_EQ(model_->tableEntryCount(), 0u);
  // Only the start before the fault counts; the one written during the reset is dropped.
  EXPECT_EQ(model_->counts().started, 1u);
}

TEST_P(ChipModelTest, RemovalTruncatesTheWindowSoTheNextAccessRaisesSigbus) {
  chip().start(*bus_, {false, kBusBase, kSbus, 4, 8}, {});
  model_->step(0.0);
  model_->doRemove();
  EXPECT_TRUE(model_->removed());
  Fru::MmioHamImpl* const bus = bus_.ptr();
  // Worked out before the guarded calls, so that only the register access itself runs inside
  // raisesSigbus().
  U32 const address = chip().resultAddress(false);
  U32 value = 0;
  EXPECT_TRUE(raisesSigbus([&] { bus->read32(address, value); }));
  EXPECT_TRUE(raisesSigbus([&] { bus->write32(address, 1); }));
  model_->step(5.0);  // a removed device does nothing, and does not fault itself
  EXPECT_EQ(model_->tableEntryCount(), 0u);
}

TEST_P(ChipModelTest, SameSeedSameOutcomes) {
  // Runs 16 one-entry writes and records which ended with the error bit. Both runs must go through
  // the same calls in the same order for their random outcomes to match.
  auto outcomes = [&](Zel::Ptr<ChipModel> const& m, Zel::Ptr<Fru::MmioHamImpl> const& bus) {
    m->failureRateIs(0.5);
    std::vector<bool> failed;
    for (int i = 0; i < 16; ++i) {
      chip().start(*bus, {false, kBusBase, kSbus, 1, 4}, {});
      m->step(i);
      m->step(i + 0.5);
      U32 v = 0;
      bus->read32(chip().resultAddress(false), v);
      failed.push_back(v & chip().errorMask);
    }
    return failed;
  };
  std::vector<bool> const first = outcomes(model_, bus_);
  // Built from the first model's settings so that it draws the same outcomes, but with its own
  // window file, so the two devices share no registers.
  auto again = chip().kind.model(dir_.file("again"), memory_, model_->settings());
  auto againBus = Fru::MmioHamImpl::MmioHamImplIs(again->windowPath());
  EXPECT_EQ(outcomes(again, againBus), first);
  // Without these two checks, a model that always failed or never failed would also pass the
  // comparison above.
  EXPECT_NE(std::count(first.begin(), first.end(), true), 0);
  EXPECT_NE(std::count(first.begin(), first.end(), false), 0);
}

TEST_P(ChipModelTest, BadSettingsAreRefusedAndChangeNothing) {
  EXPECT_THROW(model_->failureRateIs(1.5), Zel::RangeException);
  EXPECT_THROW(model_->stallRateIs(-0.1), Zel::RangeException);
  EXPECT_THROW(model_->latencyPerEntryIs(-1.0), Zel::RangeException);
  EXPECT_THROW(model_->latencyPerEntryIs(std::numeric_limits<double>::infinity()),
               Zel::RangeException);
  // The setters must check before they store: after the refused calls the settings still hold the
  // values from SetUp().
  EXPECT_EQ(model_->settings().failureRate, 0.0);
  EXPECT_EQ(model_->settings().latencyPerEntry, kLatency);
  ChipModelSettings bad;
  bad.stallRate = 2.0;
  EXPECT_THROW(chip().kind.model(dir_.file("bad"), memory_, bad), Zel::RangeException);
  EXPECT_THROW(chip().kind.model(dir_.file("no/such/dir/window"), memory_, {}),
               Zel::RangeException);
}

// The title becomes part of the test name, so each must be unique and hold only letters, digits
// and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Chips, ChipModelTest, ::testing::ValuesIn(kChipDrivers),
                         [](auto const& info) { return std::string(info.param->kind.title); });

// Bytes per entry that each model moves for an entry size as its HAM programs it (0: the
// model rejects the start with the error bit).
struct EntrySizeCase {
  U32 requested;
  U32 arad;
  U32 fe1600;
  U32 fe3200;
};
// In these rows the Arad column is the size modulo 128 (132 gives 4, 1020 gives 124), and the
// FE3200 column is the size modulo 1024. The FE1600 column rounds down to a multiple of 4 (6 gives
// 4, 2 gives 0), and 1024 gives 0 there too.
constexpr EntrySizeCase kEntrySizes[] = {
    {8, 8, 8, 8},         {4, 4, 4, 4},       {6, 6, 4, 6},       {2, 2, 0, 2},
    {124, 124, 124, 124}, {128, 0, 128, 128}, {132, 4, 132, 132}, {1020, 124, 1020, 1020},
    {1024, 0, 0, 0},
};

TEST(ChipModelEntrySize, EachChipTakesTheEntrySizeFromItsOwnFields) {
  for (ChipDriver const* chip : kChipDrivers) {
    for (EntrySizeCase const& c : kEntrySizes) {
      U32 const want = chip == &kAradDriver ? c.arad : chip == &kFe1600Driver ? c.fe1600 : c.fe3200;
      ScratchDir dir;
      auto memory = DmaMemoryRegion::DmaMemoryRegionIs({"", kBusBase, kMemoryBytes});
      ChipModelSettings immediate;
      // With no latency the transfer is due in the step that takes its start, so one step is
      // enough below.
      immediate.latencyPerEntry = 0;
      auto model = chip->kind.model(dir.file("window"), memory, immediate);
      auto bus = Fru::MmioHamImpl::MmioHamImplIs(model->windowPath());
      std::memset(memory->bytesAt(kBusBase, 4096), 0x5A, 4096);
      chip->start(*bus, {false, kBusBase, kSbus, 2, c.requested}, {});
      model->step(1.0);
      U32 v = 0;
      bus->read32(chip->resultAddress(false), v);
      SCOPED_TRACE(std::string(chip->kind.title) + " entry size " + std::to_string(c.requested));
      EXPECT_TRUE(v & chip->doneMask);
      EXPECT_EQ((v & chip->errorMask) != 0, want == 0);
      // The second of the two entries is read. After a rejected start it does not exist, and its
      // empty vector matches the expected size 0.
      std::vector<U8> const entry = model->tableEntry(chip->kind.tableBlockOf(5), kSbus + 1);
      EXPECT_EQ(entry.size(), want);
    }
  }
}

// A register write the HAM would never make, put in just before the start: the model ends the
// transfer at once with done and error (and, on the FE3200, the reason's status bit).
struct RejectCase {
  ChipDriver const* chip;
  char const* what;
  bool toHost;
  RegisterWrite write;
  // Bits that must all be set in the result register; other bits may be set as well.
  U32 statusBits;
};
// Each write spoils one thing in an otherwise valid transfer of two 8-byte entries. A buffer 8
// bytes before the end of DMA memory holds the first entry but not the second, so the whole 16
// bytes must be checked, not just the start address. An entry count of 0xFFFFFFFF times 8 bytes
// does not fit in 32 bits, so a length computed in 32 bits would wrap.
RejectCase const kRejects[] = {
    {.chip = &kAradDriver,
     .what = "opcode 5",
     .toHost = true,
     .write = {Arad::cmicOpcodeRegAddr(1, 0), (5u << 26) | (8u << 7) | 8},
     .statusBits = 0x3},
    {.chip = &kAradDriver,
     .what = "dmaBit clear",
     .toHost = true,
     .write = {Arad::cmicOpcodeRegAddr(1, 0), (7u << 26) | (8u << 7)},
     .statusBits = 0x3},
    {.chip = &kAradDriver,
     .what = "dlen 0",
     .toHost = false,
     .write = {Arad::cmicOpcodeRegAddr(1, 1), (9u << 26) | 8},
     .statusBits = 0x3},
    {.chip = &kAradDriver,
     .what = "words in the read field of a write",
     .toHost = false,
     .write = {Arad::cmicRequestRegAddr(1, 1), 2},
     .statusBits = 0x3},
    {.chip = &kAradDriver,
     .what = "reserved opcode bit",
     .toHost = true,
     .write = {Arad::cmicOpcodeRegAddr(1, 0), (7u << 26) | (8u << 7) | 8 | 0x10},
     .statusBits = 0x3},
    {.chip = &kAradDriver,
     .what = "buffer past DMA memory",
     .toHost = true,
     .write = {Arad::cmicHostMemStartRegAddr(1, 0), kBusBase + kMemoryBytes - 8},
     .statusBits = 0x3},
    {.chip = &kAradDriver,
     .what = "buffer below DMA memory",
     .toHost = false,
     .write = {Arad::cmicHostMemStartRegAddr(1, 1), 0x1000},
     .statusBits = 0x3},
    {.chip = &kFe1600Driver,
     .what = "buffer past DMA memory",
     .toHost = true,
     .write = {0x420, kBusBase + kMemoryBytes},
     .statusBits = 0x8},
    {.chip = &kFe1600Driver,
     .what = "entry count overflowing the bus",
     .toHost = false,
     .write = {0x448, 0xFFFFFFFFu},
     .statusBits = 0x8},
    {.chip = &kFe3200Driver,
     .what = "read opcode on the write channel",
     .toHost = false,
     .write = {0x3165C, (8u << 7) | 0x1CA00000},
     .statusBits = 0x3 | 0x40},
    {.chip = &kFe3200Driver,
     .what = "beats disagree with dlen",
     .toHost = true,
     .write = {0x31604, 7},
     .statusBits = 0x3 | 0x20},
    {.chip = &kFe3200Driver,
     .what = "write channel beats unshifted",
     .toHost = false,
     .write = {0x31654, 2},
     .statusBits = 0x3 | 0x20},
    {.chip = &kFe3200Driver,
     .what = "buffer past DMA memory, read",
     .toHost = true,
     .write = {0x31614, kBusBase + kMemoryBytes - 4},
     .statusBits = 0x3 | 0x4},
    {.chip = &kFe3200Driver,
     .what = "buffer past DMA memory, write",
     .toHost = false,
     .write = {0x31664, kBusBase + kMemoryBytes - 4},
     .statusBits = 0x3 | 0x8},
};

TEST(ChipModelReject, ProgrammingTheHamNeverWritesEndsWithTheErrorBit) {
  for (RejectCase const& c : kRejects) {
    SCOPED_TRACE(std::string(c.chip->kind.title) + ": " + c.what);
    ScratchDir dir;
    auto memory = DmaMemoryRegion::DmaMemoryRegionIs({"", kBusBase, kMemoryBytes});
    auto model = c.chip->kind.model(dir.file("window"), memory, {});
    auto bus = Fru::MmioHamImpl::MmioHamImplIs(model->windowPath());
    std::memset(memory->bytesAt(kBusBase, 64), 0xEE, 64);
    c.chip->start(*bus, {c.toHost, kBusBase, kSbus, 2, 8}, {c.write});
    // A single step at time 0 with the default settings: the rejection must come in the same look
    // that takes the start, without waiting for any latency.
    model->step(0.0);
    U32 v = 0;
    bus->read32(c.chip->resultAddress(c.toHost), v);
    // Compares against the full set of bits, since a plain non-zero test would pass with only one
    // of them set.
    EXPECT_EQ(v & c.statusBits, c.statusBits);
    EXPECT_TRUE(v & c.chip->doneMask);
    EXPECT_TRUE(v & c.chip->errorMask);
    EXPECT_EQ(model->tableEntryCount(), 0u);
    EXPECT_EQ(memory->bytesAt(kBusBase, 1)[0], 0xEE);
    EXPECT_EQ(model->counts().rejected, 1u);
  }
}

}  // namespace
}  // namespace Hardware::Sim::Test
