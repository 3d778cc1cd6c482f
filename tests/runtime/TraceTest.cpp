// Tracing: exact lines through the in-memory capture, the text conventions, the promise that a
// statement whose level is off composes and allocates nothing, and the level syntax.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <iomanip>
#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "runtime/Clock.h"
#include "runtime/Exception.h"
#include "runtime/Trace.h"

namespace {

using Lines = std::vector<std::string>;

// Bit n of the mask switches level n, so 0x3FF turns on levels 0 to 9. The mask replaces whatever
// levels the facility had, which keeps a test independent of the environment and of tests run
// earlier in the same process.
Zel::TraceFacility& facility(char const* name, Zel::U32 mask) {
  Zel::TraceFacility& f = Zel::traceFacility(name);
  f.levelsIs(mask);
  return f;
}

// The engine's mask has bits 3 and 8, so its statement at level 5 leaves no record. An empty text
// at an enabled level still makes one, which is why three records are expected from four
// statements.
TEST(TraceTest, CaptureHoldsTheExactLinesOfEnabledLevels) {
  Zel::TraceFacility& engine = facility("TraceTest.engine", (1u << 3) | (1u << 8));
  Zel::TraceFacility& ham = facility("TraceTest.ham", 0x3FF);
  Zel::TraceCapture capture;
  ZEL_TRACE(engine, 3,
            "doTriggerDma("
                << "dir"
                << "): started key " << 7);
  ZEL_TRACE(engine, 5, "not shown");
  ZEL_TRACE(ham, 9, "  two leading blanks and a trailing one ");
  ZEL_TRACE(engine, 8, "");
  // This has to be an ASSERT, since the checks below index the records and would read past the end
  // if there were fewer.
  ASSERT_EQ(capture.records().size(), 3u);
  EXPECT_EQ(capture.records()[0].facility, "TraceTest.engine");
  EXPECT_EQ(capture.records()[0].level, 3);
  EXPECT_EQ(capture.records()[1].facility, "TraceTest.ham");
  EXPECT_EQ(capture.records()[1].level, 9);
  EXPECT_EQ(capture.lines(), (Lines{"doTriggerDma(dir): started key 7",
                                    "  two leading blanks and a trailing one ", ""}));
  EXPECT_EQ(capture.lines("TraceTest.engine"), (Lines{"doTriggerDma(dir): started key 7", ""}));
  capture.clear();
  EXPECT_EQ(capture.lines(), Lines{});
}

TEST(TraceTest, TextFollowsTheConventionsAndEachStatementStartsAfresh) {
  Zel::TraceFacility& f = facility("TraceTest.text", 0x3FF);
  Zel::TraceCapture capture;
  ZEL_TRACE(f, 1, true << " " << false);
  // Doubles get 12 significant digits, so the sum 0.30000000000000004 shows as 0.3 and
  // 123456789012345.0 as 1.23456789012e+14.
  ZEL_TRACE(f, 1, 0.1 + 0.2 << " " << 1.0 / 3 << " " << 0.0000007 << " " << 123456789012345.0);
  ZEL_TRACE(f, 1, 0.000007 << " " << 2.5 << " " << 100.0 << " " << Zel::kNever);
  // showbase comes after the first number, so 4096 prints as plain 1000 behind the literal "0x",
  // while 255 gets its own prefix and prints as 0xff.
  ZEL_TRACE(f, 1, "addr 0x" << std::hex << 4096u << std::showbase << " " << 255u);
  ZEL_TRACE(f, 1, 4096u << " " << 255u << " " << -3);  // the switch did not carry over
  // The next statement checks that neither setting survives this one: with fixed and a precision
  // of 2 still in force, 0.1 would print as "0.10".
  ZEL_TRACE(f, 1, std::fixed << std::setprecision(2) << 1.5);
  ZEL_TRACE(f, 1, 0.1);
  EXPECT_EQ(capture.lines(),
            (Lines{"1 0", "0.3 0.333333333333 7e-07 1.23456789012e+14", "7e-06 2.5 100 inf",
                   "addr 0x1000 0xff", "4096 255 -3", "1.50", "0.1"}));
}

int sideEffects = 0;
// The counter shows whether the arguments of a trace statement were evaluated at all, and 200
// characters are more than a std::string normally stores without allocating.
std::string costly() {
  ++sideEffects;
  return std::string(200, 'x');
}

TEST(TraceTest, StatementWhoseLevelIsOffComposesAndAllocatesNothing) {
  Zel::TraceFacility& f = facility("TraceTest.off", 1u << 0);
  Zel::TraceCapture capture;
  // Both counts are taken after the facility and the capture are set up, so that whatever those
  // allocate is not charged to the statements under test.
  Zel::U64 const composed = Zel::traceComposed();
  std::uint64_t const allocations = AllocationCounter::allocations();
  // Level 0 is the one that is on, so the loop starts at 1. The body has no braces, so the macro
  // must behave as a single statement.
  for (int level = 1; level < Zel::kTraceLevels; ++level)
    ZEL_TRACE(f, level, "text " << costly() << std::string(100, 'y') << 1.5);
  // Allocations are compared first, because later checks such as the one on capture.lines() may
  // allocate themselves.
  EXPECT_EQ(AllocationCounter::allocations(), allocations);
  EXPECT_EQ(Zel::traceComposed(), composed);
  EXPECT_EQ(sideEffects, 0);
  EXPECT_EQ(capture.lines(), Lines{});

  // The counterpart with the level on: it shows that the counters do move, without which the
  // unchanged counts above would prove nothing.
  ZEL_TRACE(f, 0, "text " << costly().size());
  EXPECT_EQ(Zel::traceComposed(), composed + 1);
  EXPECT_EQ(sideEffects, 1);
  EXPECT_EQ(capture.lines(), Lines{"text 200"});
}

// The recursive call sits among the arguments, so it runs while the outer text is half composed.
// The inner statement finishes first, and its line therefore comes out before the outer one. With
// level 2 off the arguments would not be evaluated and the recursion would stop at the first call.
std::string nested(Zel::TraceFacility& f, int depth) {
  if (depth == 0) return "leaf";
  ZEL_TRACE(f, 2, "depth " << depth << " holds " << nested(f, depth - 1));
  return "d" + std::to_string(depth);
}

TEST(TraceTest, StatementComposedWhileAnotherIsComposingKeepsBothTexts) {
  Zel::TraceFacility& f = facility("TraceTest.nested", 1u << 2);
  Zel::TraceCapture capture;
  nested(f, 11);  // deeper than the per-thread stream pool
  Lines want;
  // Lines are expected from the innermost outwards: "depth 1 holds leaf", then "depth 2 holds d1",
  // up to depth 11.
  for (int d = 1; d <= 11; ++d)
    want.push_back("depth " + std::to_string(d) + " holds " +
                   (d == 1 ? std::string("leaf") : "d" + std::to_string(d - 1)));
  EXPECT_EQ(capture.lines(), want);
}

struct ConfigCase {
  char const* config;
  Zel::U32 wantA, wantB;  // both start at level 0 only
};

// Entries apply from left to right, and a later one replaces the levels instead of adding to them:
// A=2 then A=5 gives 0x20, not 0x24. Within an entry the parts add up: 0-3,8 is 0xF plus 0x100, or
// 0x10F. A facility that no entry names keeps its levels.
TEST(TraceTest, ConfigSyntaxSetsTheLevelsOfTheNamedFacilities) {
  ConfigCase const cases[] = {
      {"TraceCfg.A=all", 0x3FF, 0x1},
      {"TraceCfg.A=0-3,8", 0x10F, 0x1},
      {"TraceCfg.A=3 TraceCfg.B=none", 0x8, 0x0},
      {"TraceCfg.A=2;TraceCfg.A=5", 0x20, 0x1},
      {";; TraceCfg.A=1,4-5\t\nTraceCfg.B=9-9 ", 0x32, 0x200},
      {"TraceCfg.C=all", 0x1, 0x1},
      {"", 0x1, 0x1},
      {"*=9;TraceCfg.B=1", 0x200, 0x2},
  };
  Zel::TraceFacility& a = Zel::traceFacility("TraceCfg.A");
  Zel::TraceFacility& b = Zel::traceFacility("TraceCfg.B");
  for (ConfigCase const& c : cases) {
    SCOPED_TRACE(c.config);
    // Both facilities outlive the loop pass, so without this reset the levels set by one case
    // would carry into the next.
    a.levelsIs(1);
    b.levelsIs(1);
    Zel::traceConfigIs(c.config);
    EXPECT_EQ(a.levels(), c.wantA);
    EXPECT_EQ(b.levels(), c.wantB);
  }
}

// The first case puts a valid entry before the bad one, so applying entries while still parsing
// would show up in TraceErr.Later. That facility is compared with one never named, not with a
// fixed mask, since an earlier "*" entry or the environment may have changed what new facilities
// start with.
TEST(TraceTest, ConfigErrorNamesTheEntryAndChangesNothing) {
  struct ErrorCase {
    char const* config;
    char const* message;
  } const cases[] = {
      {"TraceErr.Later=all TraceErr.A", "trace entry 'TraceErr.A' is not NAME=LEVELS"},
      {"=3", "trace entry '=3' is not NAME=LEVELS"},
      {"TraceErr.A=", "trace entry 'TraceErr.A=' has no levels"},
      {"TraceErr.A=10", "trace entry 'TraceErr.A=10': '10' is not a level from 0 to 9"},
      {"TraceErr.A=x", "trace entry 'TraceErr.A=x': 'x' is not a level from 0 to 9"},
      {"TraceErr.A=all,3", "trace entry 'TraceErr.A=all,3': 'all' is not a level from 0 to 9"},
      {"TraceErr.A=1,,2", "trace entry 'TraceErr.A=1,,2': '' is not a level from 0 to 9"},
      {"TraceErr.A=3-", "trace entry 'TraceErr.A=3-': '' is not a level from 0 to 9"},
      {"TraceErr.A=5-2", "trace entry 'TraceErr.A=5-2': empty range '5-2'"},
  };
  // Levels 0 and 2 are on. The mask differs from what the refused entries would leave if partly
  // applied, such as 0x2 after the first part of 1,,2.
  Zel::TraceFacility& a = facility("TraceErr.A", 0x5);
  for (auto const& c : cases) {
    SCOPED_TRACE(c.config);
    try {
      Zel::traceConfigIs(c.config);
      ADD_FAILURE() << "accepted";
    } catch (Zel::RangeException const& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    EXPECT_EQ(a.levels(), 0x5u);
  }
  // Nothing of a refused configuration reaches facilities created later either.
  EXPECT_EQ(Zel::traceFacility("TraceErr.Later").levels(),
            Zel::traceFacility("TraceErr.Unnamed").levels());
}

TEST(TraceTest, ConfigAppliesToFacilitiesCreatedLaterAndNamesAreUnique) {
  // No facility has this name yet, so the setting must be kept until the next line creates one.
  Zel::traceConfigIs("TraceCfg.Future=4");
  Zel::TraceFacility& f = Zel::traceFacility("TraceCfg.Future");
  EXPECT_EQ(f.levels(), 1u << 4);
  EXPECT_EQ(&Zel::traceFacility("TraceCfg.Future"), &f);
  f.levelsIs(0xFFFFFFFF);  // only levels 0 to 9 exist
  EXPECT_EQ(f.levels(), 0x3FFu);
}

// A facility kept by its owner: found by its name once adopted, given the configured levels,
// and reached by configurations; one adopted under a name already in use takes that one's levels
// and both follow later configurations.
TEST(TraceTest, AdoptedFacilityIsFoundByItsNameAndFollowsConfigurations) {
  Zel::traceConfigIs("TraceAdopt.Fresh=3");
  // Static, because the registry goes on handing out this very object after the test returns; a
  // local one would leave it with a dangling reference.
  static Zel::TraceFacility fresh("TraceAdopt.Fresh");
  Zel::traceFacilityAdopt(fresh);
  EXPECT_EQ(fresh.levels(), 1u << 3);
  EXPECT_EQ(&Zel::traceFacility("TraceAdopt.Fresh"), &fresh);
  Zel::traceFacilityAdopt(fresh);  // again: nothing changes
  EXPECT_EQ(&Zel::traceFacility("TraceAdopt.Fresh"), &fresh);

  Zel::TraceFacility& made = Zel::traceFacility("TraceAdopt.Taken");
  made.levelsIs(1u << 6);
  static Zel::TraceFacility taken("TraceAdopt.Taken");
  Zel::traceFacilityAdopt(taken);
  EXPECT_EQ(taken.levels(), 1u << 6);
  // The name now leads to the adopted object, yet made must stay valid and keep following
  // configurations, as code that looked it up earlier may still hold the reference.
  EXPECT_EQ(&Zel::traceFacility("TraceAdopt.Taken"), &taken);
  Zel::traceConfigIs("TraceAdopt.Taken=2;TraceAdopt.Fresh=none");
  EXPECT_EQ(taken.levels(), 1u << 2);
  EXPECT_EQ(made.levels(), 1u << 2);
  EXPECT_EQ(fresh.levels(), 0u);
}

// A sink that keeps the last record whole and has a descriptor for signal-safe lines.
class PipeSink : public Zel::TraceSink {
 public:
  // The sink in use is saved before this one takes its place, and the destructor puts it back, so
  // sinks of this kind must be destroyed in the reverse order of their creation.
  PipeSink() {
    EXPECT_EQ(::pipe(fds_), 0);
    previous_ = Zel::traceSink();
    Zel::traceSinkIs(this);
  }
  ~PipeSink() override {
    // The old sink returns before the pipe is closed, so no line can be sent to a closed
    // descriptor.
    Zel::traceSinkIs(previous_);
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  // The strings are copied so that a test can check them after the statement has ended. Another
  // line overwrites them.
  void line(Zel::TraceRecord const& r) override {
    facility = r.facility;
    objectName = r.objectName;
    text = r.text;
    level = r.level;
    file = r.file;
    lineNo = r.line;
    function = r.function;
  }
  int fd() const override { return fds_[1]; }
  // A single read returns whatever is waiting, up to 256 bytes, so an unexpected second line would
  // show in the same string. On an empty pipe it blocks, because the write end is still open here:
  // call it only after something has been written.
  std::string drain() {
    char buf[256];
    ssize_t const n = ::read(fds_[0], buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
  }

  // The empty strings and the -1 values stand until line() is called, which lets a test tell that
  // it was not.
  std::string facility, objectName, text, file, function;
  int level = -1, lineNo = -1;

 private:
  int fds_[2];
  Zel::TraceSink* previous_;
};

TEST(TraceTest, SinkReceivesTheUnknownObjectNameAndTheCallSite) {
  Zel::TraceFacility& f = facility("TraceTest.sink", 0x3FF);
  PipeSink sink;
  // The trace statement must stay on the very next line; anything put between the two, even a
  // comment, makes the expected number wrong.
  int const line = __LINE__ + 1;
  ZEL_TRACE(f, 4, "hello " << 42);
  EXPECT_EQ(sink.facility, "TraceTest.sink");
  EXPECT_EQ(sink.objectName, "<unknown>");
  EXPECT_EQ(sink.text, "hello 42");
  EXPECT_EQ(sink.level, 4);
  EXPECT_NE(sink.file.find("TraceTest.cpp"), std::string::npos);
  EXPECT_EQ(sink.lineNo, line);
  // The TEST macro puts the body in a method named TestBody, and that is the function the call
  // site reports.
  EXPECT_EQ(sink.function, "TestBody");
}

TEST(TraceTest, SignalSafeLinesGoToTheSinkDescriptorOrTheCapture) {
  Zel::TraceFacility& f = facility("TraceTest.signal", 1u << 1);
  {
    PipeSink sink;
    f.emitSignalSafe(1, "SIGBUS caught");
    f.emitSignalSafe(2, "level off");
    // The exact match also shows that the line for level 2 was not written, and that the newline
    // is added by the call, not by the caller.
    EXPECT_EQ(sink.drain(), "SIGBUS caught\n");
    EXPECT_EQ(sink.text, "");  // the ordinary path was not taken
  }
  Zel::TraceCapture capture;
  f.emitSignalSafe(1, "from a handler");
  f.emitSignalSafe(3, "level off");
  ZEL_TRACE(f, 1, "after it");
  ASSERT_EQ(capture.records().size(), 2u);
  EXPECT_EQ(capture.records()[0].facility, "TraceTest.signal");
  EXPECT_EQ(capture.records()[0].level, 1);
  // Under a capture the signal-safe line becomes an ordinary record without a newline, in order
  // with the traced ones.
  EXPECT_EQ(capture.lines(), (Lines{"from a handler", "after it"}));
}

TEST(TraceTest, CapturesNestAndTheDefaultSinkWritesOneLineToStderr) {
  if (std::getenv("ZEL_TRACE_FILE") != nullptr) GTEST_SKIP() << "default sink is a file";
  Zel::TraceFacility& f = facility("TraceTest.sinks", 0x3FF);
  Zel::TraceSink* const before = Zel::traceSink();
  {
    Zel::TraceCapture outer;
    {
      Zel::TraceCapture inner;
      ZEL_TRACE(f, 1, "inner");
      EXPECT_EQ(inner.lines(), Lines{"inner"});
    }
    ZEL_TRACE(f, 1, "outer");
    EXPECT_EQ(outer.lines(), Lines{"outer"});
  }
  // The inner capture gave the sink back to the outer one, and that one to the sink found at the
  // start.
  EXPECT_EQ(Zel::traceSink(), before);

  // Null selects the default sink. The previous sink is set again at the end so that later tests
  // are not affected.
  Zel::traceSinkIs(nullptr);
  ::testing::internal::CaptureStderr();
  ZEL_TRACE(f, 1, "to stderr " << 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "to stderr 1\n");
  Zel::traceSinkIs(before);
}

}  // namespace

namespace {

// The environment is read once, when the first facility is made: each case runs in a freshly
// started copy of this binary that sets the variables first.
class TraceEnvironmentDeathTest : public ::testing::Test {
 protected:
  // The "fast" style only forks, so the child would inherit facilities already made and an
  // environment already read.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(TraceEnvironmentDeathTest, LevelsAndTheFileComeFromTheEnvironment) {
  // The name may not depend on the process: the child that writes it is another process.
  std::string const file = ::testing::TempDir() + "cmicdma-trace-environment-test.txt";
  ::unlink(file.c_str());
  // The "*" entry overrides the entries before it: B goes from none to level 5, or 0x20, and A
  // needs its second entry to end at 0x4 + 0x10 = 0x14. std::_Exit runs no destructors or exit
  // handlers, so the line must have reached the file when the statement ends.
  EXPECT_EXIT(
      {
        ::setenv("ZEL_TRACE", "TraceEnv.A=2,4 TraceEnv.B=none;*=5 TraceEnv.A=2,4", 1);
        ::setenv("ZEL_TRACE_FILE", file.c_str(), 1);
        Zel::TraceFacility& a = Zel::traceFacility("TraceEnv.A");
        bool const ok = a.levels() == 0x14 && Zel::traceFacility("TraceEnv.B").levels() == 0x20 &&
                        Zel::traceFacility("TraceEnv.Other").levels() == 0x20;
        ZEL_TRACE(a, 2, "to the file " << 1);
        ZEL_TRACE(a, 3, "level off");
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  int const fd = ::open(file.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // The buffer is larger than the 14 bytes expected, so a further line, such as the one whose
  // level is off, would make the comparison fail.
  char buf[128];
  ssize_t const n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  ::unlink(file.c_str());
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0), "to the file 1\n");
}

TEST_F(TraceEnvironmentDeathTest, UnreadableSettingsAreReportedAndIgnored) {
  // One bad entry discards the whole setting, so A stays at 0x1 although its own entry is valid.
  // The last argument is a regular expression searched for in the child's stderr, and it fixes the
  // order too: the file is reported before the levels.
  EXPECT_EXIT(
      {
        ::setenv("ZEL_TRACE", "TraceEnv.A=all TraceEnv.B=x", 1);
        ::setenv("ZEL_TRACE_FILE", "/nonexistent-dir/trace.txt", 1);
        bool const ok = Zel::traceFacility("TraceEnv.A").levels() == 0x1;
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0),
      "ZEL_TRACE_FILE: cannot open /nonexistent-dir/trace.txt: No such file or directory; "
      "tracing to stderr\n"
      "ZEL_TRACE ignored: trace entry 'TraceEnv.B=x': 'x' is not a level from 0 to 9\n");
}

}  // namespace
