// The request records: equality and ordering of keys and requests, text forms for trace lines,
// string forms that parse back to the same value, and parse errors that say what was wrong.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <unordered_set>

#include "platform/CmicDmaRequest.h"

namespace {

using namespace Hardware::Sand;

// Two kinds of text are checked here. operator<<, reached through text(), gives one-way text for
// people, while valueToStrep gives a form that strepToValue reads back to an equal value. A failed
// parse throws Zel::RangeException, and its message is compared in full, so wording, quoting and
// column numbers are all fixed by these tests. Several tests start from the constant kRequest.
// text() uses a new stream for each call, so no formatting flags carry over.
template <class T>
std::string text(T const& v) {
  std::ostringstream os;
  os << v;
  return os.str();
}

// The numeric fields all differ, so two of them swapped in a text form or a parse would show.
CmicDmaRequest const kRequest(dmaRead(), 0x1000, CmicSbusAddr(0x10, 5), 3, 8, false);

TEST(CmicDmaRequestKeyTest, EqualityOrderAndHash) {
  CmicDmaRequestKey const a("alpha", 2), a2("alpha", 2), a3("alpha", 3), b("beta", 1);
  EXPECT_TRUE(a == a2);
  EXPECT_FALSE(a != a2);
  EXPECT_TRUE(a != a3);
  EXPECT_TRUE(a != b);
  // Equal keys must hash alike, or a hashed set would keep both.
  EXPECT_EQ(a.hash(), a2.hash());
  // Ordered by name, then id; a strict weak order.
  EXPECT_TRUE(a < a3);
  // The name decides first: alpha with id 3 comes before beta with id 1.
  EXPECT_TRUE(a3 < b);
  EXPECT_FALSE(a < a2);
  EXPECT_FALSE(b < a);
  EXPECT_TRUE(CmicDmaRequestKey("", 9) < CmicDmaRequestKey("a", 0));
  // Keys that differ only in how name and id combine stay apart in a hashed set.
  std::unordered_set<CmicDmaRequestKey, CmicDmaRequestKeyHash> const set{
      a, a2, a3, b, CmicDmaRequestKey("alph", 2), CmicDmaRequestKey("alpha", 0)};
  // Six keys go in, but a2 equals a, so five remain.
  EXPECT_EQ(set.size(), 5u);
  EXPECT_TRUE(CmicDmaRequestKey().null());
  // A key is null when its name is empty, whatever its id.
  EXPECT_TRUE(CmicDmaRequestKey("", 4).null());
  EXPECT_FALSE(a.null());
}

TEST(CmicDmaRequestTest, EqualOnlyWhenEveryFieldIs) {
  EXPECT_EQ(kRequest, CmicDmaRequest(dmaRead(), 0x1000, CmicSbusAddr(0x10, 5), 3, 8, false));
  // Each entry changes one field of kRequest, so an equality that skipped a field would fail at
  // that entry.
  CmicDmaRequest const changed[] = {
      {dmaWrite(), 0x1000, CmicSbusAddr(0x10, 5), 3, 8, false},
      {dmaRead(), 0x1004, CmicSbusAddr(0x10, 5), 3, 8, false},
      {dmaRead(), 0x1000, CmicSbusAddr(0x11, 5), 3, 8, false},
      {dmaRead(), 0x1000, CmicSbusAddr(0x10, 6), 3, 8, false},
      {dmaRead(), 0x1000, CmicSbusAddr(0x10, 5), 4, 8, false},
      {dmaRead(), 0x1000, CmicSbusAddr(0x10, 5), 3, 4, false},
      {dmaRead(), 0x1000, CmicSbusAddr(0x10, 5), 3, 8, true},
  };
  for (CmicDmaRequest const& r : changed) EXPECT_FALSE(r == kRequest) << text(r);
  CmicDmaRequest r;
  EXPECT_EQ(r.operation(), dmaWrite());
  EXPECT_EQ(r.numEntries(), 0u);
  EXPECT_FALSE(r.blocking());
}

TEST(CmicDmaRequestTest, EnumerationValuesAreFixed) {
  EXPECT_EQ(static_cast<U32>(dmaWrite()), 0u);
  EXPECT_EQ(static_cast<U32>(dmaRead()), 1u);
  CmicDmaOperResult const results[] = {dmaNotStarted(), dmaInProgress(), dmaAborted(),
                                       dmaTimedOut(),   dmaFailed(),     dmaHwNotPresent(),
                                       dmaSucceeded()};
  // The bound also indexes results, so a new enumerator needs its entry in the array, or the loop
  // reads past the end.
  for (U32 i = 0; i < kCmicDmaOperResults; ++i) EXPECT_EQ(static_cast<U32>(results[i]), i);
}

TEST(CmicDmaRequestTest, TextFormsForTraceLines) {
  EXPECT_EQ(text(CmicDmaRequestKey("reqDir", 42)), "reqDir:42");
  EXPECT_EQ(text(dmaRead()), "dmaRead");
  EXPECT_EQ(text(dmaWrite()), "dmaWrite");
  // A value without a name prints as its type and number.
  EXPECT_EQ(text(static_cast<CmicDmaOperation>(9)), "CmicDmaOperation(9)");
  EXPECT_EQ(text(dmaHwNotPresent()), "dmaHwNotPresent");
  EXPECT_EQ(text(static_cast<CmicDmaOperResult>(7)), "CmicDmaOperResult(7)");
  // On its own the address follows the stream's base, here decimal; inside a request it is always
  // hexadecimal with a 0x prefix.
  EXPECT_EQ(text(CmicSbusAddr(16, 5)), "16:5");
  EXPECT_EQ(text(kRequest),
            "{operation dmaRead dmaBufAddr 0x1000 sbusAddr 0x10:5 numEntries 3 entrySizeBytes 8 "
            "blocking 0}");

  // A message that has switched to hexadecimal keeps it, except where a form fixes its base.
  std::ostringstream os;
  // The bare address follows the stream, so 255 and 16 print as ff and 10. The key's id stays
  // decimal, and the request sets its own bases. The closing 255 prints as ff, which shows that
  // both put the stream's base back afterwards.
  os << std::hex << CmicSbusAddr(255, 16) << " " << CmicDmaRequestKey("k", 255) << " " << kRequest
     << " " << 255;
  EXPECT_EQ(os.str(),
            "ff:10 k:255 {operation dmaRead dmaBufAddr 0x1000 sbusAddr 0x10:5 numEntries 3 "
            "entrySizeBytes 8 blocking 0} ff");
}

TEST(CmicDmaRequestTest, StringFormParsesBackToTheSameRequest) {
  // Unlike the trace form, this one writes addresses in decimal (0x1000 as 4096), the flag as
  // False and the nested address as a Value of its own.
  EXPECT_EQ(valueToStrep(kRequest),
            "Value('Hardware::Sand::CmicDmaRequest', ** {'operation': dmaRead, 'dmaBufAddr': "
            "4096, 'sbusAddr': Value('Hardware::Sand::CmicSbusAddr', ** {'address': 16, "
            "'blockId': 5}), 'numEntries': 3, 'entrySizeBytes': 8, 'blocking': False})");
  // An ordinary request, the default one, and one with each number at the top of its range, 0xFF
  // for the 8-bit block id.
  CmicDmaRequest const requests[] = {
      kRequest,
      {},
      {dmaWrite(), 0xFFFFFFFF, CmicSbusAddr(0xFFFFFFFF, 0xFF), 0xFFFFFFFF, 0xFFFFFFFF, true},
  };
  for (CmicDmaRequest const& r : requests) {
    Zel::String8 const s = valueToStrep(r);
    EXPECT_EQ(strepToValue<CmicDmaRequest>(s), r) << s;
  }
  // Other spellings that the reader takes: numbers for the operation, hexadecimal, any order,
  // missing attributes at their defaults.
  EXPECT_EQ(strepToValue<CmicDmaRequest>(
                "Value('Hardware::Sand::CmicDmaRequest', ** {'blocking': 1, 'operation': 1, "
                "'numEntries': 0x10})"),
            CmicDmaRequest(dmaRead(), 0, CmicSbusAddr(), 16, 0, true));
}

TEST(CmicDmaRequestTest, ParseErrorsSayWhatWasWrong) {
  std::string const head = "Value('Hardware::Sand::CmicDmaRequest', ** {";
  // Each message names the attribute being read, and a nested value adds its own, so a bad blockId
  // is reported under sbusAddr first. The quoted text starts where reading failed, and a long rest
  // is cut to 24 characters and three dots. Columns count from zero: head has 44 characters, "})"
  // ends at 46, and the junk after the blank starts at 47.
  struct Case {
    std::string text;
    std::string message;
  } const cases[] = {
      {head + "'operation': dmaCopy})",
       "attribute 'operation': CmicDmaOperation has no value dmaCopy"},
      {head + "'operation': 2})", "attribute 'operation': CmicDmaOperation has no value 2"},
      {head + "'dmaBufAddr': -1})",
       "attribute 'dmaBufAddr': expected an unsigned integer but found '-1})'"},
      {head + "'numEntries': 4294967296})",
       "attribute 'numEntries': value 4294967296 out of range for U32 at '4294967296})'"},
      {head + "'blocking': maybe})",
       "attribute 'blocking': expected True or False but found 'maybe})'"},
      {head + "'sbusAddr': Value('Hardware::Sand::CmicSbusAddr', ** {'blockId': 256})})",
       "attribute 'sbusAddr': attribute 'blockId': value 256 out of range for U8 at '256})})'"},
      {head + "'sbusAddr': 5})", "attribute 'sbusAddr': expected 'Value' but found '5})'"},
      {head + "'priority': 1})", "CmicDmaRequest has no such attribute: priority"},
      {head + "'numEntries': 1", "premature end of value type CmicDmaRequest"},
      {head + "}) trailing", "junk at column 47 deserializing " + head + "}) trailing"},
      {"Value('Hardware::Sand::CmicSbusAddr', ** {})",
       "expected ''Hardware::Sand::CmicDmaRequest'' but found ''Hardware::Sand::CmicSbu...'"},
      {"", "expected 'Value' but found end of text"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      // Returning at all is a failure, and an exception of another type is not caught here, so it
      // fails the test as well.
      strepToValue<CmicDmaRequest>(c.text);
      ADD_FAILURE() << "parsed";
    } catch (Zel::RangeException const& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(CmicDmaOperResultTest, StringFormIsTheNameAndTheParserTakesNameOrNumber) {
  for (U32 i = 0; i < kCmicDmaOperResults; ++i) {
    auto const r = static_cast<CmicDmaOperResult>(i);
    EXPECT_EQ(strepToValue<CmicDmaOperResult>(valueToStrep(r)), r);
    EXPECT_EQ(strepToValue<CmicDmaOperResult>(std::to_string(i)), r);
    EXPECT_EQ(valueToStrep(r), cmicDmaOperResultName(r));
  }
  EXPECT_EQ(valueToStrep(dmaTimedOut()), "dmaTimedOut");
  // Leading blanks are skipped.
  EXPECT_EQ(strepToValue<CmicDmaOperResult>("  dmaFailed"), dmaFailed());
  EXPECT_EQ(strepToValue<CmicDmaOperation>("dmaWrite"), dmaWrite());
  // A value without a name is written as its number. The parser refuses numbers that have no name,
  // as the case of 7 below shows, so this form does not read back.
  EXPECT_EQ(valueToStrep(static_cast<CmicDmaOperResult>(12)), "12");
  // Callers must check for null before they use the name as a string.
  EXPECT_EQ(cmicDmaOperResultName(static_cast<CmicDmaOperResult>(12)), nullptr);

  // 7 is the first number past dmaSucceeded, which is 6. 4294967296 is 2 to the 32nd, one more
  // than a U32 holds, so it fails the range check before any name is looked up. In "dmaSucceeded!"
  // the name fills columns 0 to 11, which puts the junk at 12.
  struct Case {
    char const* text;
    char const* message;
  } const cases[] = {
      {"7", "CmicDmaOperResult has no value 7"},
      {"dmaSucceded", "CmicDmaOperResult has no value dmaSucceded"},
      {"", "expected a name but found end of text"},
      {"dmaSucceeded!", "junk at column 12 deserializing dmaSucceeded!"},
      {"4294967296", "value 4294967296 out of range for U32 at '4294967296'"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      strepToValue<CmicDmaOperResult>(c.text);
      ADD_FAILURE() << "parsed";
    } catch (Zel::RangeException const& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

}  // namespace
