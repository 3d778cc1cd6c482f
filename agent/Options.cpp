/*
 * Turns the command line into a checked AgentOptions, or throws OptionError with a one-line
 * message. CLI11 handles the simple values and their ranges, while --entries and --pull are
 * collected as raw text and parsed afterwards. The order matters: kinds are defaulted and checked
 * first, because the chip names that --pull refers to are derived from them. The help text is
 * produced from the same option table, so the two cannot drift apart.
 */
#include "agent/Options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <sstream>
#include <utility>

namespace Agent {

namespace {

// A kind must be listed here to be accepted by --chip; the table behind chipKind() is separate,
// and so is the default list in parseOptions.
constexpr char const* kKinds[] = {"arad", "fe1600", "fe3200"};
constexpr std::uint64_t kMaxRequests = 1000000000;

bool knownKind(std::string const& k) {
  return std::find(std::begin(kKinds), std::end(kKinds), k) != std::end(kKinds);
}

// For the numbers inside --entries and --pull, which CLI11 sees only as text. Signs, blanks,
// trailing characters, empty text and values beyond 64 bits are all refused.
std::uint64_t parseUnsigned(std::string const& option, std::string const& text) {
  std::uint64_t v = 0;
  auto const* b = text.data();
  auto const* e = b + text.size();
  auto r = std::from_chars(b, e, v);
  if (text.empty() || r.ec != std::errc() || r.ptr != e)
    throw OptionError(option + ": '" + text + "' is not an unsigned number");
  return v;
}

// The options are bound by reference to `o`, `entries` and `pulls`, so these must stay alive until
// parsing is done. Defaults shown in the help are those held by `o` at this moment.
void buildApp(CLI::App& app, AgentOptions& o, std::string& entries,
              std::vector<std::string>& pulls) {
  app.name("cmicdma-agent");
  // Must come before the options are added, since each one copies these defaults when it is
  // created.
  app.option_defaults()->always_capture_default();
  app.footer(
      "cmicdma-agent shell [OPTIONS]: the same system, driven by commands read from stdin\n"
      "(`help` lists them). Exit status: 0 all requests ended as their faults explain and no\n"
      "byte mismatched; 1 a fault was found; 2 bad input.");
  app.set_help_flag("-h,--help", "print this help and exit");
  // The captured default is blanked because the list is still empty here; parseOptions fills in
  // the three kinds after parsing.
  app.add_option("--chip", o.kinds,
                 "chip kind to simulate: arad, fe1600 or fe3200 (repeatable; default one of each)")
      ->default_str("");
  app.add_option("--chips", o.chipsEach, "chips of each named kind")->check(CLI::Range(1u, 64u));
  // Unsigned options are range-checked: the converter would take "-4" as a huge count.
  app.add_option("--requests", o.requests, "requests per chip")
      ->check(CLI::Range(std::uint64_t{0}, kMaxRequests));
  // `entries` is empty at this point, so the displayed default is spelled from o's range. It
  // affects the help only: without the option the string stays empty.
  app.add_option("--entries", entries, "entries per request, a range A-B")
      ->default_str(std::to_string(o.entriesMin) + "-" + std::to_string(o.entriesMax));
  // This range is common to all kinds; a kind's own maxEntrySize can be lower, such as 124 for
  // arad.
  app.add_option("--entry-size", o.entrySize, "entry size in bytes")->check(CLI::Range(1u, 1024u));
  app.add_option("--blocking", o.blockingPercent, "percentage of blocking requests")
      ->check(CLI::Range(0u, 100u));
  app.add_option("--outstanding", o.outstanding, "configs a client keeps in flight per chip")
      ->check(CLI::Range(1u, 100000u));
  app.add_option("--latency-per-entry", o.latencyPerEntry, "modelled seconds per entry")
      ->check(CLI::Range(0.0, 0.001));
  app.add_option("--fail-rate", o.failRate, "probability that a transfer ends with the error bit")
      ->check(CLI::Range(0.0, 1.0));
  app.add_option("--stall-rate", o.stallRate, "probability that a transfer never ends")
      ->check(CLI::Range(0.0, 1.0));
  app.add_option("--pull", pulls, "remove CHIP's register window after N of its requests: CHIP@N");
  app.add_option("--seed", o.seed, "seed of the workload and the fault injection")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--trace", o.trace, "trace levels, in the ZEL_TRACE syntax");
  app.add_option("--ravelog", o.ravelog, "write Ravelog records to this ring file");
  app.add_flag("--json", o.json, "print the summary as one JSON object on stdout");
  // The leading "!" makes the flag store false, so giving --no-progress clears `progress`.
  app.add_flag("!--no-progress", o.progress, "no progress bar");
}

}  // namespace

// Numbering restarts for each kind: kinds arad and fe1600 with two chips each give arad-0, arad-1,
// fe1600-0, fe1600-1.
std::vector<std::string> AgentOptions::chipNames() const {
  std::vector<std::string> names;
  for (auto const& k : kinds)
    for (unsigned i = 0; i < chipsEach; ++i) names.push_back(k + "-" + std::to_string(i));
  return names;
}

AgentOptions parseOptions(int argc, char const* const* argv) {
  AgentOptions o;
  std::vector<char const*> args(argv, argv + argc);
  // The word counts only as the first argument, and it is erased so that CLI11 does not reject it
  // as an unexpected positional.
  if (args.size() > 1 && std::string(args[1]) == "shell") {
    o.shell = true;
    args.erase(args.begin() + 1);
  }
  CLI::App app("cmicdma-agent: runs DMA workloads on simulated Arad, FE1600 and FE3200 chips");
  std::string entries;
  std::vector<std::string> pulls;
  buildApp(app, o, entries, pulls);
  try {
    app.parse(static_cast<int>(args.size()), args.data());
  } catch (CLI::CallForHelp const&) {
    // CallForHelp derives from ParseError, so it has to be caught first; otherwise a request for
    // help would be reported as a bad option.
    throw;
  } catch (CLI::ParseError const& e) {
    std::string msg = e.what();
    // CLI11 messages can span lines, and this keeps the error on one.
    std::replace(msg.begin(), msg.end(), '\n', ' ');
    throw OptionError(msg);
  }
  // A range check lets NaN through (every comparison with it is false).
  for (auto const& [name, v] : {std::pair{"--latency-per-entry", o.latencyPerEntry},
                                {"--fail-rate", o.failRate},
                                {"--stall-rate", o.stallRate}})
    if (!std::isfinite(v)) throw OptionError(std::string(name) + ": not a number");
  if (o.kinds.empty()) o.kinds = {"arad", "fe1600", "fe3200"};
  for (auto it = o.kinds.begin(); it != o.kinds.end(); ++it) {
    if (!knownKind(*it))
      throw OptionError("--chip: unknown chip '" + *it + "' (arad, fe1600 or fe3200)");
    // Two chips of one name would share one register window; --chips N gives N of a kind.
    if (std::find(o.kinds.begin(), it, *it) != it)
      throw OptionError("--chip: '" + *it + "' given twice (use --chips N for more of a kind)");
  }
  if (!entries.empty()) {
    // The first dash splits the range: "4-16" gives A 4 and B 16, while "-5-9" leaves A empty and
    // is refused by parseUnsigned.
    auto const dash = entries.find('-');
    if (dash == std::string::npos)
      throw OptionError("--entries: '" + entries + "' is not a range A-B");
    std::uint64_t const a = parseUnsigned("--entries", entries.substr(0, dash));
    std::uint64_t const b = parseUnsigned("--entries", entries.substr(dash + 1));
    // With B at most 1048576 and A no greater than B, both casts below are lossless.
    if (a == 0 || a > b || b > 1u << 20)
      throw OptionError("--entries: '" + entries + "' must satisfy 1 <= A <= B <= 1048576");
    o.entriesMin = static_cast<std::uint32_t>(a);
    o.entriesMax = static_cast<std::uint32_t>(b);
  }
  // Taken only now, once the kinds are final; earlier, a run without --chip would have had no
  // names to match.
  auto const names = o.chipNames();
  for (auto const& p : pulls) {
    // "arad-0@500" splits into the chip arad-0 and the count 500; "@500" is refused because it
    // names no chip.
    auto const at = p.rfind('@');
    if (at == std::string::npos || at == 0) throw OptionError("--pull: '" + p + "' is not CHIP@N");
    Pull pull{p.substr(0, at), parseUnsigned("--pull", p.substr(at + 1))};
    if (std::find(names.begin(), names.end(), pull.chip) == names.end()) {
      std::ostringstream known;
      for (auto const& n : names) known << (known.tellp() > 0 ? ", " : "") << n;
      throw OptionError("--pull: no chip named '" + pull.chip + "' (chips: " + known.str() + ")");
    }
    o.pulls.push_back(pull);
  }
  return o;
}

// Builds the table over fresh options and parses nothing, so the text shows the built-in defaults
// whatever the user typed.
std::string usage() {
  CLI::App app("cmicdma-agent: runs DMA workloads on simulated Arad, FE1600 and FE3200 chips");
  AgentOptions o;
  std::string entries;
  std::vector<std::string> pulls;
  buildApp(app, o, entries, pulls);
  return app.help();
}

}  // namespace Agent
