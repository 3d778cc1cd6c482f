/*
 * Turns the command line into checked options in two passes. First buildApp() describes the
 * options to CLI11, which stores the values as text in RawOptions; then parseOptions() converts
 * them one by one into AgentOptions, where an option that was not given keeps its default. The
 * `given` list is filled between the passes, because the conversions ask wasGiven() before they
 * touch a value. Later steps lean on earlier ones: pulls need the final chips and request count,
 * and options that depend on a file need its name stored. Errors leave as OptionError, while
 * --help and --version return early with `info` set.
 */
#include "agent/Options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <tuple>
#include <utility>

#include "chipham/ChipHamTrace.h"
#include "cmicdma/Version.h"
#include "engine/EngineTrace.h"
#include "kinds/ChipKinds.h"

namespace Agent {

namespace {

// Upper bounds for --requests (and the N of --pull), --outstanding and --entries; the last is
// 1048576. Values within the latter two fit the 32-bit fields they are cast to.
constexpr std::uint64_t kMaxRequests = 1000000000;
constexpr std::uint64_t kMaxOutstanding = 100000;
constexpr std::uint64_t kMaxEntries = 1u << 20;

// The chip kinds come from the project's registry (kinds/ChipKinds.h), so that the option's
// list, its help and its errors name every kind there is and no other.
bool knownKind(std::string const& k) {
  return Hardware::Kinds::chipKind(k) != nullptr;
}

// "a, b or c" (`last` "or"), "A, B and C" (`last` "and").
std::string listed(std::vector<std::string> const& words, char const* last) {
  // The first word gets no separator, which is tested first so that a single word stands alone. Of
  // three words, the second follows a comma and the third follows `last`: "a, b or c".
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i)
    out += (i == 0 ? "" : i + 1 == words.size() ? std::string(" ") + last + " " : ", ") + words[i];
  return out;
}

std::string kindList() {
  return listed(Hardware::Kinds::chipKindNames(), "or");
}

// "124 on arad, 1020 on fe1600/fe3200": the largest entry size of each kind, kinds of one limit
// together.
std::string entrySizeLimits() {
  std::vector<std::pair<Zel::U32, std::string>> limits;
  for (auto const& k : Hardware::Kinds::chipKinds()) {
    // A linear search in a vector keeps the limits in the order the registry first names them,
    // which a sorted map would not.
    auto it = std::find_if(limits.begin(), limits.end(),
                           [&](auto const& l) { return l.first == k.maxEntrySize; });
    if (it == limits.end())
      limits.push_back({k.maxEntrySize, k.name});
    else
      it->second += std::string("/") + k.name;
  }
  std::string out;
  for (auto const& [bytes, names] : limits)
    out += (out.empty() ? "" : ", ") + std::to_string(bytes) + " on " + names;
  return out;
}

std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

std::string joined(std::vector<std::string> const& names) {
  std::string out;
  for (auto const& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

// Each value is read as text and converted here, so that every bad value gets the same kind
// of message: the option, the text as given and the bounds in numbers a person reads.
std::uint64_t wholeNumber(std::string const& option, std::string const& text, std::uint64_t lo,
                          std::uint64_t hi) {
  std::uint64_t v = 0;
  auto const* b = text.data();
  auto const* e = b + text.size();
  // from_chars skips no blanks and takes no sign for an unsigned type, so " 5", "+5" and "-1"
  // fail. "12x" stops before the x, which the test of r.ptr catches, and a number too large for 64
  // bits sets r.ec.
  auto const r = std::from_chars(b, e, v);
  if (text.empty() || r.ec != std::errc() || r.ptr != e || v < lo || v > hi)
    throw OptionError(option + ": '" + text + "' is not a whole number from " + std::to_string(lo) +
                      " to " + std::to_string(hi));
  return v;
}

double realNumber(std::string const& option, std::string const& text, double lo, double hi) {
  char* end = nullptr;
  // strtod() turns empty text into 0 with nothing left over, which would pass as a value, so empty
  // text is handled apart. The first test below then also keeps the null `end` from being
  // compared.
  double const v = text.empty() ? std::nan("") : std::strtod(text.c_str(), &end);
  // A range check alone lets NaN through: every comparison with it is false.
  if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(v) || !(v >= lo) ||
      !(v <= hi))
    throw OptionError(option + ": '" + text + "' is not a number from " + number(lo) + " to " +
                      number(hi));
  return v;
}

// The command line as CLI11 collects it: every value as text, converted in parseOptions().
struct RawOptions {
  std::vector<std::string> kinds, pulls;
  std::string chips, requests, entries, entrySize, blocking, outstanding, latencyPerEntry, failRate,
      stallRate, seed, trace, ravelog, timeline, metrics, metricsInterval;
  bool ravelogFresh = false, json = false, noProgress = false, version = false;
};

std::string kindTitles() {
  std::vector<std::string> titles;
  for (auto const& k : Hardware::Kinds::chipKinds()) titles.push_back(k.title);
  return listed(titles, "and");
}

std::string description(bool shell) {
  return shell ? "cmicdma-agent shell: the agent's simulated system, driven by commands read "
                 "from stdin, one per line (`help` lists them)"
               : "cmicdma-agent: runs DMA workloads on simulated " + kindTitles() + " chips";
}

// CLI11 keeps references to the fields of `r`, so `r` must live until parsing is over. With
// `shell` set, the workload's own options are not registered at all, and so end up among the
// leftover words.
void buildApp(CLI::App& app, RawOptions& r, bool shell) {
  // Default options, read only for the defaults shown in the help, so that the help follows the
  // initial values in AgentOptions. default_str() changes the help text and stores nothing in `r`.
  AgentOptions const d;
  app.name(shell ? "cmicdma-agent shell" : "cmicdma-agent");
  // Unknown words are collected instead of thrown, so that parseOptions() can word the error
  // itself and tell a workload option from a plain mistake.
  app.allow_extras();
  if (shell) {
    app.footer(
        "Exit status: 0 when every line was carried out, 1 when any line failed (each is\n"
        "answered with `error: ...`), 2 for bad options, 128+N when ended by signal N.");
  } else {
    app.footer(
        "cmicdma-agent shell [OPTIONS]: the same system, driven by commands read from stdin\n"
        "(cmicdma-agent shell --help). Exit status: 0 all requests ended as their faults\n"
        "explain and no byte mismatched; 1 a fault was found, or the summary could not be\n"
        "written; 2 bad input; 128+N ended by signal N (SIGINT, SIGTERM, SIGHUP: the summary\n"
        "so far is printed, marked interrupted; 141 when stdout was a closed pipe).");
  }
  app.set_help_flag("-h,--help", "print this help and exit");
  app.add_flag("--version", r.version, "print the version and exit");
  app.add_option("--chip", r.kinds,
                 "chip kind to simulate: " + kindList() + " (repeatable; default one of each)")
      ->type_name("KIND");
  app.add_option("--chips", r.chips, "chips of each named kind, 1 to 1024")
      ->type_name("N")
      ->default_str(std::to_string(d.chipsEach));
  if (!shell) {
    app.add_option("--requests", r.requests, "requests per chip")
        ->type_name("N")
        ->default_str(std::to_string(d.requests));
    app.add_option("--entries", r.entries, "entries per request, drawn from the range A-B")
        ->type_name("A-B")
        ->default_str(std::to_string(d.entriesMin) + "-" + std::to_string(d.entriesMax));
  }
  app.add_option("--entry-size", r.entrySize,
                 "entry size in bytes, a multiple of 4 (at most " + entrySizeLimits() + ")")
      ->type_name("BYTES")
      ->default_str(std::to_string(d.entrySize));
  if (!shell) {
    app.add_option("--blocking", r.blocking,
                   "percentage of blocking requests; the engine waits for each in place on "
                   "the one activity loop that runs every chip, so its wait holds every chip")
        ->type_name("PERCENT")
        ->default_str(std::to_string(d.blockingPercent));
    app.add_option("--outstanding", r.outstanding, "requests a client keeps in flight per chip")
        ->type_name("K")
        ->default_str(std::to_string(d.outstanding));
  }
  app.add_option("--latency-per-entry", r.latencyPerEntry,
                 "modelled seconds per entry (and the engines' estimate)")
      ->type_name("S")
      ->default_str(number(d.latencyPerEntry));
  app.add_option("--fail-rate", r.failRate, "probability that a transfer ends with the error bit")
      ->type_name("P")
      ->default_str("0");
  app.add_option("--stall-rate", r.stallRate, "probability that a transfer never ends")
      ->type_name("P")
      ->default_str("0");
  if (!shell)
    app.add_option("--pull", r.pulls,
                   "remove CHIP's register window after N of its requests (repeatable)")
        ->type_name("CHIP@N");
  app.add_option("--seed", r.seed, "seed of the workload, the patterns and the fault injection")
      ->type_name("S")
      ->default_str(std::to_string(d.seed));
  app.add_option("--trace", r.trace, "trace levels, in the ZEL_TRACE syntax (NAME=LEVELS;...)")
      ->type_name("LEVELS");
  app.add_option("--ravelog", r.ravelog,
                 "write Ravelog records to this ring file; an existing ring is continued")
      ->type_name("FILE");
  app.add_flag("--ravelog-fresh", r.ravelogFresh,
               "empty an existing ring of --ravelog instead of continuing it");
  if (!shell) {
    app.add_option("--timeline", r.timeline,
                   "write the run as trace-event JSON (Perfetto, chrome://tracing) to FILE")
        ->type_name("FILE");
    app.add_option("--metrics", r.metrics,
                   "write the run's figures in the Prometheus text format to FILE")
        ->type_name("FILE");
    app.add_option("--metrics-interval", r.metricsInterval,
                   "seconds between two writes of the --metrics file while the run goes on")
        ->type_name("S")
        ->default_str(number(d.metricsInterval));
    app.add_flag("--json", r.json, "print the summary as one JSON object on stdout");
    app.add_flag("--no-progress", r.noProgress, "no progress bar");
  }
}

// Needs the final kinds, chipsEach and requests in `o`, since both the chip names and the limit on
// N come from them.
std::vector<Pull> readPulls(std::vector<std::string> const& texts, AgentOptions const& o) {
  std::vector<std::string> const names = o.chipNames();
  std::vector<Pull> pulls;
  for (auto const& p : texts) {
    // Splits at the last @: "fe1600-0@100" gives the chip fe1600-0 and 100. An @ in front means no
    // chip name and is refused here; nothing behind it is refused by wholeNumber().
    auto const at = p.rfind('@');
    if (at == std::string::npos || at == 0) throw OptionError("--pull: '" + p + "' is not CHIP@N");
    Pull pull{p.substr(0, at), wholeNumber("--pull", p.substr(at + 1), 0, kMaxRequests)};
    if (std::find(names.begin(), names.end(), pull.chip) == names.end())
      throw OptionError("--pull: no chip named '" + pull.chip + "' (chips: " + joined(names) + ")");
    // A pull that cannot happen would leave a run that reports success on an experiment it
    // never made: that is an error, not a note.
    if (pull.after > o.requests)
      throw OptionError("--pull: " + p + " cannot happen: " + pull.chip + " runs only " +
                        std::to_string(o.requests) + " requests (--requests)");
    pulls.push_back(pull);
  }
  return pulls;
}

// Names of the trace configuration's entries that no facility has.
std::vector<std::string> unknownFacilities(std::string const& config) {
  // Entries are split at blanks and at semicolons. If neither A nor B is a facility, "A=1;B=2 A=3"
  // gives A and B, each once and in the order met.
  std::vector<std::string> const known = traceFacilityNames();
  std::vector<std::string> unknown;
  std::string entry;
  std::istringstream in(config);
  for (std::string word; in >> word;) {
    std::istringstream parts(word);
    for (std::string item; std::getline(parts, item, ';');) {
      std::string const name = item.substr(0, item.find('='));
      // An item without = names no levels, and * is not the name of one facility, so neither can
      // be an unknown name.
      if (name.empty() || name == "*" || item.find('=') == std::string::npos) continue;
      if (std::find(known.begin(), known.end(), name) == known.end() &&
          std::find(unknown.begin(), unknown.end(), name) == unknown.end())
        unknown.push_back(name);
    }
  }
  return unknown;
}

}  // namespace

// Kinds are the outer loop: arad and fe1600 with chipsEach 2 give arad-0, arad-1, fe1600-0,
// fe1600-1. Numbering starts again at 0 for each kind.
std::vector<std::string> AgentOptions::chipNames() const {
  std::vector<std::string> names;
  for (auto const& k : kinds)
    for (unsigned i = 0; i < chipsEach; ++i) names.push_back(k + "-" + std::to_string(i));
  return names;
}

// Compares the whole name, so callers must pass the long form with its dashes, as parseOptions()
// stores it.
bool AgentOptions::wasGiven(std::string const& option) const {
  return std::find(given.begin(), given.end(), option) != given.end();
}

std::vector<std::string> traceFacilityNames() {
  // The names are taken from the trace objects themselves, so renaming a facility also changes the
  // help for unknown names in the --trace warnings.
  std::vector<std::string> names = {Hardware::Sand::chipHamTrace().name(),
                                    Hardware::Sand::cmicDmaSmTrace().name()};
  std::sort(names.begin(), names.end());
  return names;
}

std::string versionLine() {
  return std::string("cmicdma-agent ") + CMICDMA_VERSION_STRING;
}

std::string helpHint(bool shell) {
  return shell ? "(see cmicdma-agent shell --help)" : "(see cmicdma-agent --help)";
}

AgentOptions parseOptions(int argc, char const* const* argv) {
  AgentOptions o;
  std::vector<char const*> args(argv, argv + argc);
  // The word counts as the mode only when it comes first. It is then removed, because CLI11 would
  // report it as a leftover word; the program name stays in front, where the parser expects it.
  if (args.size() > 1 && std::string(args[1]) == "shell") {
    o.shell = true;
    args.erase(args.begin() + 1);
  }
  CLI::App app(description(o.shell));
  RawOptions r;
  buildApp(app, r, o.shell);
  try {
    // CallForHelp and ArgumentMismatch both derive from ParseError, so their handlers must come
    // before the general one or they would never run.
    app.parse(static_cast<int>(args.size()), args.data());
  } catch (CLI::CallForHelp const&) {
    o.info = app.help();
    o.infoName = "the help text";
    return o;
  } catch (CLI::ArgumentMismatch const& e) {
    // CLI11 says "--seed: 1 required S missing"; the option is the text before the colon.
    std::string const msg = e.what();
    throw OptionError(msg.substr(0, msg.find(':')) + ": a value is missing");
  } catch (CLI::ParseError const& e) {
    std::string msg = e.what();
    // CLI11 messages can span lines, while an OptionError promises a single one.
    std::replace(msg.begin(), msg.end(), '\n', ' ');
    throw OptionError(msg);
  }
  // Checked before --version is honoured, so a stray word is an error even beside it. A bad value
  // is not: "--seed x --version" prints the version, since values are converted further down.
  if (!app.remaining().empty()) {
    std::string const word = app.remaining().front();
    if (o.shell) {
      CLI::App workload;
      RawOptions unused;
      // A second parser with the workload's options is built just to look the word up. In the
      // shell, --requests is thus reported as a workload option, while an unknown word gets the
      // general message below.
      buildApp(workload, unused, false);
      auto const* other = word.rfind("--", 0) == 0 ? workload.get_option_no_throw(word) : nullptr;
      if (other != nullptr)
        throw OptionError(word + ": an option of the workload, not of the shell");
    }
    throw OptionError("'" + word + "' is not an option" +
                      (o.shell ? " of the shell" : " of cmicdma-agent"));
  }
  if (r.version) {
    o.info = versionLine() + "\n";
    o.infoName = "the version";
    return o;
  }
  // A repeated option such as --chip is recorded once, at its first place. This must be done
  // before the conversions below, which depend on wasGiven().
  for (CLI::Option const* opt : app.parse_order())
    if (!o.wasGiven(opt->get_name())) o.given.push_back(opt->get_name());

  // Without --chip, one entry for each kind in the registry.
  o.kinds = r.kinds.empty() ? Hardware::Kinds::chipKindNames() : r.kinds;
  for (auto it = o.kinds.begin(); it != o.kinds.end(); ++it) {
    if (!knownKind(*it))
      throw OptionError("--chip: unknown chip '" + *it + "' (" + kindList() + ")");
    // Two chips of one name would share one register window; --chips N gives N of a kind.
    if (std::find(o.kinds.begin(), it, *it) != it)
      throw OptionError("--chip: '" + *it + "' given twice (use --chips N for more of a kind)");
  }
  // The test is needed here and in the conversions that follow: an option left out has empty text,
  // which wholeNumber() and realNumber() refuse, and skipping it keeps the default.
  if (o.wasGiven("--chips"))
    o.chipsEach = static_cast<unsigned>(wholeNumber("--chips", r.chips, 1, 1024));
  if (o.wasGiven("--requests")) o.requests = wholeNumber("--requests", r.requests, 0, kMaxRequests);
  if (o.wasGiven("--entries")) {
    // Splits at the first dash: "1-256" gives 1 and 256. "-5" leaves A empty and "1-2-3" leaves
    // "2-3" for B, and both are refused as numbers. "8-8" is valid and fixes the count at 8.
    auto const dash = r.entries.find('-');
    if (dash == std::string::npos)
      throw OptionError("--entries: '" + r.entries + "' is not a range A-B");
    std::string const what = "--entries: '" + r.entries + "'";
    // Replaces wholeNumber()'s message, which would quote only one half, by one that quotes the
    // range as the user typed it.
    auto bound = [&](std::string const& t) {
      try {
        return wholeNumber("--entries", t, 1, kMaxEntries);
      } catch (OptionError const&) {
        throw OptionError(what + ": A and B must be whole numbers from 1 to " +
                          std::to_string(kMaxEntries));
      }
    };
    std::uint64_t const a = bound(r.entries.substr(0, dash));
    std::uint64_t const b = bound(r.entries.substr(dash + 1));
    if (a > b) throw OptionError(what + ": A must not be above B");
    o.entriesMin = static_cast<std::uint32_t>(a);
    o.entriesMax = static_cast<std::uint32_t>(b);
  }
  // Only a broad range is tested here; limits that depend on the chip kind are a matter for
  // planning the system.
  if (o.wasGiven("--entry-size"))
    o.entrySize = static_cast<std::uint32_t>(wholeNumber("--entry-size", r.entrySize, 1, 1024));
  if (o.wasGiven("--blocking"))
    o.blockingPercent = static_cast<unsigned>(wholeNumber("--blocking", r.blocking, 0, 100));
  if (o.wasGiven("--outstanding"))
    o.outstanding =
        static_cast<unsigned>(wholeNumber("--outstanding", r.outstanding, 1, kMaxOutstanding));
  if (o.wasGiven("--latency-per-entry"))
    o.latencyPerEntry = realNumber("--latency-per-entry", r.latencyPerEntry, 0, 0.001);
  if (o.wasGiven("--fail-rate")) o.failRate = realNumber("--fail-rate", r.failRate, 0, 1);
  if (o.wasGiven("--stall-rate")) o.stallRate = realNumber("--stall-rate", r.stallRate, 0, 1);
  if (o.wasGiven("--seed"))
    o.seed = wholeNumber("--seed", r.seed, 0, std::numeric_limits<std::uint64_t>::max());
  // Must follow --chip, --chips and --requests, whose results it checks against. In the shell the
  // list is empty, since --pull is not registered there.
  o.pulls = readPulls(r.pulls, o);

  o.trace = r.trace;
  if (o.wasGiven("--trace")) {
    // A wrong name is a warning and not an error, because the other entries of the same text can
    // still take effect.
    std::vector<std::string> const unknown = unknownFacilities(o.trace);
    for (auto const& name : unknown)
      o.warnings.push_back(
          "--trace: no trace facility is named '" + name +
          "'; its levels change nothing (facilities: " + joined(traceFacilityNames()) + ")");
  }
  // Files: a name must name something; which files may be written is decided when they are
  // opened, once the system stands.
  for (auto const& [option, text, target] : {std::tuple{"--ravelog", &r.ravelog, &o.ravelog},
                                             {"--timeline", &r.timeline, &o.timeline},
                                             {"--metrics", &r.metrics, &o.metrics}}) {
    // A target left empty means that the file is not wanted, and the checks below read it that
    // way. That is why an empty name given on purpose is refused.
    if (!o.wasGiven(option)) continue;
    if (text->empty()) throw OptionError(std::string(option) + ": the file name is empty");
    *target = *text;
  }
  o.ravelogFresh = r.ravelogFresh;
  // Tests the stored name, so it has to come after the loop that fills it; the same goes for
  // --metrics-interval.
  if (o.ravelogFresh && o.ravelog.empty())
    throw OptionError("--ravelog-fresh: needs --ravelog FILE");
  if (o.wasGiven("--metrics-interval")) {
    if (o.metrics.empty()) throw OptionError("--metrics-interval: needs --metrics FILE");
    // From a twentieth of a second to a full day.
    o.metricsInterval = realNumber("--metrics-interval", r.metricsInterval, 0.05, 86400);
  }
  // Compares each pair of the three names as text. Without the test for empty, two files that were
  // both left out would count as the same name.
  for (auto const& [a, b] :
       {std::pair{&o.ravelog, &o.timeline}, {&o.ravelog, &o.metrics}, {&o.timeline, &o.metrics}})
    if (!a->empty() && *a == *b)
      throw OptionError("'" + *a + "' is named by two of --ravelog, --timeline and --metrics");
  o.json = r.json;
  o.progress = !r.noProgress;
  return o;
}

// Builds the same parser as parseOptions() but parses nothing, so the help can be had without a
// command line and is described in one place.
std::string usage(bool shell) {
  CLI::App app(description(shell));
  RawOptions r;
  buildApp(app, r, shell);
  return app.help();
}

}  // namespace Agent
