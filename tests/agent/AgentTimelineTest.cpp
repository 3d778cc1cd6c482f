// What the agent shows of a run besides its summary: the timeline (--timeline, trace-event
// JSON) and the metrics (--metrics, Prometheus text). A run with a pulled card and injected
// faults must give a timeline with exactly one complete event per request on its chip's track,
// results as the summary counts them, no two events of a track overlapping, the pull and the
// caught SIGBUS after the chip's last successful transfer, and metrics that a scraper reads,
// whose counters are the summary's. Both files are closed properly when a signal ends the run,
// files of someone else's are refused and left as they were, and a picture can be drawn.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <thread>

#include "AgentRun.h"
#include "ExpositionParser.h"
#include "agent/Metrics.h"

namespace Agent {
namespace {

using nlohmann::json;
using Test::AgentChild;
using Test::AgentRun;
using Test::Exposition;
using Test::folderEntries;
using Test::parseExposition;
using Test::ScratchFolder;
using Test::slurp;

// view() fills one of these per chip name. The transfers arrive sorted by start; the instants keep
// the order of the file.
struct Track {
  std::vector<json> transfers;  // complete events, by start
  std::vector<json> instants;
  // Replaced whole at each counter event, so after view() it holds the totals of the last one in
  // the file, which should equal the summary's.
  std::map<std::string, std::uint64_t> lastResults;  // the last results counter
};

// The timeline's events by chip name (transfer tracks) and its queue tracks, checked as a
// viewer needs them: metadata naming every track, events of one track never overlapping.
struct TimelineView {
  // Kept after parsing, so a test can read fields that view() does not sort out, such as the seed.
  json doc;
  std::map<std::string, Track> chips;
  // Complete events summed over the tracks whose name contains " queue "; one is expected per
  // request.
  std::size_t queued = 0;
};

// Works in two passes: the first collects track names and complete events by tid, the second files
// instants and counters under the names found. The checks are EXPECTs and not ASSERTs because
// gtest allows ASSERT only in functions returning void, so after a failure the caller may get a
// partial or empty view.
TimelineView view(std::string const& path) {
  TimelineView v;
  // With exceptions turned off, broken JSON comes back as a discarded value, which the next lines
  // report together with the path.
  v.doc = json::parse(slurp(path), nullptr, false);
  EXPECT_FALSE(v.doc.is_discarded()) << path << " is not JSON";
  if (v.doc.is_discarded()) return v;
  // doc is not const, so an absent key reads as null and shows up as a failed comparison.
  EXPECT_EQ(v.doc["otherData"]["producer"], "cmicdma-agent");
  // Filled completely before it is used, so the metadata may stand anywhere among the events.
  std::map<long long, std::string> names;
  std::map<long long, std::vector<json>> byTid;
  bool process = false;
  for (auto const& e : v.doc["traceEvents"]) {
    std::string const ph = e["ph"];
    if (ph == "M" && e["name"] == "thread_name") names[e["tid"]] = e["args"]["name"];
    if (ph == "M" && e["name"] == "process_name") process = e["args"]["name"] == "cmicdma-agent";
    if (ph == "X") byTid[e["tid"]].push_back(e);
  }
  EXPECT_TRUE(process);
  for (auto& [tid, events] : byTid) {
    // A track without a name is reported and skipped: its events reach neither the chips nor the
    // queue count.
    if (!names.count(tid)) {
      ADD_FAILURE() << "track " << tid << " has no thread_name";
      continue;
    }
    // Sorting by start makes the neighbour check below sufficient: if no event reaches past the
    // start of the next, no two events of the track overlap.
    std::sort(events.begin(), events.end(), [](json const& a, json const& b) {
      return a["ts"].get<double>() < b["ts"].get<double>();
    });
    // Starts at 1, so a track with a single event passes. The 1e-6 absorbs rounding in ts + dur:
    // an event at 10 lasting 5 may be followed by one at 15, but not by one at 14.9.
    for (std::size_t i = 1; i < events.size(); ++i)
      EXPECT_LE(events[i - 1]["ts"].get<double>() + events[i - 1]["dur"].get<double>(),
                events[i]["ts"].get<double>() + 1e-6)
          << names[tid] << ": " << events[i - 1].dump() << " overlaps " << events[i].dump();
    // The name alone tells the two kinds of track apart. Any other name is taken as a chip's name,
    // so a new kind of track with complete events would appear here as a chip.
    bool const queue = names[tid].find(" queue ") != std::string::npos;
    if (queue) {
      v.queued += events.size();
      for (auto const& e : events) EXPECT_EQ(e["name"], "queued");
    } else {
      // Assigned, not appended: this relies on one transfer track per chip name.
      v.chips[names[tid]].transfers = events;
    }
  }
  for (auto const& e : v.doc["traceEvents"]) {
    // Instants carry a tid and are filed by track name. Creating the entry here also covers a chip
    // that has marks but no transfers.
    if (e["ph"] == "I") v.chips[names[e["tid"]]].instants.push_back(e);
    // Counters are matched by their own name, not by tid: the chip's name followed by " results".
    if (e["ph"] == "C" && e["name"].get<std::string>().ends_with(" results")) {
      std::string chip = e["name"];
      // Drops the 8 characters of " results": "arad-0 results" has 14 and leaves the 6 of
      // "arad-0".
      chip.resize(chip.size() - 8);
      // Without this, a result present in an earlier counter event but not in the last would
      // linger and spoil the comparison with the summary.
      v.chips[chip].lastResults.clear();
      for (auto const& [k, n] : e["args"].items()) v.chips[chip].lastResults[k] = n;
    }
  }
  return v;
}

// Counts the marks with exactly this name; a chip without any gives 0, so absence can be tested
// the same way.
std::size_t instants(Track const& t, std::string const& name) {
  return static_cast<std::size_t>(std::count_if(t.instants.begin(), t.instants.end(),
                                                [&](json const& e) { return e["name"] == name; }));
}

// Reads a metrics file through the test's own parser and turns each of its errors into a non-fatal
// failure, so the caller still gets whatever was parsed. Where promtool is not on the PATH, that
// second opinion is left out without failing the test.
Exposition readMetrics(std::string const& path) {
  Exposition const m = parseExposition(slurp(path));
  for (auto const& e : m.errors) ADD_FAILURE() << path << ": " << e;
  // promtool, when Debian's prometheus package is installed, must agree.
  if (std::system("command -v promtool >/dev/null 2>&1") == 0) {
    // The file goes in on stdin, and stderr stays open so that promtool's complaints reach the
    // test log. The single quotes mean that the path must not contain one itself.
    int const status = std::system(("promtool check metrics <'" + path + "' >/dev/null").c_str());
    EXPECT_EQ(status, 0) << "promtool check metrics refused " << path;
  }
  return m;
}

// One agent run serves all the tests of this suite, and they just read its files and summary. The
// options are chosen for all of them together: a pull, failures and stalls must all occur, so
// changing a rate, the seed or the number of requests can leave a test without the events it
// needs.
class AgentTimelineAndMetrics : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Comes first because the arguments of the run name files inside this folder.
    files_ = new ScratchFolder;
    AgentChild child({.args = {"--requests", "300", "--pull", "fe1600-0@100", "--fail-rate", "0.05",
                               "--stall-rate", "0.01", "--seed", "3", "--timeline",
                               *files_ / "run.json", "--metrics", *files_ / "run.prom", "--json"},
                      .tmpdir = files_->path()});
    run_ = new AgentRun(child.wait());
    // A run without valid JSON gives a discarded value instead of an exception during set-up; the
    // status check in the first test then shows the agent's output.
    summary_ = new json(json::parse(run_->out, nullptr, false));
  }
  static void TearDownTestSuite() {
    delete summary_;
    delete run_;
    delete files_;
  }
  static ScratchFolder* files_;
  static AgentRun* run_;
  static json* summary_;
};

// Pointers, so that nothing is created before SetUpTestSuite runs; null until then.
ScratchFolder* AgentTimelineAndMetrics::files_ = nullptr;
AgentRun* AgentTimelineAndMetrics::run_ = nullptr;
json* AgentTimelineAndMetrics::summary_ = nullptr;

// Compares three tallies of the same requests: the transfers counted one by one, the last counter
// event of the timeline, and the agent's summary.
TEST_F(AgentTimelineAndMetrics, TheTimelineHoldsOneTransferPerRequestWithTheSummarysResults) {
  ASSERT_EQ(run_->status, 0) << run_->out << run_->err;
  TimelineView const v = view(*files_ / "run.json");
  std::size_t requests = 0;
  for (auto const& c : (*summary_)["chips"]) {
    std::string const name = c["name"];
    // Fatal, because at() on the next line would throw for a chip missing from the timeline.
    ASSERT_TRUE(v.chips.count(name)) << name;
    Track const& t = v.chips.at(name);
    std::map<std::string, std::uint64_t> results;
    for (auto const& e : t.transfers) {
      json const& a = e["args"];
      ++results[a["result"]];
      EXPECT_TRUE(e["name"] == "read" || e["name"] == "write") << e.dump();
      // For example, 16 entries of 8 bytes must be reported as 128 bytes.
      EXPECT_EQ(a["bytes"],
                a["entries"].get<std::uint64_t>() * a["entry_size"].get<std::uint64_t>());
      for (char const* k : {"key", "config_version", "blocking"}) EXPECT_TRUE(a.contains(k)) << k;
    }
    // Compares whole objects, keys included. The tally holds just the results that occurred, so a
    // result listed in the summary with a count of 0 would fail here.
    EXPECT_EQ(json(results), c["results"]) << name;
    EXPECT_EQ(json(t.lastResults), c["results"]) << name;
    // A result that did not occur may be absent from the summary, hence the default of 0. This
    // check covers the pulled chip too.
    EXPECT_EQ(instants(t, "time-out"), c["results"].value("dmaTimedOut", 0u)) << name;
    // On the pulled chip these equalities are not demanded: an abort there may belong to a
    // transfer that ended as dmaAborted or withdrawn, as the table in the next test allows. On the
    // other chips each failure and each time-out must be matched by an injected fault.
    if (!c["pulled"].get<bool>()) {
      EXPECT_EQ(instants(t, "fault injected: failure"), c["results"].value("dmaFailed", 0u));
      EXPECT_EQ(instants(t, "fault injected: stall"), c["results"].value("dmaTimedOut", 0u));
      // The engine aborts each transfer it timed out.
      EXPECT_EQ(instants(t, "abort"), c["results"].value("dmaTimedOut", 0u)) << name;
    }
    requests += t.transfers.size();
  }
  EXPECT_EQ(requests, (*summary_)["requests"]);
  EXPECT_EQ(v.queued, requests);  // and as many waits in the queue
}

// Each mark names the request it belongs to (key and config version) and sits inside that
// request's transfer, whose result is the one the mark explains; and it is an instant on the
// thread's track in the form every viewer places there ("I", scope "t").
TEST_F(AgentTimelineAndMetrics, InstantsLandOnTheRequestTheyHit) {
  // A kind of mark and the results that its transfer may have ended with.
  struct Expected {
    char const* instant;
    std::vector<std::string> results;
  };
  Expected const cases[] = {
      {"fault injected: failure", {"dmaFailed"}},
      {"fault injected: stall", {"dmaTimedOut"}},
      {"time-out", {"dmaTimedOut"}},
      {"abort", {"dmaTimedOut", "dmaAborted", "withdrawn"}},
      {"SIGBUS caught", {"dmaHwNotPresent"}},
  };
  TimelineView const v = view(*files_ / "run.json");
  // Counts the marks checked per kind, so that the test cannot pass merely because a kind did not
  // occur.
  std::map<std::string, std::size_t> seen;
  for (auto const& [chip, t] : v.chips) {
    for (auto const& mark : t.instants) {
      EXPECT_EQ(mark["s"], "t") << mark.dump();
      Expected const* c = nullptr;
      for (auto const& e : cases)
        if (mark["name"] == e.instant) c = &e;
      // Marks outside the table, such as "card pulled", are held to the scope check above and
      // nothing more.
      if (c == nullptr) continue;
      ++seen[c->instant];
      // Key and config version are compared together, and within the same chip; the first transfer
      // that has both is taken.
      auto const hit = std::find_if(t.transfers.begin(), t.transfers.end(), [&](json const& x) {
        return x["args"]["key"] == mark["args"]["key"] &&
               x["args"]["config_version"] == mark["args"]["config_version"];
      });
      // Fatal, since hit is dereferenced from here on.
      ASSERT_NE(hit, t.transfers.end()) << chip << ": no transfer for " << mark.dump();
      double const ts = mark["ts"], from = (*hit)["ts"], to = from + (*hit)["dur"].get<double>();
      // Timestamps are in microseconds, so the slack of 1e-3 on either side is one nanosecond.
      EXPECT_GE(ts, from - 1e-3) << mark.dump() << " outside " << hit->dump();
      EXPECT_LE(ts, to + 1e-3) << mark.dump() << " outside " << hit->dump();
      std::string const result = (*hit)["args"]["result"];
      EXPECT_NE(std::find(c->results.begin(), c->results.end(), result), c->results.end())
          << mark.dump() << " on " << hit->dump();
    }
  }
  // A kind that was not met reads as 0 from the map and fails here.
  for (auto const& e : cases) EXPECT_GT(seen[e.instant], 0u) << e.instant;
}

// Takes the end of the last success and the start of the first dmaHwNotPresent; both marks must
// lie between them. If they are 500 and 520, a mark at 510 passes and one at 499 or 521 fails.
// Together with the previous test this pins the SIGBUS mark to the very start of the first
// dmaHwNotPresent transfer.
TEST_F(AgentTimelineAndMetrics, ThePullAndTheSigbusFallAfterTheChipsLastSuccessfulTransfer) {
  TimelineView const v = view(*files_ / "run.json");
  Track const& t = v.chips.at("fe1600-0");
  // Starting values that leave the bound open: without any success or any dmaHwNotPresent the
  // comparison on that side passes for ordinary timestamps.
  double lastSuccess = 0, firstFailure = 1e300;
  for (auto const& e : t.transfers) {
    double const end = e["ts"].get<double>() + e["dur"].get<double>();
    if (e["args"]["result"] == "dmaSucceeded") lastSuccess = std::max(lastSuccess, end);
    if (e["args"]["result"] == "dmaHwNotPresent")
      firstFailure = std::min(firstFailure, e["ts"].get<double>());
  }
  ASSERT_EQ(instants(t, "card pulled"), 1u);
  // Exactly one, although many requests follow the pull: later ones must not raise a second
  // SIGBUS.
  ASSERT_EQ(instants(t, "SIGBUS caught"), 1u);
  for (auto const& e : t.instants)
    if (e["name"] == "card pulled" || e["name"] == "SIGBUS caught") {
      EXPECT_GE(e["ts"].get<double>(), lastSuccess) << e.dump();
      EXPECT_LE(e["ts"].get<double>(), firstFailure) << e.dump();
    }
  // The pull must stay confined to its own chip.
  for (char const* other : {"arad-0", "fe3200-0"}) {
    EXPECT_EQ(instants(v.chips.at(other), "card pulled"), 0u);
    EXPECT_EQ(instants(v.chips.at(other), "SIGBUS caught"), 0u);
  }
  // Relies on the order of chips in the summary, where fe1600-0 comes second.
  EXPECT_EQ((*summary_)["chips"][1]["sigbus_caught"], 1);
}

TEST_F(AgentTimelineAndMetrics, TheMetricsReadAsTheExpositionFormatAndCountAsTheSummary) {
  Exposition const m = readMetrics(*files_ / "run.prom");
  for (auto const& [family, type] : m.type) EXPECT_TRUE(m.help.count(family)) << family;
  for (auto const& c : (*summary_)["chips"]) {
    // The summary's "name" becomes the label "chip", and its "chip" becomes the label "kind".
    std::map<std::string, std::string> const chip = {{"chip", c["name"]}, {"kind", c["chip"]}};
    for (char const* result :
         {"dmaSucceeded", "dmaFailed", "dmaTimedOut", "dmaHwNotPresent", "dmaAborted"}) {
      // The metrics split each result by operation while the summary does not, so reads and writes
      // are added up before comparing.
      double sum = 0;
      for (char const* op : {"read", "write"}) {
        auto labels = chip;
        labels["operation"] = op;
        labels["result"] = result;
        // value() gives NaN when no series has these labels, which distinguishes a missing series
        // from one that stands at 0.
        double const v = m.value("cmicdma_requests_total", labels);
        EXPECT_FALSE(std::isnan(v)) << "no series for " << result;  // zeros are exposed too
        sum += v;
      }
      EXPECT_EQ(sum, c["results"].value(result, 0.0)) << c["name"] << " " << result;
    }
    EXPECT_EQ(m.value("cmicdma_moved_bytes_total", chip), c["bytes_moved"].get<double>());
    EXPECT_EQ(m.value("cmicdma_verified_bytes_total", chip), c["bytes_verified"].get<double>());
    EXPECT_EQ(m.value("cmicdma_mismatched_bytes_total", chip), c["mismatches"].get<double>());
    EXPECT_EQ(m.value("cmicdma_sigbus_caught_total", chip), c["sigbus_caught"].get<double>());
    EXPECT_EQ(m.value("cmicdma_chip_pulled", chip), c["pulled"].get<bool>() ? 1 : 0);
    EXPECT_EQ(m.value("cmicdma_request_duration_seconds_count", chip), c["requests"].get<double>());
    auto inf = chip;
    // Buckets are cumulative, so the one for +Inf must hold all requests, the same figure as the
    // histogram's _count.
    inf["le"] = "+Inf";
    EXPECT_EQ(m.value("cmicdma_request_duration_seconds_bucket", inf), c["requests"].get<double>());
  }
  // An info metric: the fact is in the version label and the value is 1.
  EXPECT_EQ(m.value("cmicdma_agent_info", {{"version", (*summary_)["version"]}}), 1);
  EXPECT_EQ(m.value("cmicdma_run_interrupted", {}), 0);
  EXPECT_EQ(m.type.at("cmicdma_request_duration_seconds"), "histogram");
  // No temporary file is left beside it.
  EXPECT_EQ(folderEntries(files_->path()).size(), 2u);
}

// The tail as a scraper sees it: histogram_quantile(0.99) over the exported buckets of a
// default workload lands within 10 % of the agent's own p99, on every chip.
TEST(AgentMetrics, ResolveTheTailAsTheAgentsOwnPercentiles) {
  ScratchFolder files;
  AgentChild child({.args = {"--requests", "3000", "--metrics", files / "m.prom", "--json"},
                    .tmpdir = files.path()});
  AgentRun const r = child.wait();
  ASSERT_EQ(r.status, 0) << r.err;
  json const summary = json::parse(r.out);
  Exposition const m = readMetrics(files / "m.prom");
  for (auto const& c : summary["chips"]) {
    for (auto const& [q, key] : {std::pair{0.99, "p99"}, {0.5, "p50"}}) {
      // The summary is in microseconds and the metrics are in seconds: 850 becomes 0.00085.
      double const own = c["latency_us"][key].get<double>() * 1e-6;
      double const scraped = m.histogramQuantile(q, "cmicdma_request_duration_seconds",
                                                 {{"chip", c["name"]}, {"kind", c["chip"]}});
      // The tolerance is relative: for an own figure of 0.00085 s, anything from 0.000765 to
      // 0.000935 passes. Buckets that are too coarse around a percentile would break this.
      EXPECT_NEAR(scraped, own, 0.1 * own) << c["name"] << " " << key;
    }
  }
}

// The number of requests is far more than the test waits for, so it is the signal that ends the
// run.
TEST(AgentTimeline, AndMetricsAreWrittenWhileItRunsAndClosedWhenASignalEndsIt) {
  ScratchFolder files;
  std::string const timeline = files / "t.json", metrics = files / "m.prom";
  AgentChild child({.args = {"--requests", "100000000", "--timeline", timeline, "--metrics",
                             metrics, "--metrics-interval", "0.05", "--no-progress"},
                    .tmpdir = files.path()});
  ASSERT_TRUE(child.waitForSystem());
  // A write during the run: requests have ended in the metrics before the run does.
  bool during = false;
  // Polls up to 2000 times with 10 ms between, about 20 seconds in sleep alone. A file that is not
  // there yet reads as empty, its value is NaN, and NaN > 0 is false, so the loop goes on. Once
  // there, the file must also parse without errors to count.
  for (int i = 0; i < 2000 && !during; ++i) {
    Exposition const m = parseExposition(slurp(metrics));
    during = m.errors.empty() && m.value("cmicdma_request_duration_seconds_count",
                                         {{"chip", "arad-0"}, {"kind", "arad"}}) > 0;
    if (!during) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(during);
  child.signal(SIGTERM);
  AgentRun const r = child.wait();
  // The shell's convention for death by signal: 128 + 15 is 143 for SIGTERM.
  EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
  TimelineView const v = view(timeline);  // whole: the JSON was ended
  EXPECT_GT(v.chips.at("arad-0").transfers.size(), 0u);
  Exposition const m = readMetrics(metrics);
  EXPECT_EQ(m.value("cmicdma_run_interrupted", {}), 1);
  EXPECT_EQ(folderEntries(files.path()), (std::vector<std::string>{"m.prom", "t.json"}));
}

struct RefusedFile {
  // Becomes part of the test's name, so gtest needs it unique and made of letters, digits and
  // underscores.
  char const* name;
  char const* option;
  char const* content;  // nullptr: a folder
};

class AgentOutputFiles : public ::testing::TestWithParam<RefusedFile> {};

TEST_P(AgentOutputFiles, ThatAreNotOursAreRefusedAndLeftAsTheyWere) {
  RefusedFile const& c = GetParam();
  ScratchFolder files;
  std::string const path = files / "named";
  if (c.content != nullptr)
    std::ofstream(path) << c.content;
  else
    ::mkdir(path.c_str(), 0755);
  AgentChild child({.args = {"--requests", "20", c.option, path}, .tmpdir = files.path()});
  AgentRun const r = child.wait();
  // Status 2 means refused before the run; a run that fails while writing ends with 1, as the full
  // filesystem test below expects.
  EXPECT_EQ(r.status, 2) << r.err;
  // rfind() with position 0 tests for a prefix: the message must begin with the program, the
  // option and the path.
  EXPECT_EQ(r.err.rfind(std::string("cmicdma-agent: ") + c.option + ": " + path, 0), 0u) << r.err;
  EXPECT_EQ(r.out, "");
  if (c.content != nullptr) {
    EXPECT_EQ(slurp(path), c.content);
  }
  // Covers the folder case, which has no bytes to compare, and shows that no other file was left
  // behind.
  EXPECT_EQ(folderEntries(files.path()), std::vector<std::string>{"named"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AgentOutputFiles,
    ::testing::Values(RefusedFile{"timelineOverText", "--timeline", "{\"notes\": \"mine\"}\n"},
                      RefusedFile{"timelineOverFolder", "--timeline", nullptr},
                      RefusedFile{"metricsOverText", "--metrics", "# my own metrics\nx 1\n"},
                      RefusedFile{"metricsOverFolder", "--metrics", nullptr}),
    [](auto const& info) { return std::string(info.param.name); });

TEST(AgentTimeline, OfItsOwnAreReplacedAndAFullFilesystemIsAnError) {
  ScratchFolder files;
  std::string const timeline = files / "t.json", metrics = files / "m.prom";
  for (int i = 0; i < 2; ++i) {  // the second run replaces what the first wrote
    AgentChild child({.args = {"--chip", "arad", "--requests", "30", "--seed",
                               std::to_string(i + 1), "--timeline", timeline, "--metrics", metrics},
                      .tmpdir = files.path()});
    AgentRun const r = child.wait();
    ASSERT_EQ(r.status, 0) << r.err;
    // The seed tells the two files apart: after the second run it must be 2, so a file left over
    // from the first, with 1, would fail.
    EXPECT_EQ(view(timeline).doc["otherData"]["seed"], i + 1);
  }
  // Room for the register windows, not for a long timeline: the run says so and fails.
  AgentChild child({.args = {"--chip", "arad", "--requests", "20000", "--timeline", timeline},
                    .tmpdir = files.path(),
                    .fileSizeLimit = 400 << 10});
  // The limit of 400 << 10 is 409600 bytes per file. The name itself is accepted, since the
  // timeline there is the agent's own from the loop above; the error comes later, while writing.
  AgentRun const r = child.wait();
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("cannot write the timeline " + timeline + ": File too large"),
            std::string::npos)
      << r.err;
}

// Calls metricsText() directly, without a child process, so that figures a real run seldom gives
// can be set by hand.
TEST(AgentMetrics, TextReadsAsTheExpositionFormatForAnyFigures) {
  ChipReport a, b;
  a.name = "arad-0";
  a.chip = "arad";
  a.resultsByOperation[{"read", "dmaSucceeded"}] = 3;
  a.resultsByOperation[{"write", "dmaFailed"}] = 1;
  // Chosen to fall into different buckets: one tiny value, two equal ones and one large one.
  for (double s : {1e-7, 3e-4, 3e-4, 0.02}) a.latency.add(s);
  b.name = "odd \"chip\"\\0";  // label values are escaped
  b.chip = "fe1600";
  b.latency.add(20);  // beyond the last bound: only +Inf holds it
  Exposition const m =
      parseExposition(metricsText({{&a, 2, 0, false}, {&b, 0, 1, true}}, MetricsRun{1.5, true}));
  EXPECT_EQ(m.errors, std::vector<std::string>{});
  std::map<std::string, std::string> const chip = {{"chip", "arad-0"}, {"kind", "arad"}};
  // Adds labels to those of the first chip. insert() does not overwrite, so "chip" and "kind"
  // cannot be replaced through it.
  auto with = [&](std::map<std::string, std::string> extra) {
    auto l = chip;
    l.insert(extra.begin(), extra.end());
    return l;
  };
  EXPECT_EQ(
      m.value("cmicdma_requests_total", with({{"operation", "read"}, {"result", "dmaSucceeded"}})),
      3);
  EXPECT_EQ(
      m.value("cmicdma_requests_total", with({{"operation", "write"}, {"result", "dmaFailed"}})),
      1);
  // The report has no entry for this pair, yet the series must exist with the value 0.
  EXPECT_EQ(
      m.value("cmicdma_requests_total", with({{"operation", "read"}, {"result", "dmaTimedOut"}})),
      0);
  // dmaInProgress must have no series at all, not one at 0.
  EXPECT_TRUE(std::isnan(m.value("cmicdma_requests_total",
                                 with({{"operation", "read"}, {"result", "dmaInProgress"}}))));
  EXPECT_EQ(m.value("cmicdma_pending_requests", chip), 2);
  // 1e-7 and the two 3e-4 are at or below 0.00031, which makes 3; 0.02 joins them in +Inf, which
  // makes 4.
  EXPECT_EQ(m.value("cmicdma_request_duration_seconds_bucket", with({{"le", "0.00031"}})), 3);
  EXPECT_EQ(m.value("cmicdma_request_duration_seconds_bucket", with({{"le", "+Inf"}})), 4);
  // The samples add up to 0.0206001. Compared with a few units of rounding allowed, since the
  // order of adding may differ.
  EXPECT_DOUBLE_EQ(m.value("cmicdma_request_duration_seconds_sum", chip), 1e-7 + 6e-4 + 0.02);
  // Looked up by the raw name, so this holds only if the writer's escaping and the parser's
  // unescaping undo each other.
  std::map<std::string, std::string> const odd = {{"chip", "odd \"chip\"\\0"}, {"kind", "fe1600"}};
  EXPECT_EQ(m.value("cmicdma_sigbus_caught_total", odd), 1);
  auto oddInf = odd;
  oddInf["le"] = "10";
  // The single sample of 20 s lies above the bound of 10, so this bucket stays at 0.
  EXPECT_EQ(m.value("cmicdma_request_duration_seconds_bucket", oddInf), 0);
  EXPECT_EQ(m.value("cmicdma_run_interrupted", {}), 1);
}

// Guards the other metrics tests, which trust parseExposition() to report errors. Each text breaks
// a rule: in notCumulative the buckets fall from 5 to 4, and in infNotCount +Inf says 5 while the
// count says 6.
TEST(AgentMetrics, TheParserCatchesWhatAScraperRefuses) {
  struct Case {
    char const* name;
    char const* text;
  };
  Case const cases[] = {
      {"noType", "# HELP a_total x\na_total 1\n"},
      {"typeAfterSamples", "# HELP a x\na 1\n# TYPE a gauge\n"},
      {"badName", "# HELP 1a x\n# TYPE 1a gauge\n1a 1\n"},
      {"unquoted", "# HELP a x\n# TYPE a gauge\na{b=c} 1\n"},
      {"notANumber", "# HELP a x\n# TYPE a gauge\na one\n"},
      {"twice", "# HELP a x\n# TYPE a gauge\na 1\na 2\n"},
      {"counterName", "# HELP a x\n# TYPE a counter\na 1\n"},
      {"notCumulative",
       "# HELP h x\n# TYPE h histogram\nh_bucket{le=\"1\"} 5\nh_bucket{le=\"+Inf\"} 4\nh_sum 1\n"
       "h_count 4\n"},
      {"noInf", "# HELP h x\n# TYPE h histogram\nh_bucket{le=\"1\"} 5\nh_sum 1\nh_count 5\n"},
      {"infNotCount",
       "# HELP h x\n# TYPE h histogram\nh_bucket{le=\"+Inf\"} 5\nh_sum 1\nh_count 6\n"},
      {"apart", "# HELP a x\n# TYPE a gauge\n# HELP b x\n# TYPE b gauge\na 1\nb 1\na{c=\"d\"} 1\n"},
      {"noNewline", "# HELP a x\n# TYPE a gauge\na 1"},
  };
  // Asks for some error, not a particular one.
  for (Case const& c : cases) EXPECT_FALSE(parseExposition(c.text).errors.empty()) << c.name;
  // The counterpart: valid text with an escaped quote must give no error, so a parser that refuses
  // everything fails too.
  EXPECT_EQ(parseExposition("# HELP a x\n# TYPE a gauge\na{b=\"c\\\"\"} 1\n").errors,
            std::vector<std::string>{});
}

TEST(AgentTimeline, DrawsAsAPictureWithARowPerChip) {
  ScratchFolder files;
  std::string const timeline = files / "t.json", picture = files / "t.svg";
  AgentChild child({.args = {"--requests", "100", "--pull", "fe3200-0@30", "--fail-rate", "0.1",
                             "--timeline", timeline},
                    .tmpdir = files.path()});
  ASSERT_EQ(child.wait().status, 0);
  // The tool is expected beside the agent: the agent's path is cut at its last slash and the
  // tool's name is added.
  std::string const svgTool =
      std::string(CMICDMA_AGENT).substr(0, std::string(CMICDMA_AGENT).rfind('/')) +
      "/cmicdma-timeline-svg";
  // Returns the raw status of std::system(), which is 0 only when the tool exits with 0; the
  // checks need no more than zero or non-zero.
  auto draw = [&](std::string const& in, std::string const& out) {
    return std::system(("'" + svgTool + "' '" + in + "' '" + out + "' 2>/dev/null").c_str());
  };
  ASSERT_EQ(draw(timeline, picture), 0);
  std::string const svg = slurp(picture);
  EXPECT_EQ(svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\"", 0), 0u);
  EXPECT_NE(svg.find("</svg>"), std::string::npos);
  // The angle brackets make the names match as the text of an element, not inside an attribute.
  for (char const* part : {">arad-0<", ">fe1600-0<", ">fe3200-0<", ">card pulled<",
                           ">SIGBUS caught<", "fill=\"#43a047\"", "fill=\"#e53935\""})
    EXPECT_NE(svg.find(part), std::string::npos) << part;
  EXPECT_EQ(draw(timeline, picture), 0);  // its own picture is replaced
  // Begins like an SVG but was not drawn by the tool, so it must be refused and keep its content.
  std::ofstream(files / "mine.svg") << "<svg>mine</svg>";
  EXPECT_NE(draw(timeline, files / "mine.svg"), 0);
  EXPECT_EQ(slurp(files / "mine.svg"), "<svg>mine</svg>");
  std::ofstream(files / "junk.json") << "not a timeline\n";
  EXPECT_NE(draw(files / "junk.json", files / "j.svg"), 0);
  // slurp() gives an empty string for an absent file as well as for an empty one, so either
  // passes; what must not appear is a picture drawn from junk.
  EXPECT_EQ(slurp(files / "j.svg"), "");
}

}  // namespace
}  // namespace Agent
