// The agent end to end: the built binary runs short workloads on the chip models, with faults
// injected and a card pulled, and its JSON summary tells the truth about them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <vector>

#include "AgentRun.h"
#include "cmicdma/Version.h"
#include "kinds/ChipKinds.h"

namespace Agent {
namespace {

using nlohmann::json;
using Test::AgentRun;
using Test::runAgent;

// The third argument turns parse exceptions off, so malformed output comes back as a discarded
// value. That is recorded as a failure showing both streams, and the test goes on.
json parse(AgentRun const& r) {
  json j = json::parse(r.out, nullptr, false);
  EXPECT_FALSE(j.is_discarded()) << "stdout is not one JSON object:\n" << r.out << r.err;
  return j;
}

json chipNamed(json const& j, std::string const& name) {
  // An absent name records a failure with the whole summary and yields an empty object, so the
  // caller still gets an object back.
  for (auto const& c : j["chips"])
    if (c["name"] == name) return c;
  ADD_FAILURE() << "no chip " << name << " in " << j.dump();
  return json::object();
}

void expectMovedAndVerified(json const& c) {
  EXPECT_EQ(c["mismatches"], 0);
  EXPECT_GT(c["bytes_verified"].get<std::uint64_t>(), 0u) << c.dump();
  json const& l = c["latency_us"];
  // With p50 above zero, the two ordering checks below make p99 and max positive as well.
  EXPECT_GT(l["p50"].get<double>(), 0.0);
  EXPECT_LE(l["p50"].get<double>(), l["p99"].get<double>());
  EXPECT_LE(l["p99"].get<double>(), l["max"].get<double>());
}

class AgentPerChip : public ::testing::TestWithParam<char const*> {};

TEST_P(AgentPerChip, MovesAndVerifiesEveryRequest) {
  std::string const kind = GetParam();
  AgentRun const r =
      runAgent("--chip " + kind + " --requests 300 --outstanding 3 --blocking 20 --json");
  // A fatal check: after a bad exit status the output is not worth parsing, and the message
  // carries both streams.
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  json const j = parse(r);
  EXPECT_EQ(j["ok"], true);
  EXPECT_EQ(j["requests"], 300);
  EXPECT_GT(j["elapsed_s"].get<double>(), 0.0);
  ASSERT_EQ(j["chips"].size(), 1u);
  json const c = chipNamed(j, kind + "-0");
  EXPECT_EQ(c["chip"], kind);
  EXPECT_EQ(c["requests"], 300);
  // Comparing the whole object also fails on an unexpected extra result, which looking up
  // dmaSucceeded alone would miss.
  EXPECT_EQ(c["results"], json({{"dmaSucceeded", 300}}));
  expectMovedAndVerified(c);
}

// Every kind of the registry.
std::vector<char const*> kindNames() {
  // Only pointers are collected, so the registry's name strings must outlive the tests that take
  // them as parameters.
  std::vector<char const*> names;
  for (Hardware::Kinds::ChipKind const& k : Hardware::Kinds::chipKinds()) names.push_back(k.name);
  return names;
}

INSTANTIATE_TEST_SUITE_P(Chips, AgentPerChip, ::testing::ValuesIn(kindNames()));

TEST(Agent, PulledChipFailsLaterRequestsWhileTheOthersRunOn) {
  AgentRun const r = runAgent("--requests 300 --pull fe1600-0@100 --json");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  json const j = parse(r);
  EXPECT_EQ(j["ok"], true);
  // Without --chip three chips run, and --requests counts per chip: 3 x 300 = 900. Requests that
  // fail after the pull are counted too.
  EXPECT_EQ(j["requests"], 900);
  json const pulled = chipNamed(j, "fe1600-0");
  EXPECT_EQ(pulled["pulled"], true);
  // The number after @ is how many requests the chip serves before its window goes: 100 succeed
  // and the remaining 300 - 100 = 200 report the hardware missing.
  EXPECT_EQ(pulled["results"], json({{"dmaSucceeded", 100}, {"dmaHwNotPresent", 200}}));
  EXPECT_EQ(pulled["mismatches"], 0);
  for (char const* other : {"arad-0", "fe3200-0"}) {
    json const c = chipNamed(j, other);
    EXPECT_EQ(c["pulled"], false);
    EXPECT_EQ(c["results"], json({{"dmaSucceeded", 300}}));
    expectMovedAndVerified(c);
  }
  EXPECT_FALSE(j["notes"].empty());
}

TEST(Agent, InjectedFailuresAndStallsAreExplained) {
  // At these rates 200 requests per chip give about 40 failures and 4 stalls. So few stalls could
  // by chance be none, so the seed is fixed and the checks below ask only for more than zero.
  AgentRun const r = runAgent(
      "--chip fe3200 --chip arad --requests 200 --fail-rate 0.2 --stall-rate 0.02 --seed 5 "
      "--json");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  json const j = parse(r);
  // Injected faults show up in the results but do not make the run itself fail.
  EXPECT_EQ(j["ok"], true);
  for (auto const& c : j["chips"]) {
    json const& results = c["results"];
    // value() gives 0 for an absent name, so a result that never occurred fails the check cleanly;
    // operator[] on a const object needs the key to exist.
    EXPECT_GT(results.value("dmaFailed", 0), 0) << c.dump();
    EXPECT_GT(results.value("dmaTimedOut", 0), 0) << c.dump();
    EXPECT_GT(results.value("dmaSucceeded", 0), 0) << c.dump();
    EXPECT_EQ(c["mismatches"], 0);
  }
}

TEST(Agent, JsonRecordsTheVersionTheSeedAndEveryOption) {
  AgentRun const r =
      runAgent("--chip arad --requests 30 --seed 9 --entries 2-5 --outstanding 2 --json");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  json const j = parse(r);
  EXPECT_EQ(j["version"], CMICDMA_VERSION_STRING);
  EXPECT_EQ(j["seed"], 9);
  EXPECT_EQ(j["interrupted"], false);
  EXPECT_EQ(j["signal"], nullptr);
  EXPECT_GT(j["peak_rss_kib"].get<long>(), 0);
  json const& o = j["options"];
  // --chip can be repeated, so it is recorded as an array even when given once.
  EXPECT_EQ(o["chip"], json({"arad"}));
  EXPECT_EQ(o["requests"], 30);
  EXPECT_EQ(o["seed"], 9);
  EXPECT_EQ(o["entries"], "2-5");
  EXPECT_EQ(o["outstanding"], 2);
  EXPECT_EQ(o["json"], true);
  // None of these was passed on the command line: an option left unset must still have its key,
  // whatever its value.
  for (char const* name : {"chips", "entry-size", "blocking", "latency-per-entry", "fail-rate",
                           "stall-rate", "pull", "trace", "ravelog", "ravelog-fresh", "timeline",
                           "metrics", "metrics-interval", "no-progress"})
    EXPECT_TRUE(o.contains(name)) << name << " missing from " << o.dump();
}

TEST(Agent, EachChipsThroughputComesFromItsOwnActiveTime) {
  AgentRun const r = runAgent("--requests 400 --pull fe1600-0@40 --json");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  json const j = parse(r);
  for (auto const& c : j["chips"]) {
    double const active = c["active_s"].get<double>();
    // Fatal because active is the divisor below.
    ASSERT_GT(active, 0.0) << c.dump();
    EXPECT_LE(active, j["elapsed_s"].get<double>());
    // The rate counts failed requests too: for fe1600-0 all 400 are divided by its active time,
    // though it is pulled after 40. EXPECT_DOUBLE_EQ allows only 4 units in the last place, so the
    // JSON must carry these numbers unrounded.
    EXPECT_DOUBLE_EQ(c["transfers_per_s"].get<double>(), c["requests"].get<double>() / active);
  }
  // The pulled chip's later requests end at once: its active time is its own, not the run's.
  EXPECT_LT(chipNamed(j, "fe1600-0")["active_s"].get<double>(),
            chipNamed(j, "arad-0")["active_s"].get<double>());
}

TEST(Agent, PrintsATableForPeopleWithoutJson) {
  AgentRun const r = runAgent("--chip fe1600 --requests 20 --pull fe1600-0@5");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(r.out.rfind("chip ", 0), 0u) << r.out;
  // The last column holds the entries in the engine's completed-DMA log.
  EXPECT_NE(r.out.find("max us  logged\n"), std::string::npos) << r.out;
  // Pulled after 5 of 20 requests, the chip has 5 successes and 15 failures. The total line is
  // matched in two pieces because the elapsed time between them varies.
  for (char const* part :
       {"fe1600-0", "dmaHwNotPresent=15 dmaSucceeded=5 (pulled)", "total 20 requests in ", ": OK",
        "fe1600-0: register window removed after 5 requests"})
    EXPECT_NE(r.out.find(part), std::string::npos) << part << " not in\n" << r.out;
  EXPECT_EQ(r.err.find("\r"), std::string::npos);  // no progress bar off a terminal
}

TEST(Agent, PullBeforeTheFirstRequestFailsThemAll) {
  // Chips of a kind are numbered from 0, so arad-1 is the second of two. With @0 it serves nothing
  // and all its 50 requests fail, while arad-0 completes its own 50.
  AgentRun const r = runAgent("--chip arad --chips 2 --requests 50 --pull arad-1@0 --json");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  json const j = parse(r);
  EXPECT_EQ(chipNamed(j, "arad-1")["results"], json({{"dmaHwNotPresent", 50}}));
  EXPECT_EQ(chipNamed(j, "arad-0")["results"], json({{"dmaSucceeded", 50}}));
}

}  // namespace
}  // namespace Agent
