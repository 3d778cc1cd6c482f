// What the FE1600 and FE3200 HAMs do alike, written once as type-parameterised suites over a
// chip's traits: a start programs exactly the traits' sequence, the result frame (the flagged
// direction's register, its trace, all ones, zero after a start) runs over the traits' decode
// table, aborts, the buffer and SIGBUS checks that touch nothing, and the assertions that keep
// one direction at a time. Each chip's test file defines its traits (register addresses, exact
// sequences and decode tables) and instantiates the suites; what only one chip has stays there.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ChipHamTesting.h"
#include "FeCmicDmaTesting.h"
#include "chipham/ChipHamTrace.h"
#include "runtime/Exception.h"
#include "runtime/Trace.h"

// A chip's traits give:
//   Ham, hamIs(name, regs), kName           the HAM type, its factory, the name the tests use
//   startOf(op, sbusWord)                   the accesses of a 3 x 8-byte start into kBuffer
//   startLinesOf(op)                        the start's trace lines for a request(op)
//   resultRegOf(op), abortRegOf(op)         the register a result reads, an abort writes
//   kAbortWord                              what an abort writes
//   kRunningWord, kDoneWord                 a result word still running, one done without error
//   decodeCases()                           DecodeCase rows for the result register
//   zeroReadLine                            the read line of a 0 from the read direction
//   resetLineOf(address)                    the level-3 line of a 0 read from `address`
namespace Hardware::Sand::FeTest {

inline std::string regexEscaped(std::string const& text) {
  std::string out;
  for (char c : text) {
    if (std::string("()[]{}?*+.^$|\\").find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

// Starts `r` with the test kit's SIGBUS catcher; true when the signal came. The frames the jump
// skips hold nothing with a destructor.
inline bool startCatchingSigbus(SandCmicDmaChipHam& ham, CmicDmaRequest const& r) {
  return Hardware::Test::catchSigbus([&] { ham.doTriggerDma(r); });
}

// Records each flag change with the value the HAM shows at that moment.
class FlagRecorder : public SandCmicDmaChipHam::Notifiee {
 public:
  std::vector<std::pair<CmicDmaOperation, bool>> seen;
  void onDmaOperationInProgress(CmicDmaOperation op) override {
    seen.emplace_back(op, notifier()->dmaOperationInProgress(op));
  }
};

template <class Chip>
class FeCmicDmaChipHamTest : public ::testing::Test {
 protected:
  Zel::Ptr<RecordingHamImpl> regs_ = RecordingHamImpl::RecordingHamImplIs();
  Zel::Ptr<typename Chip::Ham> ham_ = Chip::hamIs(Chip::kName, regs_);
  Hardware::Test::DmaWindowScope window_{kBuffer, kWindowEnd};
  Hardware::Test::TraceLevelsScope levels_{chipHamTrace()};
  Zel::TraceCapture trace_;

  void freshHam() { ham_ = Chip::hamIs(Chip::kName, regs_); }
  void flagsAre(bool read, bool write) {
    EXPECT_EQ(ham_->dmaOperationInProgress(dmaRead()), read);
    EXPECT_EQ(ham_->dmaOperationInProgress(dmaWrite()), write);
  }
};

TYPED_TEST_SUITE_P(FeCmicDmaChipHamTest);

TYPED_TEST_P(FeCmicDmaChipHamTest, StartProgramsItsDirectionInOrder) {
  for (CmicDmaOperation op : {dmaRead(), dmaWrite()}) {
    SCOPED_TRACE(cmicDmaOperationName(op));
    this->freshHam();
    this->regs_->accessesDelAll();
    this->trace_.clear();
    this->ham_->doTriggerDma(request(op));
    EXPECT_EQ(this->regs_->accesses(), TypeParam::startOf(op, kSbusWord));
    EXPECT_EQ(this->trace_.lines("SandCmicDmaChipHam"), TypeParam::startLinesOf(op));
    this->flagsAre(op == dmaRead(), op == dmaWrite());
  }
}

TYPED_TEST_P(FeCmicDmaChipHamTest, RestartingTheFlaggedDirectionIsAccepted) {
  this->ham_->doTriggerDma(request(dmaWrite()));
  this->ham_->doTriggerDma(request(dmaWrite()));
  std::vector<RegisterAccess> twice = TypeParam::startOf(dmaWrite(), kSbusWord);
  std::vector<RegisterAccess> const once = twice;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(this->regs_->accesses(), twice);
  this->flagsAre(false, true);
}

TYPED_TEST_P(FeCmicDmaChipHamTest, ResultDecodesTheFlaggedDirectionsRegister) {
  for (CmicDmaOperation op : {dmaRead(), dmaWrite()}) {
    U32 const address = TypeParam::resultRegOf(op);
    for (DecodeCase const& c : TypeParam::decodeCases()) {
      SCOPED_TRACE(testing::Message() << cmicDmaOperationName(op) << " value " << c.value);
      this->freshHam();
      this->ham_->doTriggerDma(request(op));
      this->regs_->accessesDelAll();
      this->regs_->readValueIs(address, c.value);
      this->trace_.clear();

      EXPECT_EQ(this->ham_->dmaOperResult(), c.result);
      EXPECT_EQ(this->regs_->accesses(), std::vector<RegisterAccess>{readOf(address, c.value)});
      bool const stillFlagged = !c.flagsCleared;
      this->flagsAre(op == dmaRead() && stillFlagged, op == dmaWrite() && stillFlagged);

      std::vector<Zel::TraceCapture::Line> const& lines = this->trace_.records();
      ASSERT_GE(lines.size(), 1u);
      std::ostringstream readFrom;
      readFrom << "dmaOperResult(" << TypeParam::kName << "):  Read from " << std::hex
               << std::showbase << address << " value " << c.value;
      EXPECT_EQ(lines[0].text, readFrom.str());
      if (c.value == 0) {
        // Prefixed hexadecimal shows zero as "0".
        if (op == dmaRead()) {
          EXPECT_EQ(lines[0].text, TypeParam::zeroReadLine);
        }
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[1].level, 3);
        EXPECT_EQ(lines[1].text, TypeParam::resetLineOf(address));
      } else {
        EXPECT_EQ(lines.size(), 1u);
      }
    }
  }
}

TYPED_TEST_P(FeCmicDmaChipHamTest, ReactorsSeeTheFlagSetAtStartAndBothClearedReadFirst) {
  Zel::Ptr<FlagRecorder> reactor(new FlagRecorder());
  reactor->notifierIs(this->ham_);
  this->ham_->doTriggerDma(request(dmaRead()));
  using Seen = std::vector<std::pair<CmicDmaOperation, bool>>;
  EXPECT_EQ(reactor->seen, (Seen{{dmaRead(), true}}));
  this->regs_->readValueIs(TypeParam::resultRegOf(dmaRead()), TypeParam::kDoneWord);
  EXPECT_EQ(this->ham_->dmaOperResult(), dmaSucceeded());
  EXPECT_EQ(reactor->seen, (Seen{{dmaRead(), true}, {dmaRead(), false}, {dmaWrite(), false}}));
}

TYPED_TEST_P(FeCmicDmaChipHamTest, AbortStopsTheFlaggedDirectionAndClearsBothFlags) {
  for (CmicDmaOperation op : {dmaRead(), dmaWrite()}) {
    SCOPED_TRACE(cmicDmaOperationName(op));
    this->ham_->doTriggerDma(request(op));
    this->regs_->accessesDelAll();
    this->trace_.clear();
    this->ham_->doAbortDma();
    EXPECT_EQ(this->regs_->accesses(), std::vector<RegisterAccess>{writeOf(
                                           TypeParam::abortRegOf(op), TypeParam::kAbortWord)});
    EXPECT_EQ(this->trace_.lines(),
              std::vector<std::string>{"doAbortDma(" + std::string(TypeParam::kName) +
                                       "):  Aborting pending DMA "});
    this->flagsAre(false, false);
  }
}

TYPED_TEST_P(FeCmicDmaChipHamTest, BufferOutsideTheWindowTouchesNothing) {
  struct Case {
    CmicDmaOperation op;
    U32 address;
  };
  Case const cases[] = {
      {dmaRead(), kWindowEnd - 8},  // 24 bytes from 8 bytes before the end
      {dmaWrite(), kBuffer - 1},    // one byte below the window
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(testing::Message() << cmicDmaOperationName(c.op) << " at " << c.address);
    this->freshHam();
    CmicDmaRequest outside = request(c.op);
    outside.dmaBufAddrIs(c.address);
    EXPECT_THROW(this->ham_->doTriggerDma(outside), Zel::RangeException);
    EXPECT_TRUE(this->regs_->accesses().empty());
    EXPECT_TRUE(this->ham_->dmaOperationInProgressMap().empty());
  }
}

TYPED_TEST_P(FeCmicDmaChipHamTest, SigbusSwitchRaisesBeforeAnyFlagOrRegisterWrite) {
  for (CmicDmaOperation op : {dmaRead(), dmaWrite()}) {
    SCOPED_TRACE(cmicDmaOperationName(op));
    this->freshHam();
    this->ham_->sendSigbusOnDmaRequestIs(true);
    EXPECT_TRUE(startCatchingSigbus(*this->ham_, request(op)));
    EXPECT_TRUE(this->regs_->accesses().empty());
    EXPECT_TRUE(this->ham_->dmaOperationInProgressMap().empty());
  }
}

TYPED_TEST_P(FeCmicDmaChipHamTest, ReadOpResultIsNotImplemented) {
  this->ham_->doTriggerDma(request(dmaRead()));
  this->regs_->accessesDelAll();
  try {
    this->ham_->dmaReadOpResult();
    FAIL() << "dmaReadOpResult returned";
  } catch (Zel::NoImplementationException const& e) {
    EXPECT_STREQ(e.what(), "dmaReadOpResult must be implemented in the derived class");
  }
  EXPECT_TRUE(this->regs_->accesses().empty());
  this->flagsAre(true, false);
}

TYPED_TEST_P(FeCmicDmaChipHamTest, AttributeStringNamesItsOperationsAndDefersTheRest) {
  EXPECT_EQ(this->ham_->attributeString(0x202), "doTriggerDmaRead");
  EXPECT_EQ(this->ham_->attributeString(0x203), "doTriggerDmaWrite");
  EXPECT_EQ(this->ham_->attributeString(0x184), "doTriggerDma");
  EXPECT_EQ(this->ham_->attributeString(0x186), "doAbortDma");
  EXPECT_EQ(this->ham_->attributeString(0x18A), "dmaReadOpResult");
}

REGISTER_TYPED_TEST_SUITE_P(
    FeCmicDmaChipHamTest, StartProgramsItsDirectionInOrder, RestartingTheFlaggedDirectionIsAccepted,
    ResultDecodesTheFlaggedDirectionsRegister, ReactorsSeeTheFlagSetAtStartAndBothClearedReadFirst,
    AbortStopsTheFlaggedDirectionAndClearsBothFlags, BufferOutsideTheWindowTouchesNothing,
    SigbusSwitchRaisesBeforeAnyFlagOrRegisterWrite, ReadOpResultIsNotImplemented,
    AttributeStringNamesItsOperationsAndDefersTheRest);

template <class Chip>
class FeCmicDmaChipHamDeathTest : public FeCmicDmaChipHamTest<Chip> {};

TYPED_TEST_SUITE_P(FeCmicDmaChipHamDeathTest);

TYPED_TEST_P(FeCmicDmaChipHamDeathTest, OneDirectionAtATimeIsAsserted) {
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
    this->freshHam();
    this->ham_->dmaOperationInProgressIs(dmaRead(), c.readFlagged);
    this->ham_->dmaOperationInProgressIs(dmaWrite(), c.writeFlagged);
    auto const run = [&] {
      switch (c.call) {
        case startRead:
          this->ham_->doTriggerDma(request(dmaRead()));
          break;
        case startWrite:
          this->ham_->doTriggerDma(request(dmaWrite()));
          break;
        case result:
          this->ham_->dmaOperResult();
          break;
        case abort:
          this->ham_->doAbortDma();
          break;
        case startWithoutHamImpl:
          TypeParam::hamIs(TypeParam::kName, nullptr)->doTriggerDma(request(dmaRead()));
          break;
      }
    };
    EXPECT_DEATH(run(), "assertion failed: " + regexEscaped(c.assertion));
  }
}

REGISTER_TYPED_TEST_SUITE_P(FeCmicDmaChipHamDeathTest, OneDirectionAtATimeIsAsserted);

}  // namespace Hardware::Sand::FeTest
