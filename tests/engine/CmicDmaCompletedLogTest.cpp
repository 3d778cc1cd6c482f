// The completed-DMA log: the entry value type's string form and parser, and the engine's
// bounded, time-ordered log and result counters.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "EngineFixture.h"
#include "engine/CmicDmaCompletedLog.h"

namespace Hardware::Test {
namespace {

using Sand::CmicDmaCompletedLog;

// The address 0x2000 appears in the string form as 8192, and 12.25 is exact in binary, so its text
// is short.
CmicDmaCompletedLog const kEntry(12.25, dmaRequestOf(3, true, 0x2000), Sand::dmaTimedOut());

TEST(CmicDmaCompletedLog, StringFormReadsBackToAnEqualEntry) {
  std::string const text = Sand::valueToStrep(kEntry);
  EXPECT_EQ(text,
            "Value('Hardware::Sand::CmicDmaCompletedLog', ** {'logTime': 12.25, 'dmaRequest': "
            "Value('Hardware::Sand::CmicDmaRequest', ** {'operation': dmaRead, 'dmaBufAddr': 8192, "
            "'sbusAddr': Value('Hardware::Sand::CmicSbusAddr', ** {'address': 16, 'blockId': 5}), "
            "'numEntries': 3, 'entrySizeBytes': 8, 'blocking': True}), 'dmaResult': dmaTimedOut})");
  std::ostringstream os;
  os << kEntry;
  EXPECT_EQ(os.str(), text);
  // Equality compares the times exactly, so the text has to preserve the double's value: 0.1 + 0.2
  // differs from 0.3 and needs 17 significant digits. The other entries cover the defaults, a
  // large exponent and the largest 32-bit entry count.
  for (CmicDmaCompletedLog const& e :
       {kEntry, CmicDmaCompletedLog(),
        CmicDmaCompletedLog(0.1 + 0.2, dmaRequestOf(1), Sand::dmaSucceeded()),
        CmicDmaCompletedLog(1e300, dmaRequestOf(0xFFFFFFFF), Sand::dmaHwNotPresent())}) {
    EXPECT_EQ(Sand::cmicDmaCompletedLogFromStrep(Sand::valueToStrep(e)), e)
        << Sand::valueToStrep(e);
  }
}

TEST(CmicDmaCompletedLog, EqualityComparesEveryAttribute) {
  CmicDmaCompletedLog other = kEntry;
  EXPECT_TRUE(other == kEntry);
  other.logTimeIs(12.5);
  EXPECT_TRUE(other != kEntry);
  // Back to an equal entry, so that the next check depends on one changed attribute only.
  other = kEntry;
  // Differs from kEntry's request only in having 4 entries instead of 3, so equality has to look
  // inside the request.
  other.dmaRequestIs(dmaRequestOf(4, true, 0x2000));
  EXPECT_NE(other, kEntry);
  other = kEntry;
  other.dmaResultIs(Sand::dmaFailed());
  EXPECT_NE(other, kEntry);
}

TEST(CmicDmaCompletedLog, ParserTakesAttributesInAnyOrderRepeatedOrMissing) {
  EXPECT_EQ(
      Sand::cmicDmaCompletedLogFromStrep("Value('Hardware::Sand::CmicDmaCompletedLog', ** {})"),
      CmicDmaCompletedLog());
  // The later logTime wins, 2.5 over 1, and the missing dmaRequest keeps its default. Spaces are
  // skipped between tokens and at both ends.
  EXPECT_EQ(Sand::cmicDmaCompletedLogFromStrep(
                "  Value ( 'Hardware::Sand::CmicDmaCompletedLog' , ** { 'dmaResult' : dmaFailed , "
                "'logTime' : 1 , 'logTime' : 2.5 } ) "),
            CmicDmaCompletedLog(2.5, Sand::CmicDmaRequest(), Sand::dmaFailed()));
}

struct ParseError {
  char const* text;
  char const* message;
};

// Columns count from 0: the text up to the closing parenthesis has 51 characters, so the x after
// it is at column 51. An error in an attribute's value is prefixed with the attribute's name.
TEST(CmicDmaCompletedLog, ParseErrorsSayWhatWasWrong) {
  ParseError const cases[] = {
      {"Value('Hardware::Sand::CmicDmaCompletedLog', ** {'logTime': 1",
       "premature end of value type CmicDmaCompletedLog"},
      {"Value('Hardware::Sand::CmicDmaCompletedLog', ** {'when': 1})",
       "CmicDmaCompletedLog has no such attribute: when"},
      {"Value('Hardware::Sand::CmicDmaCompletedLog', ** {})x",
       "junk at column 51 deserializing Value('Hardware::Sand::CmicDmaCompletedLog', ** {})x"},
      {"Value('Hardware::Sand::CmicDmaCompletedLog', ** {'dmaResult': dmaLost})",
       "attribute 'dmaResult': CmicDmaOperResult has no value dmaLost"},
      {"Value('Hardware::Sand::CmicDmaCompletedLog', ** {'logTime': soon})",
       "attribute 'logTime': expected a number but found 'soon})'"},
      {"Value('Hardware::Sand::CmicDmaRequest', ** {})",
       "expected ''Hardware::Sand::CmicDmaCompletedLog'' but found "
       "''Hardware::Sand::CmicDma...'"},
  };
  for (ParseError const& c : cases) {
    try {
      Sand::cmicDmaCompletedLogFromStrep(c.text);
      ADD_FAILURE() << "parsed: " << c.text;
    } catch (Zel::RangeException const& e) {
      EXPECT_EQ(std::string(e.message()), c.message) << c.text;
    }
  }
}

// The engine's log and counters, fed by completed requests.
class CompletedLogTest : public EngineTest {
 protected:
  // Completes one blocking request at a distinct time.
  void complete(Zel::U32 id, CmicDmaOperResult result = Sand::dmaSucceeded()) {
    // The log is keyed by time, so without this step a completion would overwrite the one before
    // it. The first call logs at kStart + 1.
    time.advance(1.0);
    ham->pollResultsIs({result});
    // A blocking request is complete and logged when this call returns. Its entry count, from 1 to
    // 100, helps to recognise it: id 257 gives 57 + 1 = 58.
    configDir->requestConfigIs(CmicDmaRequestKey("r", id), dmaRequestOf(id % 100 + 1, true));
  }
  // The map is ordered by time, so front() is the oldest entry and back() the newest.
  std::vector<Zel::Seconds> logTimes() const {
    std::vector<Zel::Seconds> out;
    for (auto const& [t, e] : engine->dmaCompletedLogMap()) out.push_back(t);
    return out;
  }
};

TEST_F(CompletedLogTest, TheCompletionAfterTheLimitEvictsTheOldest) {
  for (Zel::U32 id = 1; id <= 256; ++id) complete(id);
  ASSERT_EQ(engine->dmaCompletedLogs(), 256u);
  capture.clear();
  complete(257);
  EXPECT_EQ(engine->dmaCompletedLogs(), 256u);
  EXPECT_EQ(logTimes().front(), kStart + 2);  // the first completion (at kStart + 1) is gone
  EXPECT_EQ(logTimes().back(), kStart + 257);
  auto const& newest = engine->dmaCompletedLogMap().rbegin()->second;
  EXPECT_EQ(newest,
            CmicDmaCompletedLog(kStart + 257, dmaRequestOf(58, true), Sand::dmaSucceeded()));
  EXPECT_THAT(lines(),
              ::testing::Contains("doLogCompletedDma(requests):Deleting old event from log"));
  // Eviction does not lower the counters: 257 completions are counted while 256 entries are kept.
  EXPECT_EQ(engine->dmaCompletedCount(Sand::dmaSucceeded()), 257u);
}

TEST_F(CompletedLogTest, LoweringTheLimitKeepsTheSizeWhereItWas) {
  for (Zel::U32 id = 1; id <= 5; ++id) complete(id);
  // Lowering the limit removes nothing by itself. Each later completion evicts one entry and adds
  // one, so the size stays at 5 and the two calls after this push out kStart + 1 and + 2.
  engine->maxEventsInLogIs(2);
  complete(6);
  complete(7);
  EXPECT_EQ(engine->dmaCompletedLogs(), 5u);
  EXPECT_EQ(logTimes().front(), kStart + 3);
}

TEST_F(CompletedLogTest, LimitZeroKeepsOneEntry) {
  engine->maxEventsInLogIs(0);
  // With an empty log there is nothing to evict, and the entry goes in despite the limit of 0.
  // Each later completion replaces it.
  complete(1);
  EXPECT_EQ(logTimes(), (std::vector<Zel::Seconds>{kStart + 1}));
  complete(2);
  complete(3);
  EXPECT_EQ(logTimes(), (std::vector<Zel::Seconds>{kStart + 3}));
}

TEST_F(CompletedLogTest, TwoCompletionsAtOneTimeLeaveTheSecondAndCountBoth) {
  engine->maxEventsInLogIs(3);
  complete(1);
  complete(2);
  complete(3);  // full
  ham->pollResultsIs({Sand::dmaFailed()});
  // The clock stands still from here on, so both requests are logged at kStart + 3, where the
  // third completion already is. Their entry counts, 7 and 9, show that the last one written
  // remains.
  configDir->requestConfigIs(CmicDmaRequestKey("s", 1), dmaRequestOf(7, true));
  configDir->requestConfigIs(CmicDmaRequestKey("s", 2), dmaRequestOf(9, true));  // same now()
  EXPECT_EQ(engine->dmaCompletedLogs(), 2u);  // two evictions, one entry added
  EXPECT_EQ(engine->dmaCompletedLog(kStart + 3),
            CmicDmaCompletedLog(kStart + 3, dmaRequestOf(9, true), Sand::dmaFailed()));
  EXPECT_EQ(engine->dmaCompletedCount(Sand::dmaFailed()), 2u);
  EXPECT_EQ(engine->dmaCompletedCount(Sand::dmaSucceeded()), 3u);
}

// A full log of entries at kStart + 1, + 2 and + 3 takes one more completion at `at` (the clock
// may have been set back): the oldest goes, and the new entry takes its place in time order,
// overwriting one logged at the same time.
TEST_F(CompletedLogTest, AFullLogKeepsTimeOrderWhereverTheNewEntryFalls) {
  struct Case {
    // An offset from kStart, like the times in want.
    Zel::Seconds at;
    std::vector<Zel::Seconds> want;
  };
  Case const cases[] = {
      {4.0, {2.0, 3.0, 4.0}},  // the newest, as a rule
      {3.0, {2.0, 3.0}},       // at the newest entry's time
      {2.5, {2.0, 2.5, 3.0}},  // between two
      {2.0, {2.0, 3.0}},       // at an older entry's time
      {0.5, {0.5, 2.0, 3.0}},  // before every entry, the evicted one's included
  };
  Zel::U32 id = 0;
  for (Case const& c : cases) {
    SCOPED_TRACE(c.at);
    engine->dmaCompletedLogDelAll();
    engine->maxEventsInLogIs(3);
    // Rewinds the clock so that the three completions land on the same times in every case.
    time.set(kStart);
    // id keeps growing across the cases, so each request gets a new key in the directory.
    for (int i = 0; i < 3; ++i) complete(++id);
    time.set(kStart + c.at);
    // The earlier three succeeded, so a failed result identifies the late entry even where it
    // overwrote another.
    ham->pollResultsIs({Sand::dmaFailed()});
    // The entry at + 1 goes before the new one is added. At 0.5 the reverse order would evict the
    // new entry itself; at 3.0 the new entry overwrites one, so two remain.
    configDir->requestConfigIs(CmicDmaRequestKey("late", ++id), dmaRequestOf(3, true));
    std::vector<Zel::Seconds> want;
    for (Zel::Seconds t : c.want) want.push_back(kStart + t);
    EXPECT_EQ(logTimes(), want);
    // The key is a double, so the lookup repeats the expression given to time.set to match it
    // exactly.
    EXPECT_EQ(engine->dmaCompletedLog(kStart + c.at),
              CmicDmaCompletedLog(kStart + c.at, dmaRequestOf(3, true), Sand::dmaFailed()));
  }
}

TEST_F(CompletedLogTest, CountersAndLogAccessors) {
  // Reading or deleting a missing counter gives 0 and adds no member.
  EXPECT_EQ(engine->dmaCompletedCount(Sand::dmaAborted()), 0u);
  EXPECT_EQ(engine->dmaCompletedCountDel(Sand::dmaAborted()), 0u);
  EXPECT_EQ(engine->dmaCompletedCounts(), 0u);
  // Returns the new total, starting a missing counter from 0: 5, then 5 + 2 = 7.
  EXPECT_EQ(engine->dmaCompletedCountInc(Sand::dmaFailed(), 5), 5u);
  EXPECT_EQ(engine->dmaCompletedCountInc(Sand::dmaFailed(), 2), 7u);
  engine->dmaCompletedCountIs(Sand::dmaAborted(), 3);
  // dmaAborted sorts before dmaFailed, so begin() is the counter holding 3.
  EXPECT_EQ(engine->dmaCompletedCountDel(engine->dmaCompletedCountMap().begin()), 3u);
  EXPECT_EQ(engine->dmaCompletedCountDel(Sand::dmaFailed()), 7u);
  EXPECT_EQ(engine->dmaCompletedCounts(), 0u);

  // Deleting a time that has no entry gives a default entry, as does passing end() in the last
  // check.
  EXPECT_EQ(engine->dmaCompletedLogDel(5.0), CmicDmaCompletedLog());
  engine->newDmaCompletedLog(kEntry);
  CmicDmaCompletedLog changed = kEntry;
  changed.dmaResultIs(Sand::dmaAborted());
  // Has the same logTime as kEntry, so it replaces that entry instead of adding a second.
  engine->dmaCompletedLogIs(changed);
  EXPECT_EQ(engine->dmaCompletedLogs(), 1u);
  EXPECT_EQ(engine->dmaCompletedLogDel(engine->dmaCompletedLogMap().begin()), changed);
  EXPECT_EQ(engine->dmaCompletedLogDel(engine->dmaCompletedLogMap().end()), CmicDmaCompletedLog());
}

}  // namespace
}  // namespace Hardware::Test
