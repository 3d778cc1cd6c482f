// What a client, a chip and the trace see of the engine's roads, line by line, held to a record:
// each road must show the same trace lines, status and config notifications, clock armings and
// register accesses, in the same order, as its record (roads/<case>.road beside this test).
// The engine's ways of saving work on its road (trace lines composed out of line, the config
// held instead of its key copied, the guard's saved action kept in place, the log's ring used in
// place) must not move, add or drop a line. Each case drives one road on a real chip HAM over
// the kit's scripted register file, or on the scripted HAM for the faults a real chip cannot be
// made to show.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "ChipRegisterFile.h"
#include "RoadRig.h"
#include "ScriptedChipHam.h"
#include "TestChipKinds.h"
#include "engine/CmicDmaSm.h"
#include "runtime/Clock.h"
#include "runtime/Trace.h"

namespace Hardware::Test {
namespace {

using Sand::CmicDmaOperResult;
using Sand::CmicDmaRequest;
using Sand::CmicDmaRequestConfig;
using Sand::CmicDmaRequestKey;
using Sand::CmicDmaRequestStatus;
using Zel::U32;
using Lines = std::vector<std::string>;

// The engine's trace levels while a road runs.
char const* engineLevels = "SandCmicDmaSm=all";

// One engine over a HAM (set by the derived road before it makes the engine), under virtual
// time, with a journal of what the client, the chip and the traces see (the road fixture); the
// engine's clock arming is noted after each step.
template <class Ham>
struct Road : RoadRig<Ham> {
  using Rig = RoadRig<Ham>;
  using Rig::clock;
  using Rig::configDir;
  using Rig::engine;
  using Rig::ham;
  using Rig::journal;
  using Rig::loop;
  using Rig::makeEngine;
  using Rig::statusDir;
  using Rig::time;
  using Rig::timeMin;

  Road() : Rig(engineLevels) {}

  // A config under `key` with `request`, watched by its client from its creation on.
  Zel::Ptr<CmicDmaRequestConfig> add(CmicDmaRequestKey const& key, CmicDmaRequest const& request) {
    Zel::Ptr<CmicDmaRequestConfig> const config =
        CmicDmaRequestConfig::CmicDmaRequestConfigIs(key, request);
    configWatchers.push_back(std::make_unique<ConfigWatcher>(journal, config));
    configDir->requestConfigIs(config);
    clockNote();
    return config;
  }
  // A config under `key` that its client neither watches nor holds: the directory and the
  // engine hold it.
  void addUnheld(CmicDmaRequestKey const& key, CmicDmaRequest const& request) {
    configDir->requestConfigIs(key, request);
    clockNote();
  }
  void change(Zel::Ptr<CmicDmaRequestConfig> const& config, CmicDmaRequest const& request) {
    config->requestIs(request);
    clockNote();
  }
  // Moves time to the engine's wake-up, when it has one, and runs it.
  void wake() {
    if (Zel::Seconds const t = timeMin(); t != Zel::kNever) loop.advanceTo(t);
    clockNote();
  }
  void clockNote() {
    Zel::Seconds const t = timeMin();
    journal.add(t == Zel::kNever ? std::string("clock never") : textOf("clock ", t));
  }

  std::vector<std::unique_ptr<ConfigWatcher>> configWatchers;
};

// A read of `numEntries` 16-byte entries into buffer 0 or 1.
CmicDmaRequest requestOf(U32 numEntries, bool blocking, U32 buffer = 0) {
  return CmicDmaRequest(Sand::dmaRead(), 0x1000 + buffer * 0x100, Sand::CmicSbusAddr(0x10, 5),
                        numEntries, 16, blocking);
}

// On the FE1600 HAM over the kit's scripted register file, whose transfers are done at the
// first poll.
struct ChipRoad : Road<Sand::SandCmicDmaChipHam> {
  ChipRoad() : regs(new JournalRegisters(testChipKind("fe1600"), journal)) {
    ham = chipHamOf(testChipKind("fe1600"), regs);
    makeEngine();
  }
  Zel::Ptr<JournalRegisters> regs;
};

// On the scripted HAM.
struct ScriptedRoad : Road<ScriptedChipHam> {
  ScriptedRoad() {
    ham = ScriptedChipHam::ScriptedChipHamIs();
    makeEngine();
  }
};

// The engine's log and counts, as the journal's last lines.
template <class R>
void noteBook(R& road) {
  for (auto const& [t, entry] : road.engine->dmaCompletedLogMap())
    road.journal.add(
        textOf("log ", t, " ", entry.dmaRequest().dmaBufAddr(), " ", entry.dmaResult()));
  for (auto const& [result, count] : road.engine->dmaCompletedCountMap())
    road.journal.add(textOf("count ", result, " ", count));
}

CmicDmaRequestKey const keyA("a", 1);
CmicDmaRequestKey const keyB("b", 2);

Journal nonBlockingTwice() {
  ChipRoad road;
  Zel::Ptr<CmicDmaRequestConfig> const c = road.add(keyA, requestOf(1, false, 0));
  road.wake();
  road.time.advance(0.5);
  road.change(c, requestOf(1, false, 1));
  road.wake();
  noteBook(road);
  return road.journal;
}

Journal blocking() {
  ChipRoad road;
  road.add(keyA, requestOf(4, true));
  noteBook(road);
  return road.journal;
}

Journal twoQueued() {
  ChipRoad road;
  road.add(keyA, requestOf(1, false, 0));
  road.add(keyB, requestOf(2, false, 1));
  road.wake();
  road.wake();
  noteBook(road);
  return road.journal;
}

Journal timedOut() {
  ScriptedRoad road;
  road.ham->pollResultsIs({Sand::dmaInProgress()});
  road.add(keyA, requestOf(60000, false));
  for (int i = 0; i < 8 && road.timeMin() != Zel::kNever; ++i) road.wake();
  noteBook(road);
  return road.journal;
}

Journal hamRaisesAtStart() {
  ScriptedRoad road;
  road.ham->faultIs(ScriptedChipHam::Op::trigger, ScriptedChipHam::Fault::exception);
  road.add(keyA, requestOf(1, false));
  noteBook(road);
  return road.journal;
}

Journal sigbusAtPoll() {
  ScriptedRoad road;
  road.ham->faultIs(ScriptedChipHam::Op::poll, ScriptedChipHam::Fault::sigbus);
  Zel::Ptr<CmicDmaRequestConfig> const c = road.add(keyA, requestOf(1, false));
  road.wake();
  road.change(c, requestOf(1, false, 1));
  noteBook(road);
  return road.journal;
}

Journal refused() {
  ChipRoad road;
  road.add(keyA, requestOf(0, false));
  noteBook(road);
  return road.journal;
}

Journal withdrawnUnderWay() {
  ChipRoad road;
  road.add(keyA, requestOf(1, false));
  road.configDir->requestConfigDel(keyA);
  road.clockNote();
  noteBook(road);
  return road.journal;
}

// A full log: each completion evicts the oldest entry.
Journal logKeptFull() {
  ChipRoad road;
  road.engine->maxEventsInLogIs(2);
  Zel::Ptr<CmicDmaRequestConfig> const c = road.add(keyA, requestOf(1, false, 0));
  road.wake();
  for (U32 i = 1; i < 4; ++i) {
    road.time.advance(0.25);
    road.change(c, requestOf(1, false, i & 1));
    road.wake();
  }
  noteBook(road);
  return road.journal;
}

// A client that acts on its config's directory from inside a status notification of the
// start: `act` runs once, at the first startTime notification after it was armed.
class ActOnStartTime : public CmicDmaRequestStatus::NotifieeConst {
 public:
  ActOnStartTime(Zel::Ptr<CmicDmaRequestStatus> const& status, std::function<void()> act)
      : act_(std::move(act)) {
    notifierIs(status);
  }
  void onStartTime() override {
    if (!act_) return;
    std::function<void()> const act = std::move(act_);
    act_ = nullptr;
    act();
  }

 private:
  std::function<void()> act_;
};

// The client withdraws the request while its second version is being started.
Journal withdrawnInsideStart() {
  ChipRoad road;
  Zel::Ptr<CmicDmaRequestConfig> const c = road.add(keyA, requestOf(1, false, 0));
  road.wake();
  ActOnStartTime const client(road.statusDir->status(keyA),
                              [&] { road.configDir->requestConfigDel(keyA); });
  road.change(c, requestOf(1, false, 1));
  road.wake();
  noteBook(road);
  return road.journal;
}

// The client withdraws the request and puts another config under its key while the second
// version is being started.
Journal replacedInsideStart() {
  ChipRoad road;
  Zel::Ptr<CmicDmaRequestConfig> const c = road.add(keyA, requestOf(1, false, 0));
  road.wake();
  ActOnStartTime const client(road.statusDir->status(keyA), [&] {
    road.configDir->requestConfigDel(keyA);
    road.add(keyA, requestOf(2, false, 1));
  });
  road.change(c, requestOf(1, false, 1));
  for (int i = 0; i < 4 && road.timeMin() != Zel::kNever; ++i) road.wake();
  noteBook(road);
  return road.journal;
}

// The client withdraws a queued request that nobody else holds while the engine starts it: the
// start goes on with what it holds and ends there.
Journal unheldWithdrawnInsideStart() {
  ChipRoad road;
  road.add(keyA, requestOf(1, false, 0));
  road.addUnheld(keyB, requestOf(1, false, 1));
  road.statusDir->statusIs(keyB, 0);
  ActOnStartTime const client(road.statusDir->status(keyB),
                              [&] { road.configDir->requestConfigDel(keyB); });
  road.wake();
  road.wake();
  noteBook(road);
  return road.journal;
}

struct RoadCase {
  char const* name;
  Journal (*run)();
  friend void PrintTo(RoadCase const& c, std::ostream* os) { *os << c.name; }
};
RoadCase const roadCases[] = {
    {"nonBlockingTwice", nonBlockingTwice},
    {"blocking", blocking},
    {"twoQueued", twoQueued},
    {"timedOut", timedOut},
    {"hamRaisesAtStart", hamRaisesAtStart},
    {"sigbusAtPoll", sigbusAtPoll},
    {"refused", refused},
    {"withdrawnUnderWay", withdrawnUnderWay},
    {"logKeptFull", logKeptFull},
    {"withdrawnInsideStart", withdrawnInsideStart},
    {"replacedInsideStart", replacedInsideStart},
    {"unheldWithdrawnInsideStart", unheldWithdrawnInsideStart},
};

// Each road's record is a file beside this test, roads/<case>.road, one journal line a line (the
// build names the folder: CMICDMA_ROADS_DIR). With CMICDMA_REWRITE_ROADS=1 in the environment the
// comparison of a road with its record writes what the road shows now into the record instead;
// tools/rewrite-roads does that and shows the difference for review.
std::filesystem::path const roadsDir(CMICDMA_ROADS_DIR);
char const* const roadExtension = ".road";

std::filesystem::path recordPath(RoadCase const& c) {
  return roadsDir / (std::string(c.name) + roadExtension);
}

bool rewriting() {
  char const* const value = std::getenv("CMICDMA_REWRITE_ROADS");
  return value != nullptr && std::string_view(value) == "1";
}

// The record's lines (empty lines do not count), or nothing when its file cannot be read.
std::optional<Lines> recordOf(RoadCase const& c) {
  std::ifstream in(recordPath(c), std::ios::binary);
  if (!in) return std::nullopt;
  Lines out;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  if (in.bad()) return std::nullopt;
  return out;
}

// Writes `lines` as the record of `c`: into a file beside it first, then renamed over it, so that
// a test reading the record meanwhile reads the old one or the new one whole.
void rewrite(RoadCase const& c, Lines const& lines) {
  std::filesystem::path const file = recordPath(c);
  std::filesystem::path const next = file.string() + ".next";
  {
    std::ofstream out(next, std::ios::binary | std::ios::trunc);
    for (std::string const& line : lines) out << line << '\n';
    out.close();
    ASSERT_TRUE(out) << "cannot write " << next;
  }
  std::error_code error;
  std::filesystem::rename(next, file, error);
  ASSERT_FALSE(error) << "cannot rename " << next << " to " << file << ": " << error.message();
}

// `seen` against `recorded` as a unified difference: hunks of "-" lines the record has and the
// road no longer shows, "+" lines the road shows and the record lacks, with three lines of
// context; "" when they are the same.
std::string differenceOf(Lines const& recorded, Lines const& seen) {
  if (recorded == seen) return "";
  std::size_t const n = recorded.size();
  std::size_t const m = seen.size();
  // common[i][j]: the longest common subsequence of recorded[i..] and seen[j..].
  std::vector<std::vector<std::size_t>> common(n + 1, std::vector<std::size_t>(m + 1, 0));
  for (std::size_t i = n; i-- > 0;)
    for (std::size_t j = m; j-- > 0;)
      common[i][j] = recorded[i] == seen[j] ? common[i + 1][j + 1] + 1
                                            : std::max(common[i + 1][j], common[i][j + 1]);
  // The edit script along it, a line removed before the line added in its place; each edit
  // knows where it stands in both lists.
  struct Edit {
    char mark;
    std::size_t r;
    std::size_t s;
  };
  std::vector<Edit> edits;
  for (std::size_t i = 0, j = 0; i < n || j < m;) {
    if (i < n && j < m && recorded[i] == seen[j]) {
      edits.push_back({' ', i++, j++});
    } else if (i < n && (j == m || common[i + 1][j] >= common[i][j + 1])) {
      edits.push_back({'-', i++, j});
    } else {
      edits.push_back({'+', i, j++});
    }
  }
  std::size_t constexpr context = 3;
  std::ostringstream os;
  os << n << " lines recorded (-), " << m << " seen (+)\n";
  for (std::size_t k = 0; k < edits.size();) {
    if (edits[k].mark == ' ') {
      ++k;
      continue;
    }
    // A hunk: from `context` lines before this change to `context` lines after the last change
    // that follows within twice the context.
    std::size_t const first = k > context ? k - context : 0;
    std::size_t last = k;
    for (std::size_t q = k; q < edits.size() && q <= last + 2 * context; ++q)
      if (edits[q].mark != ' ') last = q;
    std::size_t const end = std::min(edits.size(), last + context + 1);
    std::size_t removed = 0;
    std::size_t added = 0;
    for (std::size_t q = first; q < end; ++q) {
      if (edits[q].mark != '+') ++removed;
      if (edits[q].mark != '-') ++added;
    }
    os << "@@ -" << edits[first].r + 1 << "," << removed << " +" << edits[first].s + 1 << ","
       << added << " @@\n";
    for (std::size_t q = first; q < end; ++q)
      os << edits[q].mark << (edits[q].mark == '+' ? seen[edits[q].s] : recorded[edits[q].r])
         << "\n";
    k = end;
  }
  return os.str();
}

// Fails, showing the difference, unless `seen` is `recorded`; `what` names the two.
void expectSame(Lines const& recorded, Lines const& seen, std::string const& what) {
  std::string const difference = differenceOf(recorded, seen);
  EXPECT_TRUE(difference.empty()) << what << ": " << difference;
}

// The record without its trace lines.
Lines untraced(Lines const& lines) {
  Lines out;
  for (std::string const& l : lines)
    if (l.rfind("SandCmicDma", 0) != 0) out.push_back(l);
  return out;
}

class RecordedRoad : public ::testing::TestWithParam<RoadCase> {
 protected:
  // The record of this road; a failure naming its file when there is none.
  Lines record() {
    std::optional<Lines> lines = recordOf(GetParam());
    if (!lines) {
      ADD_FAILURE() << "no record of the road at " << recordPath(GetParam())
                    << " (tools/rewrite-roads writes it)";
      return {};
    }
    return *std::move(lines);
  }
  std::string recordName() const { return recordPath(GetParam()).filename().string(); }
};

TEST_P(RecordedRoad, ShowsWhatItShowedLineByLine) {
  Lines const seen = GetParam().run().lines;
  if (rewriting()) {
    rewrite(GetParam(), seen);
    return;
  }
  expectSame(record(), seen, recordName() + " against the road");
}

// Each of the engine's trace lines names where it was written: a source of the engine (a file
// or a header of its road's steps) and the member function that wrote it (not the lambda that
// composes it out of line).
TEST_P(RecordedRoad, EachEngineLineNamesTheFileAndFunctionThatWroteIt) {
  Journal const journal = GetParam().run();
  ASSERT_FALSE(journal.sites.empty());
  for (std::string const& site : journal.sites) {
    SCOPED_TRACE(site);
    std::string const file = site.substr(0, site.find(' '));
    std::string const function = site.substr(site.find(' ') + 1);
    EXPECT_NE(file.find("/engine/"), std::string::npos);
    EXPECT_TRUE(file.ends_with(".cpp") || file.ends_with(".h"));
    EXPECT_FALSE(function.empty());
    EXPECT_EQ(function.find("operator"), std::string::npos);
    EXPECT_EQ(function.find("lambda"), std::string::npos);
  }
}

// With the engine's levels off, the road composes no trace line of the engine's and shows the
// client and the chip the same, in the same order.
TEST_P(RecordedRoad, WithTheEnginesLevelsOffComposesNothingAndShowsTheRest) {
  engineLevels = "SandCmicDmaSm=none";
  Zel::U64 const composed = Zel::traceComposed();
  Lines const seen = GetParam().run().lines;
  Zel::U64 const composedByHam =
      static_cast<Zel::U64>(std::count_if(seen.begin(), seen.end(), [](std::string const& l) {
        return l.rfind("SandCmicDmaChipHam", 0) == 0;
      }));
  engineLevels = "SandCmicDmaSm=all";
  EXPECT_EQ(Zel::traceComposed() - composed, composedByHam);
  expectSame(untraced(record()), untraced(seen),
             recordName() + " against the road without the engine's levels, trace lines left out");
}

// Levels a client switches on from inside one of its notifications reach every line after it:
// the engine reads its levels again after each step that may reach a client. Each road runs
// once per client notification in its record, with the engine's levels off until that one.
TEST_P(RecordedRoad, LevelsSwitchedOnInsideANotificationShowEveryLineAfterIt) {
  auto const isClientLine = [](std::string const& l) {
    return l.rfind("status", 0) == 0 || l.rfind("config ", 0) == 0;
  };
  Lines const recorded = record();
  std::size_t const notifications =
      static_cast<std::size_t>(std::count_if(recorded.begin(), recorded.end(), isClientLine));
  ASSERT_GT(notifications, 0u);
  for (std::size_t at = 1; at <= notifications; ++at) {
    SCOPED_TRACE(at);
    engineLevels = "SandCmicDmaSm=none";
    std::size_t seen = 0;
    Journal::actOnLine = [&](std::string const& l) {
      if (isClientLine(l) && ++seen == at) Zel::traceConfigIs("SandCmicDmaSm=all");
    };
    Lines const lines = GetParam().run().lines;
    Journal::actOnLine = nullptr;
    engineLevels = "SandCmicDmaSm=all";
    // From the notification on, what the record shows.
    auto const after = [&](Lines const& ls) {
      std::size_t n = 0;
      auto const it = std::find_if(
          ls.begin(), ls.end(), [&](std::string const& l) { return isClientLine(l) && ++n == at; });
      return it == ls.end() ? Lines() : Lines(it + 1, ls.end());
    };
    expectSame(after(recorded), after(lines),
               recordName() + " against the road, after notification " + std::to_string(at));
  }
}

// The road's steps called through their public forms (the generic interface calls them so)
// do what the road does with them: the start and the poll through the guard, the log's entry
// and count.
TEST(RoadStepsByName, DoWhatTheRoadDoes) {
  ScriptedRoad road;
  road.ham->pollResultsIs({Sand::dmaInProgress(), Sand::dmaSucceeded()});
  CmicDmaRequest const request = requestOf(1, false);
  std::size_t const from = road.journal.lines.size();
  EXPECT_EQ(road.engine->doTriggerDma(keyA, request), Sand::dmaInProgress());
  EXPECT_EQ(road.engine->dmaOperResult(keyA), Sand::dmaInProgress());
  EXPECT_EQ(road.engine->dmaOperResult(keyA), Sand::dmaSucceeded());
  road.engine->doLogCompletedDma(request, Sand::dmaSucceeded());
  EXPECT_EQ(Lines(road.journal.lines.begin() + static_cast<std::ptrdiff_t>(from),
                  road.journal.lines.end()),
            (Lines{
                "SandCmicDmaSm 8 doTriggerDma(requests):Key a:1 Request {operation dmaRead "
                "dmaBufAddr 0x1000 sbusAddr 0x10:5 numEntries 1 entrySizeBytes 16 blocking 0}",
                "SandCmicDmaSm 8 dmaOperResult(requests):",
                "SandCmicDmaSm 8 dmaOperResult(requests):",
                "SandCmicDmaSm 8 doLogCompletedDma(requests):Request: {operation dmaRead "
                "dmaBufAddr 0x1000 sbusAddr 0x10:5 numEntries 1 entrySizeBytes 16 blocking 0} "
                "Result : dmaSucceeded",
            }));
  using Op = ScriptedChipHam::Op;
  EXPECT_EQ(road.ham->calls(), (std::vector<ScriptedChipHam::Call>{
                                   {Op::trigger, request}, {Op::poll, {}}, {Op::poll, {}}}));
  ASSERT_EQ(road.engine->dmaCompletedLogs(), 1u);
  EXPECT_EQ(road.engine->dmaCompletedLogMap().begin()->second,
            Sand::CmicDmaCompletedLog(Zel::now(), request, Sand::dmaSucceeded()));
  EXPECT_EQ(road.engine->dmaCompletedCount(Sand::dmaSucceeded()), 1u);
}

// A request the pending queue cannot take (its indexes edited so that the next one would meet the
// head) ends at once with dmaFailed at its config's version, said in a trace line, while the
// transfer under way goes on.
TEST(RoadStepsByName, ARequestTheQueueCannotTakeEndsAtOnce) {
  ScriptedRoad road;
  road.ham->pollResultsIs({Sand::dmaInProgress()});
  road.add(keyA, requestOf(1, false));
  Sand::PendingDmaRequestMetadata full = road.engine->pendingDmaRequestMetadata();
  full.nextIndex = full.firstIndex - 1;
  road.engine->pendingDmaRequestMetadataIs(full);
  std::size_t const from = road.journal.lines.size();
  road.add(keyB, requestOf(2, false, 1));
  Lines const seen(road.journal.lines.begin() + static_cast<std::ptrdiff_t>(from),
                   road.journal.lines.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(),
                      "SandCmicDmaSm 3 handleDmaRequestChange(requests): Request b:2 not queued: "
                      "linkqueue index space full"),
            seen.end());
  Zel::Ptr<CmicDmaRequestStatus> const status = road.statusDir->status(keyB);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->statusVersion(), 1u);
  EXPECT_EQ(status->result(), Sand::dmaFailed());
  EXPECT_EQ(road.engine->pendingDmaRequests(), 1u);
  EXPECT_EQ(road.statusDir->status(keyA)->result(), Sand::dmaInProgress());
}

// Every record in the folder is of a road of the table: a record whose case was renamed or
// dropped would otherwise stay behind unread.
TEST(RoadRecords, EachIsOfARoadOfTheTable) {
  std::error_code error;
  std::size_t records = 0;
  for (std::filesystem::directory_entry const& entry :
       std::filesystem::directory_iterator(roadsDir, error)) {
    if (entry.path().extension() != roadExtension) continue;
    ++records;
    std::string const name = entry.path().stem().string();
    EXPECT_TRUE(std::any_of(std::begin(roadCases), std::end(roadCases),
                            [&](RoadCase const& c) { return name == c.name; }))
        << entry.path() << " is the record of no road";
  }
  ASSERT_FALSE(error) << roadsDir << ": " << error.message();
  EXPECT_EQ(records, std::size(roadCases));
}

INSTANTIATE_TEST_SUITE_P(Roads, RecordedRoad, ::testing::ValuesIn(roadCases),
                         [](::testing::TestParamInfo<RoadCase> const& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace Hardware::Test
