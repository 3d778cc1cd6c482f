// The FE1600 HAM against a recording register window: whole start sequences, the decoding of
// the configuration register, aborts, the assertions that keep one direction at a time, and
// the configuration register's value type.
#include "chipham/Fe1600CmicDmaChipHam.h"

#include <gtest/gtest.h>
#include <setjmp.h>
#include <signal.h>

#include <string>
#include <utility>
#include <vector>

#include "ChipHamTesting.h"
#include "RecordingHamImpl.h"
#include "chipham/ChipHamTrace.h"
#include "runtime/Exception.h"
#include "runtime/Trace.h"

namespace Hardware::Sand {
namespace {

using Test::readOf;
using Test::RecordingHamImpl;
using Test::RegisterAccess;
using Test::writeOf;

constexpr U32 kSbusWord = 0xabc0;     // the request's SBUS address word, A
constexpr U32 kBuffer = 0x100000;     // the host buffer's bus address, B
constexpr U32 kWindowEnd = 0x200000;  // end of the DMA memory window [kBuffer, kWindowEnd)

CmicDmaRequest request(CmicDmaOperation op, U32 numEntries = 3, U32 entrySize = 8) {
  return CmicDmaRequest(op, kBuffer, CmicSbusAddr(kSbusWord, 5), numEntries, entrySize, false);
}

std::string regexEscaped(std::string const& text) {
  std::string out;
  for (char c : text) {
    if (std::string("()[]{}?*+.^$|\\").find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

class Fe1600CmicDmaChipHamTest : public ::testing::Test {
 protected:
  Zel::Ptr<RecordingHamImpl> regs_ = RecordingHamImpl::RecordingHamImplIs();
  Zel::Ptr<Fe1600CmicDmaChipHam> ham_ = fe1600CmicDmaChipHamFactory("fe0", regs_);
  Hardware::Test::DmaWindowScope window_{kBuffer, kWindowEnd};
  Hardware::Test::TraceLevelsScope levels_{chipHamTrace()};
  Zel::TraceCapture trace_;

  void flagsAre(bool read, bool write) {
    EXPECT_EQ(ham_->dmaOperationInProgress(dmaRead()), read);
    EXPECT_EQ(ham_->dmaOperationInProgress(dmaWrite()), write);
  }
};

TEST_F(Fe1600CmicDmaChipHamTest, StartWritesTheBlockOfItsDirectionInOrder) {
  struct Case {
    CmicDmaOperation op;
    std::vector<RegisterAccess> accesses;
    std::vector<std::string> lines;
  };
  Case const cases[] = {
      {dmaRead(),
       {writeOf(0x424, kSbusWord), writeOf(0x420, kBuffer), writeOf(0x428, 3), writeOf(0x42C, 0),
        writeOf(0x42C, 0x20001)},
       {"doTriggerDma(fe0): dmaRead SBUS Address 0xabc0 DMA address 0x100000 entry size 8 "
        "numEntries 3",
        "doTriggerDmaRead Writing to 0x42c value 0x20001"}},
      {dmaWrite(),
       {writeOf(0x444, kSbusWord), writeOf(0x440, kBuffer), writeOf(0x448, 3), writeOf(0x44C, 0),
        writeOf(0x44C, 0x20001)},
       {"doTriggerDma(fe0): dmaWrite SBUS Address 0xabc0 DMA address 0x100000 entry size 8 "
        "numEntries 3",
        "doTriggerDmaWrite Writing to 0x44c value 0x20001"}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(cmicDmaOperationName(c.op));
    ham_ = fe1600CmicDmaChipHamFactory("fe0", regs_);
    regs_->accessesDelAll();
    trace_.clear();
    ham_->doTriggerDma(request(c.op));
    EXPECT_EQ(regs_->accesses(), c.accesses);
    EXPECT_EQ(trace_.lines("SandCmicDmaChipHam"), c.lines);
    flagsAre(c.op == dmaRead(), c.op == dmaWrite());
  }
}

TEST_F(Fe1600CmicDmaChipHamTest, BeatsAreWholeWordsCutToEightBits) {
  struct Case {
    U32 entrySize;
    U32 cfg;
  };
  constexpr Case kCases[] = {
      {6, 0x10001},     // remainder dropped
      {128, 0x200001},  // 32 words
      {1020, 0xFF0001}, {1021, 0xFF0001}, {1022, 0xFF0001},
      {1023, 0xFF0001}, {1024, 0x1},  // 256 words cut to 8 bits
  };
  for (Case const& c : kCases) {
    regs_->accessesDelAll();
    // A direct call programs the block and nothing else: no flag is set.
    ham_->doTriggerDmaRead(CmicSbusAddr(kSbusWord, 0), kBuffer, c.entrySize, 1);
    ASSERT_EQ(regs_->accesses().size(), 5u);
    EXPECT_EQ(regs_->accesses().back(), writeOf(0x42C, c.cfg)) << "entry size " << c.entrySize;
  }
  flagsAre(false, false);
}

TEST_F(Fe1600CmicDmaChipHamTest, ResultDecodesTheConfigurationRegister) {
  struct Case {
    U32 value;
    CmicDmaOperResult result;
    bool flagsCleared;
  };
  constexpr Case kCases[] = {
      {0x20005, dmaSucceeded(), true},       {0x2000D, dmaFailed(), true},
      {0x20001, dmaInProgress(), false},     {0x20009, dmaInProgress(), false},  // error, no done
      {0xFFFFFFFF, dmaHwNotPresent(), true}, {0x0, dmaFailed(), true},           // reset under it
  };
  for (CmicDmaOperation op : {dmaRead(), dmaWrite()}) {
    U32 const cfgAddr = op == dmaRead() ? 0x42C : 0x44C;
    for (Case const& c : kCases) {
      SCOPED_TRACE(testing::Message() << cmicDmaOperationName(op) << " value " << c.value);
      ham_ = fe1600CmicDmaChipHamFactory("fe0", regs_);
      ham_->doTriggerDma(request(op));
      regs_->accessesDelAll();
      regs_->readValueIs(cfgAddr, c.value);
      trace_.clear();

      EXPECT_EQ(ham_->dmaOperResult(), c.result);
      EXPECT_EQ(regs_->accesses(), std::vector<RegisterAccess>{readOf(cfgAddr, c.value)});
      bool const stillFlagged = !c.flagsCleared;
      flagsAre(op == dmaRead() && stillFlagged, op == dmaWrite() && stillFlagged);

      std::vector<Zel::TraceCapture::Line> const& lines = trace_.records();
      ASSERT_GE(lines.size(), 1u);
      std::ostringstream readFrom;
      readFrom << "dmaOperResult(fe0):  Read from " << std::hex << std::showbase << cfgAddr
               << " value " << c.value;
      EXPECT_EQ(lines[0].text, readFrom.str());
      if (c.value == 0) {
        // Prefixed hexadecimal shows zero as "0".
        if (op == dmaRead()) {
          EXPECT_EQ(lines[0].text, "dmaOperResult(fe0):  Read from 0x42c value 0");
        }
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[1].level, 3);
        std::ostringstream reset;
        reset << "dmaOperResult(fe0): configuration register " << std::hex << std::showbase
              << cfgAddr << " read back 0 after a start: the channel was reset, the DMA failed";
        EXPECT_EQ(lines[1].text, reset.str());
      } else {
        EXPECT_EQ(lines.size(), 1u);
      }
    }
  }
}

TEST_F(Fe1600CmicDmaChipHamTest, AbortStopsTheFlaggedBlockAndClearsBothFlags) {
  for (CmicDmaOperation op : {dmaRead(), dmaWrite()}) {
    SCOPED_TRACE(cmicDmaOperationName(op));
    ham_->doTriggerDma(request(op));
    regs_->accessesDelAll();
    trace_.clear();
    ham_->doAbortDma();
    EXPECT_EQ(regs_->accesses(),
              std::vector<RegisterAccess>{writeOf(op == dmaRead() ? 0x42C : 0x44C, 0x2)});
    EXPECT_EQ(trace_.lines(), std::vector<std::string>{"doAbortDma(fe0):  Aborting pending DMA "});
    flagsAre(false, false);
  }
}

// Records each flag change with the value the HAM shows at that moment.
class FlagRecorder : public Fe1600CmicDmaChipHam::Notifiee {
 public:
  std::vector<std::pair<CmicDmaOperation, bool>> seen;
  void onDmaOperationInProgress(CmicDmaOperation op) override {
    seen.emplace_back(op, notifier()->dmaOperationInProgress(op));
  }
};

TEST_F(Fe1600CmicDmaChipHamTest, ReactorsSeeTheFlagSetAtStartAndBothClearedReadFirst) {
  Zel::Ptr<FlagRecorder> reactor(new FlagRecorder());
  reactor->notifierIs(ham_);
  ham_->doTriggerDma(request(dmaRead()));
  using Seen = std::vector<std::pair<CmicDmaOperation, bool>>;
  EXPECT_EQ(reactor->seen, (Seen{{dmaRead(), true}}));
  regs_->readValueIs(0x42C, 0x20005);
  EXPECT_EQ(ham_->dmaOperResult(), dmaSucceeded());
  EXPECT_EQ(reactor->seen, (Seen{{dmaRead(), true}, {dmaRead(), false}, {dmaWrite(), false}}));
}

TEST_F(Fe1600CmicDmaChipHamTest, RestartingTheFlaggedDirectionIsAccepted) {
  ham_->doTriggerDma(request(dmaWrite()));
  ham_->doTriggerDma(request(dmaWrite()));
  EXPECT_EQ(regs_->accesses().size(), 10u);
  flagsAre(false, true);
}

TEST_F(Fe1600CmicDmaChipHamTest, BufferOutsideTheWindowTouchesNothing) {
  CmicDmaRequest outside = request(dmaRead());
  outside.dmaBufAddrIs(kWindowEnd - 8);  // 24 bytes from 8 bytes before the end
  EXPECT_THROW(ham_->doTriggerDma(outside), Zel::RangeException);
  EXPECT_TRUE(regs_->accesses().empty());
  EXPECT_TRUE(ham_->dmaOperationInProgressMap().empty());
}

sigjmp_buf sigbusJump;
void jumpOnSigbus(int) {
  siglongjmp(sigbusJump, 1);
}

// Starts `r` with a SIGBUS handler that jumps back here; true when the signal came. The frames
// the jump skips hold nothing with a destructor.
bool startCatchingSigbus(Fe1600CmicDmaChipHam& ham, CmicDmaRequest const& r) {
  struct sigaction catcher {
  }, previous{};
  catcher.sa_handler = jumpOnSigbus;
  sigemptyset(&catcher.sa_mask);
  if (sigaction(SIGBUS, &catcher, &previous) != 0) return false;
  if (sigsetjmp(sigbusJump, 1) != 0) {
    sigaction(SIGBUS, &previous, nullptr);
    return true;
  }
  ham.doTriggerDma(r);
  sigaction(SIGBUS, &previous, nullptr);
  return false;
}

TEST_F(Fe1600CmicDmaChipHamTest, SigbusSwitchRaisesBeforeAnyFlagOrRegisterWrite) {
  for (CmicDmaOperation op : {dmaRead(), dmaWrite()}) {
    SCOPED_TRACE(cmicDmaOperationName(op));
    ham_ = fe1600CmicDmaChipHamFactory("fe0", regs_);
    ham_->sendSigbusOnDmaRequestIs(true);
    EXPECT_TRUE(startCatchingSigbus(*ham_, request(op)));
    EXPECT_TRUE(regs_->accesses().empty());
    EXPECT_TRUE(ham_->dmaOperationInProgressMap().empty());
  }
}

TEST_F(Fe1600CmicDmaChipHamTest, ReadOpResultIsNotImplemented) {
  ham_->doTriggerDma(request(dmaRead()));
  regs_->accessesDelAll();
  try {
    ham_->dmaReadOpResult();
    FAIL() << "dmaReadOpResult returned";
  } catch (Zel::NoImplementationException const& e) {
    EXPECT_STREQ(e.what(), "dmaReadOpResult must be implemented in the derived class");
  }
  EXPECT_TRUE(regs_->accesses().empty());
  flagsAre(true, false);
}

TEST_F(Fe1600CmicDmaChipHamTest, AttributeStringNamesItsOperationsAndDefersTheRest) {
  EXPECT_EQ(ham_->attributeString(0x202), "doTriggerDmaRead");
  EXPECT_EQ(ham_->attributeString(0x203), "doTriggerDmaWrite");
  EXPECT_EQ(ham_->attributeString(0x184), "doTriggerDma");
  EXPECT_EQ(ham_->attributeString(0x18A), "dmaReadOpResult");
}

using Fe1600CmicDmaChipHamDeathTest = Fe1600CmicDmaChipHamTest;

TEST_F(Fe1600CmicDmaChipHamDeathTest, OneDirectionAtATimeIsAsserted) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  enum Call { startRead, startWrite, result, abort, startWithoutHamImpl };
  struct Case {
    bool readFlagged, writeFlagged;
    Call call;
    char const* assertion;
  };
  Case const cases[] = {
      {false, false, startWithoutHamImpl, "hamImpl()"},
      {false, true, startRead, "!dmaOperationInProgress( dmaWrite() )"},
      {true, false, startWrite, "!dmaOperationInProgress( dmaRead() )"},
      {false, false, result, "dmaOperResult invoked without triggering any DMA ?"},
      {true, true, result, "!dmaOperationInProgress( dmaWrite() )"},
      {false, false, abort,
       "dmaOperationInProgress( dmaWrite() ) || dmaOperationInProgress( dmaRead() )"},
      {true, true, abort, "!dmaOperationInProgress( dmaWrite() )"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.assertion);
    ham_ = fe1600CmicDmaChipHamFactory("fe0", regs_);
    ham_->dmaOperationInProgressIs(dmaRead(), c.readFlagged);
    ham_->dmaOperationInProgressIs(dmaWrite(), c.writeFlagged);
    auto const run = [&] {
      switch (c.call) {
        case startRead:
          ham_->doTriggerDma(request(dmaRead()));
          break;
        case startWrite:
          ham_->doTriggerDma(request(dmaWrite()));
          break;
        case result:
          ham_->dmaOperResult();
          break;
        case abort:
          ham_->doAbortDma();
          break;
        case startWithoutHamImpl:
          fe1600CmicDmaChipHamFactory("fe0", nullptr)->doTriggerDma(request(dmaRead()));
          break;
      }
    };
    EXPECT_DEATH(run(), "assertion failed: " + regexEscaped(c.assertion));
  }
}

TEST(Fe1600CmicDmaCfgRegTest, GettersAreInPlaceAndSettersOnlyAddBits) {
  Fe1600CmicDmaCfgReg cfg(0x2000D);
  EXPECT_EQ(cfg.enabled(), 0x1u);
  EXPECT_EQ(cfg.done(), 0x4u);
  EXPECT_EQ(cfg.error(), 0x8u);
  EXPECT_EQ(Fe1600CmicDmaCfgReg(0x2).done(), 0u);

  Fe1600CmicDmaCfgReg built;
  built.enabledIs(false);
  EXPECT_EQ(built.value(), 0u);
  built.enabledIs(true);
  built.enabledIs(false);  // adds nothing, clears nothing
  EXPECT_EQ(built.value(), 0x1u);
  built.beatsIs(0x0F);
  built.beatsIs(0xF0);  // merges with the first
  EXPECT_EQ(built.value(), 0xFF0001u);
}

TEST(Fe1600CmicDmaCfgRegTest, StringFormIsTheValueForEveryVariant) {
  EXPECT_EQ(valueToStrep(Fe1600CmicDmaCfgReg(0x20005)), "131077");
  EXPECT_EQ(strepToValue<Fe1600CmicDmaCfgReg>("131077"), Fe1600CmicDmaCfgReg(0x20005));
  EXPECT_EQ(strepToValue<Fe1600CmicSlamDmaCfgReg>("0x2000D").done(), 0x4u);
  Fe1600CmicTableDmaCfgReg const table(0xFFFFFFFF);
  std::ostringstream os;
  os << table;
  EXPECT_EQ(os.str(), "4294967295");
  EXPECT_EQ(strepToValue<Fe1600CmicTableDmaCfgReg>(os.str()), table);
  try {
    strepToValue<Fe1600CmicDmaCfgReg>("131077;");
    FAIL() << "left-over text was accepted";
  } catch (Zel::RangeException const& e) {
    EXPECT_STREQ(e.what(), "junk at column 6 deserializing 131077;");
  }
}

}  // namespace
}  // namespace Hardware::Sand
