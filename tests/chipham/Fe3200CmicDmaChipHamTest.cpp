// The FE3200 HAM against a recording register window: whole start sequences (the read with
// its doubled request write, the write with its six trace lines), the decoding of the status
// register, aborts, the assertions that keep one direction at a time, and the value types of
// the channel's registers.
#include "chipham/Fe3200CmicDmaChipHam.h"

#include <gtest/gtest.h>
#include <setjmp.h>
#include <signal.h>

#include <bit>
#include <sstream>
#include <string>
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

std::string hexLine(char const* head, U32 address, U32 value) {
  std::ostringstream os;
  os << head << std::hex << std::showbase << address << " value " << value;
  return os.str();
}

std::string regexEscaped(std::string const& text) {
  std::string out;
  for (char c : text) {
    if (std::string("()[]{}?*+.^$|\\").find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

class Fe3200CmicDmaChipHamTest : public ::testing::Test {
 protected:
  Zel::Ptr<RecordingHamImpl> regs_ = RecordingHamImpl::RecordingHamImplIs();
  Zel::Ptr<Fe3200CmicDmaChipHam> ham_ = fe3200CmicDmaChipHamFactory("fe1", regs_);
  Hardware::Test::DmaWindowScope window_{kBuffer, kWindowEnd};
  Hardware::Test::TraceLevelsScope levels_{chipHamTrace()};
  Zel::TraceCapture trace_;

  void flagsAre(bool read, bool write) {
    EXPECT_EQ(ham_->dmaOperationInProgress(dmaRead()), read);
    EXPECT_EQ(ham_->dmaOperationInProgress(dmaWrite()), write);
  }
};

TEST_F(Fe3200CmicDmaChipHamTest, StartProgramsTheChannelOfItsDirectionInOrder) {
  struct Case {
    CmicDmaOperation op;
    std::vector<RegisterAccess> accesses;
    std::vector<std::string> lines;
  };
  Case const cases[] = {
      {dmaRead(),
       {writeOf(0x31600, 0), writeOf(0x31610, kSbusWord), writeOf(0x31614, kBuffer),
        writeOf(0x31608, 3), writeOf(0x31604, 0x40), writeOf(0x31604, 0x2),
        writeOf(0x3160C, 0x1CA00400), writeOf(0x31600, 0), writeOf(0x31600, 0x1)},
       {"doTriggerDma(fe1): dmaRead SBUS Address 0xabc0 DMA address 0x100000 entry size 8 "
        "numEntries 3",
        "doTriggerDmaRead Writing to 0x31600 value 0x1"}},
      {dmaWrite(),
       {writeOf(0x31650, 0), writeOf(0x31660, kSbusWord), writeOf(0x31664, kBuffer),
        writeOf(0x31658, 3), writeOf(0x31650, 0), writeOf(0x31654, 0x40),
        writeOf(0x3165C, 0x24A00400), writeOf(0x31650, 0x1)},
       {"doTriggerDma(fe1): dmaWrite SBUS Address 0xabc0 DMA address 0x100000 entry size 8 "
        "numEntries 3",
        "doTriggerDmaWrite Writing to 0x31660 value 0xabc0",
        "doTriggerDmaWrite Writing to 0x31664 value 0x100000",
        "doTriggerDmaWrite Writing to 0x31658 value 0x3",
        "doTriggerDmaWrite Writing to 0x31650 value 0x1",
        "doTriggerDmaWrite Writing to 0x3165c value 0x24a00400",
        "doTriggerDmaWrite Writing to 0x31650 value 0x1"}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(cmicDmaOperationName(c.op));
    ham_ = fe3200CmicDmaChipHamFactory("fe1", regs_);
    regs_->accessesDelAll();
    trace_.clear();
    ham_->doTriggerDma(request(c.op));
    EXPECT_EQ(regs_->accesses(), c.accesses);
    EXPECT_EQ(trace_.lines("SandCmicDmaChipHam"), c.lines);
    flagsAre(c.op == dmaRead(), c.op == dmaWrite());
  }
}

TEST_F(Fe3200CmicDmaChipHamTest, BeatsCountPartialWordsAndDlenTakesSevenBits) {
  struct Case {
    U32 entrySize;
    U32 beats;
    U32 dlen;
  };
  constexpr Case kCases[] = {
      {6, 2, 6},     // the partial word counts
      {128, 32, 0},  // dlen is the size modulo 128
      {1020, 255, 0x7C}, {1021, 0, 0x7D}, {1022, 0, 0x7E},
      {1023, 0, 0x7F},   {1024, 0, 0},  // 256 words cut to 8 bits
  };
  for (Case const& c : kCases) {
    SCOPED_TRACE(testing::Message() << "entry size " << c.entrySize);
    // Direct calls program the channel and nothing else: no flag is set.
    regs_->accessesDelAll();
    ham_->doTriggerDmaRead(CmicSbusAddr(kSbusWord, 0), kBuffer, c.entrySize, 1);
    std::vector<RegisterAccess> const& r = regs_->accesses();
    ASSERT_EQ(r.size(), 9u);
    EXPECT_EQ(r[4], writeOf(0x31604, c.beats << 5));
    EXPECT_EQ(r[5], writeOf(0x31604, c.beats));
    EXPECT_EQ(r[6], writeOf(0x3160C, 0x1CA00000 | (c.dlen << 7)));

    regs_->accessesDelAll();
    ham_->doTriggerDmaWrite(CmicSbusAddr(kSbusWord, 0), kBuffer, c.entrySize, 1);
    ASSERT_EQ(r.size(), 8u);
    EXPECT_EQ(r[5], writeOf(0x31654, c.beats << 5));
    EXPECT_EQ(r[6], writeOf(0x3165C, 0x24A00000 | (c.dlen << 7)));
  }
  flagsAre(false, false);
}

TEST_F(Fe3200CmicDmaChipHamTest, ResultDecodesTheStatusRegister) {
  struct Case {
    U32 value;
    CmicDmaOperResult result;
    bool flagsCleared;
  };
  constexpr Case kCases[] = {
      {0x1, dmaSucceeded(), true},           {0x3, dmaFailed(), true},
      {0x800, dmaInProgress(), false},  // only active
      {0x2, dmaInProgress(), false},    // error without done
      {0x3FFD, dmaSucceeded(), true},   // the other status bits are not looked at
      {0xFFFFFFFF, dmaHwNotPresent(), true}, {0x0, dmaFailed(), true},  // reset under it
  };
  for (CmicDmaOperation op : {dmaRead(), dmaWrite()}) {
    U32 const statusAddr = op == dmaRead() ? 0x3161C : 0x3166C;
    for (Case const& c : kCases) {
      SCOPED_TRACE(testing::Message() << cmicDmaOperationName(op) << " value " << c.value);
      ham_ = fe3200CmicDmaChipHamFactory("fe1", regs_);
      ham_->doTriggerDma(request(op));
      regs_->accessesDelAll();
      regs_->readValueIs(statusAddr, c.value);
      trace_.clear();

      EXPECT_EQ(ham_->dmaOperResult(), c.result);
      EXPECT_EQ(regs_->accesses(), std::vector<RegisterAccess>{readOf(statusAddr, c.value)});
      bool const stillFlagged = !c.flagsCleared;
      flagsAre(op == dmaRead() && stillFlagged, op == dmaWrite() && stillFlagged);

      std::vector<Zel::TraceCapture::Line> const& lines = trace_.records();
      ASSERT_GE(lines.size(), 1u);
      EXPECT_EQ(lines[0].text, hexLine("dmaOperResult(fe1):  Read from ", statusAddr, c.value));
      if (c.value == 0) {
        // Prefixed hexadecimal shows zero as "0".
        if (op == dmaRead()) {
          EXPECT_EQ(lines[0].text, "dmaOperResult(fe1):  Read from 0x3161c value 0");
        }
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[1].level, 3);
        std::ostringstream reset;
        reset << "dmaOperResult(fe1): status register " << std::hex << std::showbase << statusAddr
              << " read 0 after a start: the channel was reset, the DMA failed";
        EXPECT_EQ(lines[1].text, reset.str());
      } else {
        EXPECT_EQ(lines.size(), 1u);
      }
    }
  }
}

TEST_F(Fe3200CmicDmaChipHamTest, AbortStopsTheFlaggedChannelAndClearsBothFlags) {
  for (CmicDmaOperation op : {dmaRead(), dmaWrite()}) {
    SCOPED_TRACE(cmicDmaOperationName(op));
    ham_->doTriggerDma(request(op));
    regs_->accessesDelAll();
    trace_.clear();
    ham_->doAbortDma();
    EXPECT_EQ(regs_->accesses(),
              std::vector<RegisterAccess>{writeOf(op == dmaRead() ? 0x31600 : 0x31650, 0x2)});
    EXPECT_EQ(trace_.lines(), std::vector<std::string>{"doAbortDma(fe1):  Aborting pending DMA "});
    flagsAre(false, false);
  }
}

TEST_F(Fe3200CmicDmaChipHamTest, BufferOutsideTheWindowTouchesNothing) {
  CmicDmaRequest outside = request(dmaWrite());
  outside.dmaBufAddrIs(kBuffer - 1);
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
bool startCatchingSigbus(Fe3200CmicDmaChipHam& ham, CmicDmaRequest const& r) {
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

TEST_F(Fe3200CmicDmaChipHamTest, SigbusSwitchRaisesBeforeAnyFlagOrRegisterWrite) {
  for (CmicDmaOperation op : {dmaRead(), dmaWrite()}) {
    SCOPED_TRACE(cmicDmaOperationName(op));
    ham_ = fe3200CmicDmaChipHamFactory("fe1", regs_);
    ham_->sendSigbusOnDmaRequestIs(true);
    EXPECT_TRUE(startCatchingSigbus(*ham_, request(op)));
    EXPECT_TRUE(regs_->accesses().empty());
    EXPECT_TRUE(ham_->dmaOperationInProgressMap().empty());
  }
}

TEST_F(Fe3200CmicDmaChipHamTest, ReadOpResultIsNotImplemented) {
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

TEST_F(Fe3200CmicDmaChipHamTest, AttributeStringNamesItsOperationsAndDefersTheRest) {
  EXPECT_EQ(ham_->attributeString(0x202), "doTriggerDmaRead");
  EXPECT_EQ(ham_->attributeString(0x203), "doTriggerDmaWrite");
  EXPECT_EQ(ham_->attributeString(0x186), "doAbortDma");
}

using Fe3200CmicDmaChipHamDeathTest = Fe3200CmicDmaChipHamTest;

TEST_F(Fe3200CmicDmaChipHamDeathTest, OneDirectionAtATimeIsAsserted) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  enum Call { startRead, startWrite, result, abort };
  struct Case {
    bool readFlagged, writeFlagged;
    Call call;
    char const* assertion;
  };
  Case const cases[] = {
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
    ham_ = fe3200CmicDmaChipHamFactory("fe1", regs_);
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
      }
    };
    EXPECT_DEATH(run(), "assertion failed: " + regexEscaped(c.assertion));
  }
}

TEST(Fe3200CmicDmaRegistersTest, CfgSettersSetOrClearTheWholeFieldAndGettersAreInPlace) {
  Fe3200CmicDmaCfgReg cfg;
  cfg.modeIs(true);
  EXPECT_EQ(cfg.value(), 0xCu);
  EXPECT_EQ(cfg.mode(), 0xCu);
  cfg.enabledIs(true);
  cfg.abortIs(true);
  EXPECT_EQ(cfg.value(), 0xFu);
  EXPECT_EQ(cfg.abort(), 0x2u);
  cfg.modeIs(false);
  cfg.enabledIs(false);  // unlike the FE1600, false clears
  EXPECT_EQ(cfg.value(), 0x2u);
  Fe3200CmicDmaCfgReg others(0xFFFFFFF0);
  others.modeIs(false);
  EXPECT_EQ(others.value(), 0xFFFFFFF0u);
}

TEST(Fe3200CmicDmaRegistersTest, ReqBeatsOnlyAddBitsAndIgnoreBeatsMask) {
  Fe3200CmicDmaReqReg req;
  req.beatsIs(3);
  EXPECT_EQ(req.value(), 0x60u);
  req.beatsIs(0xFF);  // bits 5-12, beyond beatsMask (0x7C0)
  EXPECT_EQ(req.value(), 0x1FE0u);
  Fe3200CmicDmaReqReg merged(0x1);
  merged.beatsIs(0x10);
  merged.beatsIs(0x01);
  EXPECT_EQ(merged.value(), 0x221u);
}

TEST(Fe3200CmicDmaRegistersTest, StatusFieldsReplaceOnlyTheirOwnBit) {
  using S = Fe3200CmicDmaStatusReg;
  struct Field {
    char const* name;
    bool (S::*get)() const;
    void (S::*set)(bool);
    unsigned bit;
  };
  Field const fields[] = {
      {"done", &S::done, &S::doneIs, 0},
      {"error", &S::error, &S::errorIs, 1},
      {"hostMemWrErr", &S::hostMemWrErr, &S::hostMemWrErrIs, 2},
      {"hostMemRdErr", &S::hostMemRdErr, &S::hostMemRdErrIs, 3},
      {"serChkFail", &S::serChkFail, &S::serChkFailIs, 4},
      {"wrongBeatCount", &S::wrongBeatCount, &S::wrongBeatCountIs, 5},
      {"wrongOpcode", &S::wrongOpcode, &S::wrongOpcodeIs, 6},
      {"sbusNackErr", &S::sbusNackErr, &S::sbusNackErrIs, 7},
      {"sbusAckErr", &S::sbusAckErr, &S::sbusAckErrIs, 8},
      {"sbusAckTimeout", &S::sbusAckTimeout, &S::sbusAckTimeoutIs, 9},
      {"descRdErr", &S::descRdErr, &S::descRdErrIs, 10},
      {"active", &S::active, &S::activeIs, 11},
      {"sbusDmaActive", &S::sbusDmaActive, &S::sbusDmaActiveIs, 12},
      {"ecc2BitFail", &S::ecc2BitFail, &S::ecc2BitFailIs, 13},
  };
  for (Field const& f : fields) {
    SCOPED_TRACE(f.name);
    U32 const bit = 1u << f.bit;
    EXPECT_TRUE((S(bit).*f.get)());
    EXPECT_FALSE((S(~bit).*f.get)());
    S set(0);
    (set.*f.set)(true);
    EXPECT_EQ(set.value(), bit);
    S cleared(0xFFFFFFFF);
    (cleared.*f.set)(false);
    EXPECT_EQ(cleared.value(), ~bit);
  }
}

TEST(Fe3200CmicDmaRegistersTest, OpcodeFieldsAreCutToTheirWidth) {
  using O = Fe3200CmicDmaOpcodeReg;
  struct Field {
    char const* name;
    U8 (O::*get)() const;
    void (O::*set)(U8);
    U32 mask;
  };
  Field const fields[] = {
      {"opcode", &O::opcode, &O::opcodeIs, 0xFC000000},
      {"dport", &O::dport, &O::dportIs, 0x03F80000},
      {"dlen", &O::dlen, &O::dlenIs, 0x00003F80},
      {"ecode", &O::ecode, &O::ecodeIs, 0x30},
      {"err", &O::err, &O::errIs, 0x40},
  };
  for (Field const& f : fields) {
    SCOPED_TRACE(f.name);
    O all(0);
    (all.*f.set)(0xFF);
    EXPECT_EQ(all.value(), f.mask);
    O keep(0xFFFFFFFF);
    (keep.*f.set)(0);
    EXPECT_EQ(keep.value(), ~f.mask);
    EXPECT_EQ((O(0xFFFFFFFF).*f.get)(), f.mask >> std::countr_zero(f.mask));
  }
  O op;
  op.dmaBitIs(true);
  EXPECT_EQ(op.value(), 0x8u);
  EXPECT_TRUE(op.dmaBit());
}

TEST(Fe3200CmicDmaRegistersTest, StringFormIsTheValueForEveryVariant) {
  EXPECT_EQ(valueToStrep(Fe3200CmicDmaOpcodeReg(0x1CA00400)), "480248832");
  EXPECT_EQ(strepToValue<Fe3200CmicDmaStatusReg>("0x3").error(), true);
  EXPECT_EQ(strepToValue<Fe3200CmicSlamDmaCfgReg>("12").mode(), 0xCu);
  EXPECT_EQ(strepToValue<Fe3200CmicTableDmaCfgReg>("1").enabled(), 0x1u);
  EXPECT_EQ(strepToValue<Fe3200CmicTableDmaReqReg>("96"), Fe3200CmicTableDmaReqReg(0x60));
  Fe3200CmicSlamDmaReqReg slam;
  slam.beatsIs(3);
  std::ostringstream os;
  os << slam;
  EXPECT_EQ(os.str(), "96");
  try {
    strepToValue<Fe3200CmicDmaReqReg>("96 x");
    FAIL() << "left-over text was accepted";
  } catch (Zel::RangeException const& e) {
    EXPECT_STREQ(e.what(), "junk at column 2 deserializing 96 x");
  }
}

}  // namespace
}  // namespace Hardware::Sand
