// The Arad HAM register by register: start sequences and their field packing, status decoding
// with the in-progress flags after it, aborts, the read-channel status, cmicId read afresh, the
// direction assertions, the range refusal, and the chip-side SIGBUS guard on a genuine bus
// error with the blocking poll loop of dosigTriggerDma.
#include "chipham/AradCmicDmaChipHam.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ChipHamTesting.h"
#include "RecordingHamImpl.h"
#include "chipham/ChipHamTrace.h"
#include "platform/AradConstants.h"

namespace Hardware::Sand {
namespace {

using Test::DmaWindowScope;
using Test::readOf;
using Test::RecordingHamImpl;
using Test::RegisterAccess;
using Test::TraceLevelsScope;
using Test::writeOf;
using Zel::U32;
namespace Regs = AradConstants;

// The DMA window is 1 MiB long and kEnd is its first address outside. kBuf lies 0x400 bytes in,
// which leaves 0xFFC00 bytes for a transfer.
constexpr U32 kBase = 0x10000000;
constexpr U32 kEnd = 0x10100000;
constexpr U32 kBuf = 0x10000400;
constexpr U32 kSbus = 0x00C00010;

// The host buffer and SBUS address are fixed here, and startSequence expects the same two
// constants, so a test varies only the remaining fields.
CmicDmaRequest requestOf(CmicDmaOperation op, U32 numEntries, U32 entrySizeBytes, U8 blockId,
                         bool blocking = false) {
  return CmicDmaRequest(op, kBuf, CmicSbusAddr(kSbus, blockId), numEntries, entrySizeBytes,
                        blocking);
}

// The seven writes of a start, in the order the HAM issues them.
std::vector<RegisterAccess> startSequence(U32 cmic, U32 channel, U32 opcode, U32 numEntries,
                                          U32 request) {
  // Control is written twice: 0 before the channel is programmed and 1 after everything else. The
  // opcode and request words are passed in as finished numbers, so the packing done by the HAM is
  // checked against literals and not against a second copy of the same arithmetic.
  return {writeOf(Regs::cmicControlRegAddr(cmic, channel), 0),
          writeOf(Regs::cmicOpcodeRegAddr(cmic, channel), opcode),
          writeOf(Regs::cmicMemStartRegAddr(cmic, channel), kSbus),
          writeOf(Regs::cmicHostMemStartRegAddr(cmic, channel), kBuf),
          writeOf(Regs::cmicCountRegAddr(cmic, channel), numEntries),
          writeOf(Regs::cmicRequestRegAddr(cmic, channel), request),
          writeOf(Regs::cmicControlRegAddr(cmic, channel), 1)};
}

// Gives each test a fresh HAM over recorded registers, with the DMA window set and the trace
// captured. Members are built in order of declaration, so `regs` must come before `ham`, whose
// initialiser uses it.
class AradCmicDmaChipHamTest : public ::testing::Test {
 protected:
  DmaWindowScope window{kBase, kEnd};
  Zel::Ptr<RecordingHamImpl> regs = RecordingHamImpl::RecordingHamImplIs();
  Zel::Ptr<AradCmicDmaChipHam> ham = aradCmicDmaChipHamFactory("arad0", regs);
  Zel::TraceCapture capture;
  TraceLevelsScope levels{chipHamTrace()};

  bool reading() const { return ham->dmaOperationInProgress(dmaRead()); }
  bool writing() const { return ham->dmaOperationInProgress(dmaWrite()); }
  // The arguments are in the opposite order to cmicStatusRegAddr: statusAddr(1, 2) is channel 1 of
  // CMIC 2.
  U32 statusAddr(U32 channel, U32 cmic = 1) const { return Regs::cmicStatusRegAddr(cmic, channel); }
};

// Construction alone must not touch the hardware or trace anything. The in-progress map starts
// empty, with no members set to false.
TEST_F(AradCmicDmaChipHamTest, FactoryMakesAnIdleHamOnCmicOne) {
  EXPECT_EQ(ham->name(), "arad0");
  EXPECT_EQ(ham->cmicId(), 1u);
  EXPECT_EQ(ham->readChannel(), 0u);
  EXPECT_EQ(ham->writeChannel(), 1u);
  EXPECT_TRUE(ham->dmaOperationInProgressMap().empty());
  EXPECT_TRUE(regs->accesses().empty());
  EXPECT_TRUE(capture.lines().empty());
}

// One start and what it must produce. `channel`, `opcode` and `request` are the expected results,
// and the fields from `op` to `entrySizeBytes` are the input.
struct StartCase {
  char const* name;
  CmicDmaOperation op;
  U32 cmic;
  U8 blockId;
  U32 numEntries;
  U32 entrySizeBytes;
  U32 channel;
  U32 opcode;
  U32 request;
  char const* trace;
};

// The opcode holds the block number from bit 20 and the entry size in bytes from bit 7. Block 5
// and size 8 give 0x500000 and 0x400, as in 0x24500408. Block 0xEA keeps its low six bits, 0x2A,
// and so adds 0x2A00000. The request word holds the entry size in 4-byte words, shifted left by 5
// for a write: 8 bytes are 2 words, giving 0x2 for a read and 0x40 for a write.
TEST_F(AradCmicDmaChipHamTest, StartWritesTheChannelInOrderAndFlagsItsDirection) {
  StartCase const cases[] = {
      {.name = "write 3x8 from block 5",
       .op = dmaWrite(),
       .cmic = 1,
       .blockId = 5,
       .numEntries = 3,
       .entrySizeBytes = 8,
       .channel = 1,
       .opcode = 0x24500408,
       .request = 0x40,
       .trace =
           "doTriggerDma(arad0): dmaWrite Cmic Id 1 Block Id 0x5 SBUS Address 0xc00010 DMA address "
           "0x10000400 entry size 8 numEntries 3"},
      {.name = "read 3x8 from block 5",
       .op = dmaRead(),
       .cmic = 1,
       .blockId = 5,
       .numEntries = 3,
       .entrySizeBytes = 8,
       .channel = 0,
       .opcode = 0x1C500408,
       .request = 0x2,
       .trace =
           "doTriggerDma(arad0): dmaRead Cmic Id 1 Block Id 0x5 SBUS Address 0xc00010 DMA address "
           "0x10000400 entry size 8 numEntries 3"},
      {.name = "blockId masked to 6 bits, shown whole in hex",
       .op = dmaWrite(),
       .cmic = 1,
       .blockId = 0xEA,
       .numEntries = 2,
       .entrySizeBytes = 8,
       .channel = 1,
       .opcode = 0x26A00408,
       .request = 0x40,
       .trace = "doTriggerDma(arad0): dmaWrite Cmic Id 1 Block Id 0xea SBUS Address 0xc00010 DMA "
                "address "
                "0x10000400 entry size 8 numEntries 2"},
      {.name = "another CMIC instance, cmicId in hex",
       .op = dmaRead(),
       .cmic = 26,
       .blockId = 0x2A,
       .numEntries = 7,
       .entrySizeBytes = 4,
       .channel = 0,
       .opcode = 0x1EA00208,
       .request = 0x1,
       .trace = "doTriggerDma(arad0): dmaRead Cmic Id 1a Block Id 0x2a SBUS Address 0xc00010 DMA "
                "address "
                "0x10000400 entry size 4 numEntries 7"},
  };
  for (StartCase const& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own HAM: the write flag left by the first case would trip the direction
    // assertion when the second starts a read.
    Zel::Ptr<RecordingHamImpl> r = RecordingHamImpl::RecordingHamImplIs();
    Zel::Ptr<AradCmicDmaChipHam> h = aradCmicDmaChipHamFactory("arad0", r);
    h->cmicIdIs(c.cmic);
    capture.clear();
    h->doTriggerDma(requestOf(c.op, c.numEntries, c.entrySizeBytes, c.blockId));
    EXPECT_EQ(r->accesses(), startSequence(c.cmic, c.channel, c.opcode, c.numEntries, c.request));
    EXPECT_EQ(h->dmaOperationInProgress(c.op), true);
    // Only the started direction gets a member in the map; the other is absent, not stored as
    // false.
    EXPECT_EQ(h->dmaOperationInProgressMap().size(), 1u);
    ASSERT_EQ(capture.records().size(), 1u);
    EXPECT_EQ(capture.records()[0].level, 8);
    EXPECT_EQ(capture.records()[0].text, c.trace);
  }
}

// The byte size has seven bits in the opcode and the word count five bits in the request; higher
// bits are dropped without a refusal. For 1020, 1020 mod 128 is 124, which shifted by 7 gives
// 0x3E00, and 255 words mod 32 is 31. For 128 both fields become 0. A size that is not a multiple
// of 4 rounds down, so 6 bytes count as 1 word.
TEST_F(AradCmicDmaChipHamTest, EntrySizePacksModuloItsFieldWidths) {
  struct Case {
    U32 entrySizeBytes;
    U32 readOpcode;  // block 0; the write opcode differs only in bits 31-26
    U32 words;
  };
  Case const cases[] = {
      {6, 0x1C000308, 1},     {128, 0x1C000008, 0},   {1020, 0x1C003E08, 31},
      {1021, 0x1C003E88, 31}, {1022, 0x1C003F08, 31}, {1023, 0x1C003F88, 31},
      {1024, 0x1C000008, 0},
  };
  for (Case const& c : cases) {
    for (CmicDmaOperation op : {dmaRead(), dmaWrite()}) {
      SCOPED_TRACE(std::to_string(c.entrySizeBytes) + " " + cmicDmaOperationName(op));
      Zel::Ptr<RecordingHamImpl> r = RecordingHamImpl::RecordingHamImplIs();
      Zel::Ptr<AradCmicDmaChipHam> h = aradCmicDmaChipHamFactory("arad0", r);
      h->doTriggerDma(requestOf(op, 1, c.entrySizeBytes, 0));
      bool const write = op == dmaWrite();
      // Keeps the low 26 bits and replaces the top six with those of a write: 0x1C000308 becomes
      // 0x24000308.
      U32 const opcode = write ? (c.readOpcode & 0x03FFFFFF) | 0x24000000 : c.readOpcode;
      EXPECT_EQ(r->accesses(),
                startSequence(1, write ? 1 : 0, opcode, 1, write ? c.words << 5 : c.words));
    }
  }
}

// The value 7 is no named operation. It takes the read channel and read opcode, and the flag is
// set under dmaRead(), not under 7, so later polls and aborts find it.
TEST_F(AradCmicDmaChipHamTest, AnOperationOtherThanWriteIsARead) {
  ham->doTriggerDma(requestOf(static_cast<CmicDmaOperation>(7), 3, 8, 5));
  EXPECT_EQ(regs->accesses(), startSequence(1, 0, 0x1C500408, 3, 0x2));
  EXPECT_TRUE(reading());
}

// Only the opposite direction is asserted against, so the second start issues its seven writes
// again, 14 in all, and the flag stays set.
TEST_F(AradCmicDmaChipHamTest, RestartingTheDirectionInProgressIsAccepted) {
  ham->doTriggerDma(requestOf(dmaRead(), 3, 8, 5));
  ham->doTriggerDma(requestOf(dmaRead(), 3, 8, 5));
  EXPECT_EQ(regs->accesses().size(), 14u);
  EXPECT_TRUE(reading());
}

TEST_F(AradCmicDmaChipHamTest, BufferOutsideTheWindowTouchesNoRegisterAndNoFlag) {
  // 0x20000 entries of 8 bytes are 0x100000 bytes, more than the 0xFFC00 left after kBuf.
  // 0x40000000 entries are 0x200000000 bytes, which is 0 in 32 bits, so a check done in U32 would
  // see an empty buffer and let it through.
  for (U32 entries : {0x20000u, 0x40000000u}) {  // past the window end; product past 32 bits
    SCOPED_TRACE(entries);
    capture.clear();
    CmicDmaRequest const request(dmaWrite(), kBuf, CmicSbusAddr(kSbus, 5), entries, 8, false);
    EXPECT_THROW(ham->doTriggerDma(request), Zel::RangeException);
    EXPECT_TRUE(regs->accesses().empty());
    EXPECT_TRUE(ham->dmaOperationInProgressMap().empty());
    ASSERT_EQ(capture.records().size(), 2u);  // the start line, then the refusal
    EXPECT_EQ(capture.records()[1].level, 3);
    // rfind with position 0 tests for a prefix. The rest of the message is left open here.
    EXPECT_EQ(capture.records()[1].text.rfind("doTriggerDma(arad0): DMA buffer [0x10000400, ", 0),
              0u);
  }
}

// `flagsCleared` describes dmaOperResult. dmaReadOpResult shares the statuses and results but
// treats the flags differently, so its test does not use this field.
struct StatusCase {
  U32 status;
  CmicDmaOperResult result;
  bool flagsCleared;
};
// Bit 0 is done and bit 1 is error, and error counts only together with done. All ones has to be
// recognised before the bits are decoded, since it has both set and would otherwise read as a
// failure. 0xFFFFFFFE lacks the done bit and is still in progress.
constexpr StatusCase kStatusCases[] = {
    {0x1, dmaSucceeded(), true},           {0x3, dmaFailed(), true},
    {0x0, dmaInProgress(), false},         {0x2, dmaInProgress(), false},  // error without done
    {0xFFFFFFFF, dmaHwNotPresent(), true}, {0xFFFFFFFE, dmaInProgress(), false},
    {0xFFFFFFFD, dmaSucceeded(), true},  // bits outside done and error are ignored
};

TEST_F(AradCmicDmaChipHamTest, DmaOperResultDecodesTheFlaggedChannelsStatus) {
  for (StatusCase const& c : kStatusCases) {
    for (CmicDmaOperation op : {dmaRead(), dmaWrite()}) {
      SCOPED_TRACE(testing::Message() << std::hex << c.status << " " << op);
      Zel::Ptr<RecordingHamImpl> r = RecordingHamImpl::RecordingHamImplIs();
      Zel::Ptr<AradCmicDmaChipHam> h = aradCmicDmaChipHamFactory("arad0", r);
      // The start sets the flag from which dmaOperResult picks its channel; a poll with no flag
      // set stops the process.
      h->doTriggerDma(requestOf(op, 3, 8, 5));
      U32 const channel = op == dmaWrite() ? 1 : 0;
      r->readValueIs(statusAddr(channel), c.status);
      // Drops the seven writes of the start, so that the comparison below sees the poll's accesses
      // alone.
      r->accessesDelAll();
      capture.clear();

      EXPECT_EQ(h->dmaOperResult(), c.result);
      EXPECT_EQ(r->accesses(), std::vector<RegisterAccess>{readOf(statusAddr(channel), c.status)});
      EXPECT_EQ(h->dmaOperationInProgress(op), !c.flagsCleared);
      EXPECT_FALSE(h->dmaOperationInProgress(op == dmaWrite() ? dmaRead() : dmaWrite()));
      std::ostringstream want;
      // showbase puts 0x before a nonzero number but prints zero as a bare 0, the same form that
      // the trace uses.
      want << "dmaOperResult(arad0):  Read from " << std::hex << std::showbase
           << statusAddr(channel) << " value " << c.status;
      EXPECT_EQ(capture.lines(), std::vector<std::string>{want.str()});
    }
  }
}

// No status is set for the register, and the recording implementation answers 0 for it.
TEST_F(AradCmicDmaChipHamTest, ZeroStatusShowsAsZeroInTheTrace) {
  ham->doTriggerDma(requestOf(dmaWrite(), 3, 8, 5));
  capture.clear();
  ham->dmaOperResult();
  EXPECT_EQ(capture.lines(), std::vector<std::string>{"dmaOperResult(arad0):  Read from 0x21118 "
                                                      "value 0"});
}

// Runs the same statuses through the read-channel poll. Unlike dmaOperResult it traces the cmicId
// before the register line, and success or failure does not end the operation as far as the flags
// are concerned.
TEST_F(AradCmicDmaChipHamTest, DmaReadOpResultReadsTheReadChannelAndLeavesFinalFlags) {
  for (StatusCase const& c : kStatusCases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.status);
    Zel::Ptr<RecordingHamImpl> r = RecordingHamImpl::RecordingHamImplIs();
    Zel::Ptr<AradCmicDmaChipHam> h = aradCmicDmaChipHamFactory("arad0", r);
    h->doTriggerDma(requestOf(dmaRead(), 3, 8, 5));
    r->readValueIs(statusAddr(0), c.status);
    r->accessesDelAll();
    capture.clear();

    EXPECT_EQ(h->dmaReadOpResult(), c.result);
    EXPECT_EQ(r->accesses(), std::vector<RegisterAccess>{readOf(statusAddr(0), c.status)});
    // Only all ones clears the flags here; a final result leaves the read flagged.
    EXPECT_EQ(h->dmaOperationInProgress(dmaRead()), c.result != dmaHwNotPresent());
    std::ostringstream want;
    want << "dmaReadOpResult(arad0):  Read from " << std::hex << std::showbase << statusAddr(0)
         << " value " << c.status;
    EXPECT_EQ(capture.lines(),
              (std::vector<std::string>{"dmaReadOpResult(arad0):  cmicId 1", want.str()}));
  }
}

// The read flag outlives the final result, so the next start has to be a read: it is accepted as a
// restart, whereas a write would trip the direction assertion.
TEST_F(AradCmicDmaChipHamTest, DmaReadOpResultAfterAFinalResultAllowsTheNextReadStart) {
  ham->doTriggerDma(requestOf(dmaRead(), 3, 8, 5));
  regs->readValueIs(statusAddr(0), 0x1);
  EXPECT_EQ(ham->dmaReadOpResult(), dmaSucceeded());
  EXPECT_TRUE(reading());
  ham->doTriggerDma(requestOf(dmaRead(), 3, 8, 5));
  EXPECT_TRUE(reading());
}

// This poll does not consult the flags, so it works with nothing started, where dmaOperResult
// would assert. With a write in progress it still reads channel 0, and the failure found there
// leaves the write's flag set.
TEST_F(AradCmicDmaChipHamTest, DmaReadOpResultReadsChannelZeroWhateverIsFlagged) {
  for (bool startWrite : {false, true}) {
    Zel::Ptr<RecordingHamImpl> r = RecordingHamImpl::RecordingHamImplIs();
    Zel::Ptr<AradCmicDmaChipHam> h = aradCmicDmaChipHamFactory("arad0", r);
    if (startWrite) h->doTriggerDma(requestOf(dmaWrite(), 3, 8, 5));
    r->readValueIs(statusAddr(0), 0x3);
    r->accessesDelAll();
    EXPECT_EQ(h->dmaReadOpResult(), dmaFailed());
    EXPECT_EQ(r->accesses(), std::vector<RegisterAccess>{readOf(statusAddr(0), 0x3)});
    EXPECT_EQ(h->dmaOperationInProgress(dmaWrite()), startWrite);
  }
}

// Notes, for each in-progress notification, how many register accesses had been made.
class FlagWatcher : public AradCmicDmaChipHam::NotifieeConst {
 public:
  // Keeps a reference only, so the register recorder has to outlive the watcher.
  explicit FlagWatcher(RecordingHamImpl const& regs) : regs_(regs) {}
  std::vector<std::size_t> accessesAtNotification;
  int cmicIdChanges = 0;
  void onDmaOperationInProgress(CmicDmaOperation) override {
    accessesAtNotification.push_back(regs_.accesses().size());
  }
  void onCmicId() override { ++cmicIdChanges; }

 private:
  RecordingHamImpl const& regs_;
};

// The order matters to observers: when they are told that a flag changed, the stop has not yet
// been written to the channel. The channel has to be chosen from the flags before they are
// cleared.
TEST_F(AradCmicDmaChipHamTest, AbortStopsTheChannelInProgressAfterClearingBothFlags) {
  for (CmicDmaOperation op : {dmaRead(), dmaWrite()}) {
    SCOPED_TRACE(cmicDmaOperationName(op));
    Zel::Ptr<RecordingHamImpl> r = RecordingHamImpl::RecordingHamImplIs();
    Zel::Ptr<AradCmicDmaChipHam> h = aradCmicDmaChipHamFactory("arad0", r);
    h->doTriggerDma(requestOf(op, 3, 8, 5));
    // Attached after the start, so the notification for setting the flag is not among those
    // counted.
    FlagWatcher watcher(*r);
    watcher.notifierIs(h);
    // Resets the access count to zero. If the abort wrote the register first, the watcher would
    // note 1 and not 0.
    r->accessesDelAll();
    capture.clear();

    h->doAbortDma();
    U32 const channel = op == dmaWrite() ? 1 : 0;
    EXPECT_EQ(r->accesses(),
              std::vector<RegisterAccess>{writeOf(Regs::cmicControlRegAddr(1, channel), 2)});
    EXPECT_FALSE(h->dmaOperationInProgress(dmaRead()));
    EXPECT_FALSE(h->dmaOperationInProgress(dmaWrite()));
    // Both flags are set false (the read member is made if missing) before the write.
    EXPECT_EQ(watcher.accessesAtNotification, (std::vector<std::size_t>{0, 0}));
    EXPECT_EQ(capture.lines(),
              std::vector<std::string>{"doAbortDma(arad0):  Aborting pending DMA "});
  }
}

// The write starts on CMIC 1, is polled on CMIC 2 and aborted on CMIC 3. Nothing remembers where
// the transfer began, so changing cmicId during a transfer redirects the later accesses.
TEST_F(AradCmicDmaChipHamTest, CmicIdIsReadAfreshByEachOperation) {
  FlagWatcher watcher(*regs);
  watcher.notifierIs(ham);
  ham->doTriggerDma(requestOf(dmaWrite(), 3, 8, 5));
  ham->cmicIdIs(2);
  // Setting the value it already has notifies no one, hence the count of 1 below.
  ham->cmicIdIs(2);
  EXPECT_EQ(watcher.cmicIdChanges, 1);
  regs->readValueIs(statusAddr(1, 2), 0x0);
  regs->accessesDelAll();
  EXPECT_EQ(ham->dmaOperResult(), dmaInProgress());
  ham->cmicIdIs(3);
  ham->doAbortDma();
  EXPECT_EQ(regs->accesses(),
            (std::vector<RegisterAccess>{readOf(statusAddr(1, 2), 0),
                                         writeOf(Regs::cmicControlRegAddr(3, 1), 2)}));
  EXPECT_EQ(watcher.cmicIdChanges, 2);
}

// Attribute ids map to names, and an id without an attribute, such as 0x207, gives an empty
// string.
TEST_F(AradCmicDmaChipHamTest, AttributeNames) {
  struct Case {
    U32 id;
    char const* name;
  };
  Case const cases[] = {{0x202, "cmicId"},           {0x203, "readChannel"},
                        {0x204, "writeChannel"},     {0x205, "dosigTriggerDma"},
                        {0x206, "sigdmaOperResult"}, {0x182, "hamImpl"},
                        {0x18A, "dmaReadOpResult"},  {0x207, ""}};
  for (Case const& c : cases) EXPECT_EQ(ham->attributeString(c.id), c.name) << std::hex << c.id;
}

// --- Broken invariants stop the process --------------------------------------------------

std::string regexQuoted(std::string const& text) {
  // EXPECT_DEATH matches a regular expression, while the assertion texts contain parentheses, bars
  // and question marks that must match literally. "dmaWrite()" becomes "dmaWrite\(\)".
  std::string out;
  for (char ch : text) {
    if (std::string_view(".[]{}()\\*+?|^$").find(ch) != std::string_view::npos) out += '\\';
    out += ch;
  }
  return out;
}

// Each call runs in a child process that is expected to die, so the parent's HAM keeps its state.
// The assertion text is matched up to the " (" that follows it, which ties a case to one
// particular assertion and not to just some abort.
TEST(AradCmicDmaChipHamDeathTest, BrokenCallOrderStopsTheProcessNamingTheAssertion) {
  struct Case {
    char const* name;
    std::function<void(AradCmicDmaChipHam&)> call;
    char const* assertion;
  };
  // Returns a callable, so start(op)(h) performs one start. The operation is captured by value
  // because the inner function outlives the outer call.
  auto const start = [](CmicDmaOperation op) {
    return [op](AradCmicDmaChipHam& h) { h.doTriggerDma(requestOf(op, 3, 8, 5)); };
  };
  Case const cases[] = {
      {"read start while a write runs",
       [&](AradCmicDmaChipHam& h) {
         // The first start is allowed and only sets the flag; the second is the one that must stop
         // the process.
         start(dmaWrite())(h);
         start(dmaRead())(h);
       },
       "!dmaOperationInProgress( dmaWrite() )"},
      {"write start while a read runs",
       [&](AradCmicDmaChipHam& h) {
         start(dmaRead())(h);
         start(dmaWrite())(h);
       },
       "!dmaOperationInProgress( dmaRead() )"},
      {"poll with nothing started", [](AradCmicDmaChipHam& h) { h.dmaOperResult(); },
       "dmaOperResult invoked without triggering any DMA ?"},
      {"poll with both directions flagged",
       [](AradCmicDmaChipHam& h) {
         // The starts refuse to flag both directions, so the flags are set directly to reach this
         // state.
         h.dmaOperationInProgressIs(dmaRead(), true);
         h.dmaOperationInProgressIs(dmaWrite(), true);
         h.dmaOperResult();
       },
       "!dmaOperationInProgress( dmaWrite() )"},
      {"abort with nothing started", [](AradCmicDmaChipHam& h) { h.doAbortDma(); },
       "dmaOperationInProgress( dmaWrite() ) || dmaOperationInProgress( dmaRead() )"},
      {"abort with both directions flagged",
       [](AradCmicDmaChipHam& h) {
         h.dmaOperationInProgressIs(dmaRead(), true);
         h.dmaOperationInProgressIs(dmaWrite(), true);
         h.doAbortDma();
       },
       "!dmaOperationInProgress( dmaWrite() )"},
  };
  DmaWindowScope window(kBase, kEnd);
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    Zel::Ptr<AradCmicDmaChipHam> h =
        aradCmicDmaChipHamFactory("arad0", RecordingHamImpl::RecordingHamImplIs());
    EXPECT_DEATH(c.call(*h), "assertion failed: " + regexQuoted(c.assertion) + " \\(");
  }
  // The factory accepts a null register implementation; the assertion comes at the first start.
  Zel::Ptr<AradCmicDmaChipHam> noRegs = aradCmicDmaChipHamFactory("arad0", nullptr);
  EXPECT_DEATH(start(dmaWrite())(*noRegs), "assertion failed: hamImpl\\(\\) \\(");
}

// --- The chip-side SIGBUS guard and the blocking poll loop --------------------------------

// Counts the sleeps of the poll loop instead of taking the time.
struct SleepCounter {
  // Static, so that the replacement sleep function can reach it without capturing anything. It
  // therefore survives from test to test, and the constructor empties it.
  static inline std::vector<unsigned> sleeps;
  AradPollSleep previous;
  SleepCounter()
      : previous(aradPollSleepIs([](unsigned us) {
          sleeps.push_back(us);
          return 0;
        })) {
    sleeps.clear();
  }
  // Puts back the sleep function that was in force before, so later tests are not left with the
  // counting one.
  ~SleepCounter() { aradPollSleepIs(previous); }
};

// A SIGBUS action of our own, in force around each guarded call, so that restoring "the action
// from before" is told apart from restoring the default.
class PreviousSigbusAction {
 public:
  // SA_RESTART and SIGUSR1 in the mask serve as marks: a guard that restored only the handler, or
  // the default action, would lose them.
  Hardware::Test::SigbusActionScope action{[](int) {}, SA_RESTART, {SIGUSR1}};
  // Read back from the system after `action` has installed it, so the order of these two members
  // matters.
  struct sigaction installed = Hardware::Test::currentSigbusAction();
};

// Adds to the HAM fixture a poll loop that does not wait and a recognisable SIGBUS action to be
// found again after each guarded call.
class AradChipSigbusGuardTest : public AradCmicDmaChipHamTest {
 protected:
  SleepCounter sleepCounter;
  PreviousSigbusAction before;

  // Compares the action now in force with the one from before the call. The separate checks below
  // show which part was lost, and SIGUSR2 shows that the mask has not simply been filled.
  void expectActionRestored() {
    struct sigaction const now = Hardware::Test::currentSigbusAction();
    EXPECT_TRUE(Hardware::Test::sameAction(now, before.installed));
    EXPECT_EQ(now.sa_handler, before.installed.sa_handler);
    EXPECT_EQ(now.sa_flags & SA_RESTART, SA_RESTART);
    EXPECT_TRUE(sigismember(&now.sa_mask, SIGUSR1));
    EXPECT_FALSE(sigismember(&now.sa_mask, SIGUSR2));
  }
};

TEST_F(AradChipSigbusGuardTest, BusErrorDuringAPollGivesHwNotPresentAndKeepsTheFlags) {
  ham->doTriggerDma(requestOf(dmaRead(), 3, 8, 5));
  regs->accessesDelAll();
  capture.clear();
  // The next register access raises the bus error, here the status read of the poll.
  regs->sigbusOnAccessIs(1);

  EXPECT_EQ(ham->sigdmaOperResult(), dmaHwNotPresent());
  EXPECT_TRUE(regs->accesses().empty());  // the read was cut off
  // A bus error leaves the flag set, unlike a status of all ones, which gives the same result but
  // clears it. That is why the second poll below needs no new start.
  EXPECT_TRUE(reading());
  expectActionRestored();
  std::vector<Zel::TraceCapture::Line> const& lines = capture.records();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].text, "sigdmaOperResult(arad0):  cmicId 1");
  EXPECT_EQ(lines[1].level, 1);
  EXPECT_EQ(lines[1].text, " sigbus ");
  EXPECT_EQ(lines[2].level, 8);
  EXPECT_EQ(lines[2].text, " SIGBUS caught ");

  // The hardware answers again: the guard works a second time and the signal is not blocked.
  regs->readValueIs(statusAddr(0), 0x1);
  EXPECT_EQ(ham->sigdmaOperResult(), dmaSucceeded());
  expectActionRestored();
  // A signal is normally blocked while its handler runs, and a jump out of the handler can leave
  // it so; a further bus error would then kill the process. With a null set, sigprocmask changes
  // nothing and only reports the mask.
  sigset_t blocked;
  sigprocmask(SIG_BLOCK, nullptr, &blocked);
  EXPECT_FALSE(sigismember(&blocked, SIGBUS));
}

TEST_F(AradChipSigbusGuardTest, BusErrorDuringAStartGivesHwNotPresentWithTheFlagAlreadySet) {
  // The first two writes, control and opcode, go through and are recorded; the third is cut off.
  regs->sigbusOnAccessIs(3);  // the memory start write
  EXPECT_EQ(ham->dosigTriggerDma(requestOf(dmaWrite(), 3, 8, 5, /*blocking=*/true)),
            dmaHwNotPresent());
  std::vector<RegisterAccess> const sequence = startSequence(1, 1, 0x24500408, 3, 0x40);
  EXPECT_EQ(regs->accesses(), std::vector<RegisterAccess>(sequence.begin(), sequence.begin() + 2));
  // The flag is set before the registers are written, so a start cut off halfway still counts as
  // in progress.
  EXPECT_TRUE(writing());
  // The request is blocking, yet after a failed start the loop is not entered. The time in the
  // last trace line is therefore 0msec.
  EXPECT_TRUE(SleepCounter::sleeps.empty());
  expectActionRestored();
  std::vector<std::string> const lines = capture.lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "dosigTriggerDma(arad0):  cmicId 1");
  EXPECT_EQ(lines[2], " sigbus ");
  EXPECT_EQ(lines[3], " SIGBUS caught ");
  EXPECT_EQ(lines[4], "time take for DMA: 0msec dmaResult: dmaHwNotPresent");
}

// An observer of the flags that stops the transfer from inside a blocking dosigTriggerDma's start
// (it aborts it, as another start on the HAM would): nothing is flagged, so nothing is polled,
// and the call answers dmaAborted instead of reaching the poll's assertion.
TEST_F(AradChipSigbusGuardTest, ATransferStoppedFromInsideTheStartIsNotPolled) {
  struct Aborter : AradCmicDmaChipHam::NotifieeConst {
    AradCmicDmaChipHam* ham = nullptr;
    bool done = false;
    void onDmaOperationInProgress(CmicDmaOperation op) override {
      // Clearing the flags in doAbortDma notifies this observer again from inside its own call.
      // `done` is set before the abort, and cleared flags are ignored, so it does not abort twice,
      // which would trip the assertion that something is in progress.
      if (done || !ham->dmaOperationInProgress(op)) return;
      done = true;
      ham->doAbortDma();
    }
  };
  Zel::Ptr<Aborter> const aborter(new Aborter);
  // A plain pointer is enough, since the fixture holds the HAM for the whole test.
  aborter->ham = ham.ptr();
  aborter->notifierIs(ham);
  EXPECT_EQ(ham->dosigTriggerDma(requestOf(dmaWrite(), 3, 8, 5, /*blocking=*/true)), dmaAborted());
  EXPECT_TRUE(aborter->done);
  EXPECT_FALSE(ham->transferInProgress());
  EXPECT_TRUE(SleepCounter::sleeps.empty());
  expectActionRestored();
  std::vector<std::string> const lines = capture.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "time take for DMA: 0msec dmaResult: dmaAborted");
}

TEST_F(AradChipSigbusGuardTest, RefusedRangeRaisesWithTheGuardRemoved) {
  // The buffer starts at kEnd, so even a single entry of 8 bytes lies wholly outside the window.
  CmicDmaRequest const outside(dmaRead(), kEnd, CmicSbusAddr(kSbus, 5), 1, 8, true);
  EXPECT_THROW(ham->dosigTriggerDma(outside), Zel::RangeException);
  // The exception leaves through the guarded call, so the previous SIGBUS action must be restored
  // on that path as well as on a normal return.
  expectActionRestored();
  EXPECT_TRUE(regs->accesses().empty());
  EXPECT_TRUE(ham->dmaOperationInProgressMap().empty());
}

// Covers how the loop ends: on a final result, on missing hardware, or after 102 polls with the
// answer still in progress. A request that is not blocking returns in progress right after the
// start, without reading the status.
TEST_F(AradChipSigbusGuardTest, DosigTriggerDmaPollsABlockingRequestAtMost102Times) {
  struct Case {
    char const* name;
    bool blocking;
    std::vector<U32> statuses;  // the last one repeats
    CmicDmaOperResult result;
    unsigned polls;
  };
  Case const cases[] = {
      {.name = "not blocking: no poll",
       .blocking = false,
       .statuses = {0x1},
       .result = dmaInProgress(),
       .polls = 0},
      {.name = "done at the third poll",
       .blocking = true,
       .statuses = {0x0, 0x0, 0x1},
       .result = dmaSucceeded(),
       .polls = 3},
      {.name = "failed at the second poll",
       .blocking = true,
       .statuses = {0x0, 0x3},
       .result = dmaFailed(),
       .polls = 2},
      {.name = "card gone at the first poll",
       .blocking = true,
       .statuses = {0xFFFFFFFF},
       .result = dmaHwNotPresent(),
       .polls = 1},
      {.name = "never done",
       .blocking = true,
       .statuses = {0x0},
       .result = dmaInProgress(),
       .polls = 102},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    Zel::Ptr<RecordingHamImpl> r = RecordingHamImpl::RecordingHamImplIs();
    Zel::Ptr<AradCmicDmaChipHam> h = aradCmicDmaChipHamFactory("arad0", r);
    r->readValuesIs(statusAddr(0), c.statuses);
    SleepCounter::sleeps.clear();
    capture.clear();

    EXPECT_EQ(h->dosigTriggerDma(requestOf(dmaRead(), 3, 8, 5, c.blocking)), c.result);
    std::vector<RegisterAccess> want = startSequence(1, 0, 0x1C500408, 3, 0x2);
    // Builds the expected reads, staying on the last status once the list is used up: "never done"
    // has one status, so index 0 serves all 102 polls.
    for (unsigned i = 0; i < c.polls; ++i)
      want.push_back(
          readOf(statusAddr(0), c.statuses[std::min<std::size_t>(i, c.statuses.size() - 1)]));
    EXPECT_EQ(r->accesses(), want);
    // One sleep of 1000 microseconds goes with each poll, including the one that finds the result,
    // so three polls mean three sleeps.
    EXPECT_EQ(SleepCounter::sleeps, std::vector<unsigned>(c.polls, 1000u));
    // The flag stays set when the transfer was not seen to end, whether it was never polled or
    // polled to the limit. The caller then still has a transfer to poll or abort.
    EXPECT_EQ(h->dmaOperationInProgress(dmaRead()), c.result == dmaInProgress());
    expectActionRestored();

    std::vector<std::string> const lines = capture.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "dosigTriggerDma(arad0):  cmicId 1");
    EXPECT_EQ(lines[1].rfind("doTriggerDma(arad0): dmaRead", 0), 0u);
    if (c.blocking) {
      // The time is the number of polls at one millisecond each, not a clock reading, which is why
      // it can be compared exactly.
      EXPECT_EQ(lines.back(), "time take for DMA: " + std::to_string(c.polls) +
                                  "msec dmaResult: " + cmicDmaOperResultName(c.result));
      // Two lines come from the call and its start, two from each poll and one from the summary: 3
      // polls give 9 lines, 102 give 207.
      EXPECT_EQ(lines.size(), 2 + 2 * c.polls + 1);  // each poll: " cmicId ", "Read from"
      if (c.polls > 0) {
        EXPECT_EQ(lines[2], "sigdmaOperResult(arad0):  cmicId 1");
      }
    } else {
      // Without blocking there is no summary line either, just the call and the start.
      EXPECT_EQ(lines.size(), 2u);
    }
  }
}

}  // namespace
}  // namespace Hardware::Sand
