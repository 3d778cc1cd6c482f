// The tests' chip-kind table against the product: every kind of the registry has a row and every
// row a kind, and each row says what the kind's HAM does: the registers its start programs, the
// result register its poll reads and the words it decodes there, the word its abort writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ChipHamTesting.h"
#include "RecordingHamImpl.h"
#include "TestChipKinds.h"
#include "introspection/GenericTypes.h"
#include "runtime/AttributeTable.h"
#include "runtime/GenericIf.h"

namespace Hardware::Test {
namespace {

using Sand::CmicDmaOperation;
using Sand::CmicDmaOperResult;
using Sand::CmicDmaRequest;
using Zel::U32;

TEST(TestChipKinds, EveryKindOfTheRegistryHasARowAndEveryRowAKind) {
  std::vector<std::string> withoutRow;
  for (Kinds::ChipKind const& kind : Kinds::chipKinds())
    if (findTestChipKind(kind.name) == nullptr) withoutRow.emplace_back(kind.name);
  std::vector<std::string> withoutKind;
  for (TestChipKind const& row : testChipKinds())
    if (Kinds::chipKind(row.name) == nullptr) withoutKind.emplace_back(row.name);
  EXPECT_EQ(withoutRow, std::vector<std::string>{})
      << "kinds of kinds/ChipKinds.cpp without a row in tests/support/TestChipKinds.cpp";
  EXPECT_EQ(withoutKind, std::vector<std::string>{})
      << "rows of tests/support/TestChipKinds.cpp without a kind in kinds/ChipKinds.cpp";
  // In the registry's order, so that tests over every kind list them alike.
  ASSERT_EQ(testChipKinds().size(), Kinds::chipKinds().size());
  for (std::size_t i = 0; i < testChipKinds().size(); ++i)
    EXPECT_STREQ(testChipKinds()[i].name, Kinds::chipKinds()[i].name);
}

constexpr U32 kWindowBase = 0x10000000;
constexpr U32 kBuffer = 0x10000400;
constexpr U32 kSbus = 0x1234;
constexpr U32 kEntries = 3;

// One row's HAM over a recording register file, a request of one direction started on it.
class Row : public ::testing::TestWithParam<TestChipKind const*> {
 protected:
  TestChipKind const& row() const { return *GetParam(); }

  Zel::Ptr<Sand::SandCmicDmaChipHam> started(CmicDmaOperation op) {
    regs = RecordingHamImpl::RecordingHamImplIs();
    Zel::Ptr<Sand::SandCmicDmaChipHam> ham = row().kind().ham("chip", regs);
    ham->doTriggerDma(
        CmicDmaRequest(op, kBuffer, Sand::CmicSbusAddr(kSbus, 5), kEntries, 8, false));
    return ham;
  }
  // The HAM's answer to a poll that reads `word` at the direction's result register.
  CmicDmaOperResult pollReading(CmicDmaOperation op, U32 word) {
    Zel::Ptr<Sand::SandCmicDmaChipHam> const ham = started(op);
    regs->readValueIs(row().channel(op).result, word);
    regs->accessesDelAll();
    CmicDmaOperResult const r = ham->dmaOperResult();
    reads.clear();
    for (RegisterAccess const& a : regs->accesses())
      if (a.kind == RegisterAccess::read) reads.push_back(a.address);
    return r;
  }
  // The last value the start wrote at `address`, when it wrote there.
  bool written(U32 address, U32& value) const {
    bool found = false;
    for (RegisterAccess const& a : regs->accesses())
      if (a.kind == RegisterAccess::write && a.address == address) {
        value = a.value;
        found = true;
      }
    return found;
  }

  DmaWindowScope window{kWindowBase, kWindowBase + 0x100000};
  Zel::Ptr<RecordingHamImpl> regs;
  std::vector<U32> reads;
};

TEST_P(Row, IsTheTypeOfTheKindsHam) {
  Zel::Ptr<Sand::SandCmicDmaChipHam> const ham =
      row().kind().ham("chip", RecordingHamImpl::RecordingHamImplIs());
  EXPECT_EQ(Zel::genericIfOf(Zel::GenericValue::of(ham))->type(), row().hamType());
}

TEST_P(Row, NamesTheRegistersTheStartProgramsAndTheAbortWord) {
  for (CmicDmaOperation op : {Sand::dmaRead(), Sand::dmaWrite()}) {
    SCOPED_TRACE(op == Sand::dmaRead() ? "dmaRead" : "dmaWrite");
    ChannelRegisters const& c = row().channel(op);
    Zel::Ptr<Sand::SandCmicDmaChipHam> const ham = started(op);
    U32 value = 0;
    ASSERT_TRUE(written(c.hostMem, value));
    EXPECT_EQ(value, kBuffer);
    ASSERT_TRUE(written(c.count, value));
    EXPECT_EQ(value, kEntries);
    ASSERT_TRUE(written(c.sbusWord, value));
    EXPECT_EQ(value, kSbus);
    // The start's last write sets the control register's start bit.
    ASSERT_FALSE(regs->accesses().empty());
    RegisterAccess const last = regs->accesses().back();
    EXPECT_EQ(last.kind, RegisterAccess::write);
    EXPECT_EQ(last.address, c.control);
    EXPECT_EQ(last.value & 0x3u, 0x1u);
    // Where the result register is the control register, a start of 8-byte entries writes the
    // started word there.
    if (c.result == c.control) {
      EXPECT_EQ(last.value, row().startedWord);
    } else {
      EXPECT_EQ(row().startedWord, 0u);
    }
    regs->accessesDelAll();
    ham->doAbortDma();
    EXPECT_TRUE(std::find(regs->accesses().begin(), regs->accesses().end(),
                          writeOf(c.control, row().abortWord)) != regs->accesses().end());
  }
}

TEST_P(Row, NamesTheResultRegisterThePollReadsAndTheWordsItDecodes) {
  StatusWords const& s = row().status;
  struct Case {
    char const* shows;
    U32 word;
    CmicDmaOperResult result;
  };
  Case const cases[] = {
      {.shows = "running", .word = row().startedWord | s.running, .result = Sand::dmaInProgress()},
      {.shows = "done", .word = row().startedWord | s.done, .result = Sand::dmaSucceeded()},
      {.shows = "done with error",
       .word = row().startedWord | row().endWord(true),
       .result = Sand::dmaFailed()},
      {.shows = "all ones", .word = 0xFFFFFFFFu, .result = Sand::dmaHwNotPresent()},
  };
  for (CmicDmaOperation op : {Sand::dmaRead(), Sand::dmaWrite()}) {
    for (Case const& c : cases) {
      SCOPED_TRACE(std::string(op == Sand::dmaRead() ? "dmaRead, " : "dmaWrite, ") + c.shows);
      EXPECT_EQ(pollReading(op, c.word), c.result);
      EXPECT_NE(std::find(reads.begin(), reads.end(), row().channel(op).result), reads.end());
    }
  }
}

// Another instance of the channels, where the chip has them, is found at the same offsets.
TEST_P(Row, FindsTheChannelOfARegisterAtEveryInstance) {
  for (CmicDmaOperation op : {Sand::dmaRead(), Sand::dmaWrite()}) {
    ChannelRegisters const& c = row().channel(op);
    for (U32 const shift : {0u, row().instanceStride, 2 * row().instanceStride}) {
      for (U32 const address : {c.control + shift, c.result + shift}) {
        ChannelRegisters found{};
        CmicDmaOperation foundOp = Sand::dmaRead();
        ASSERT_TRUE(row().channelAt(address, found, foundOp)) << std::hex << address;
        EXPECT_EQ(foundOp, op);
        EXPECT_EQ(found.hostMem, c.hostMem + shift);
        EXPECT_EQ(found.count, c.count + shift);
      }
    }
    ChannelRegisters found{};
    CmicDmaOperation foundOp = Sand::dmaRead();
    EXPECT_FALSE(row().channelAt(c.hostMem, found, foundOp));
  }
}

std::vector<TestChipKind const*> rows() {
  std::vector<TestChipKind const*> out;
  for (TestChipKind const& row : testChipKinds()) out.push_back(&row);
  return out;
}

INSTANTIATE_TEST_SUITE_P(EveryRow, Row, ::testing::ValuesIn(rows()),
                         [](::testing::TestParamInfo<TestChipKind const*> const& info) {
                           return std::string(info.param->name);
                         });

}  // namespace
}  // namespace Hardware::Test
