// cmicdma-ravelog: prints the records of a Ravelog ring file, oldest first, one per line as
// "seq time file:line text", or with --json one JSON object per record. Works on the file a
// crashed process left behind. Damage in the file (a header that does not match its size, a
// damaged descriptor area, slots that cannot hold what the writer stored) is reported on
// stderr and makes the exit status 1; the sound records are printed all the same. Memory does
// not grow with the file: the ring is read a window of slots at a time.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "cmicdma/Version.h"
#include "runtime/Ravelog.h"

namespace {

constexpr char const* kUsage = "usage: cmicdma-ravelog [--json] RING_FILE\n";

constexpr char const* kHelp =
    "usage: cmicdma-ravelog [--json] RING_FILE\n"
    "Prints the records of a Ravelog ring file, oldest first: \"seq time file:line text\",\n"
    "control characters of the texts written as \\xNN.\n"
    "\n"
    "  --json     one JSON object per record and line: seq, time, file, line, format,\n"
    "             args (the arguments as written, integers in decimal), text\n"
    "  --help     this text\n"
    "  --version  the version\n"
    "\n"
    "Damage found in the file is reported on stderr; the sound records are printed all the\n"
    "same. Only a regular file is read.\n"
    "\n"
    "Exit status: 0 the ring is sound and was printed; 1 the file is damaged, is not a ring\n"
    "or cannot be read, or the output could not be written; 2 a bad command line.\n";

// Damage lines shown before the rest are only counted (random bytes give one per slot).
constexpr unsigned kDamageShown = 20;

// The text with control characters (a record's string arguments are any bytes) as \xNN, so
// that one record stays one line and nothing reaches a terminal as an escape sequence.
std::string printable(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::string jsonLine(Zel::RavelogRecord const& r) {
  nlohmann::ordered_json const j = {
      {"seq", r.seq},       {"time", r.time}, {"file", r.file}, {"line", r.line},
      {"format", r.format}, {"args", r.args}, {"text", r.text},
  };
  // Bytes that are not UTF-8 (string arguments are any bytes) become U+FFFD.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Flushes standard output; false, with a message, when what was printed could not be written.
bool outputWritten(int failedErrno = 0) {
  if (failedErrno == 0 && std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
  int const e = failedErrno != 0 ? failedErrno : errno != 0 ? errno : EIO;
  std::fprintf(stderr, "cmicdma-ravelog: cannot write the output: %s\n", std::strerror(e));
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  bool json = false;
  char const* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    std::string_view const arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kHelp, stdout);
      return outputWritten() ? 0 : 1;
    }
    if (arg == "--version") {
      std::printf("cmicdma-ravelog %s\n", CMICDMA_VERSION_STRING);
      return outputWritten() ? 0 : 1;
    }
    if (arg == "--json") {
      json = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, "cmicdma-ravelog: unknown option '%s' (see --help)\n%s",
                   printable(arg).c_str(), kUsage);
      return 2;
    } else if (path != nullptr) {
      std::fprintf(stderr, "cmicdma-ravelog: one ring file at a time (see --help)\n%s", kUsage);
      return 2;
    } else {
      path = argv[i];
    }
  }
  if (path == nullptr) {
    std::fprintf(stderr, "%s", kUsage);
    return 2;
  }
  std::string const shownPath = printable(path);
  bool outputFailed = false;
  int outputErrno = 0;
  Zel::RavelogScanSummary summary;
  try {
    summary = Zel::ravelogScan(
        path,
        [&](Zel::RavelogRecord const& r) {
          if (outputFailed) return;
          int n;
          if (json) {
            n = std::printf("%s\n", jsonLine(r).c_str());
          } else {
            n = std::printf("%llu %.6f %s:%d %s\n", static_cast<unsigned long long>(r.seq), r.time,
                            printable(r.file).c_str(), r.line, printable(r.text).c_str());
          }
          if (n < 0 || std::ferror(stdout)) {
            outputFailed = true;
            outputErrno = errno;
          }
        },
        [&, shown = 0u](std::string const& damage) mutable {
          if (shown++ < kDamageShown)
            std::fprintf(stderr, "cmicdma-ravelog: %s: damaged: %s\n", shownPath.c_str(),
                         printable(damage).c_str());
        });
  } catch (std::exception const& e) {
    std::fflush(stdout);
    std::string_view what = e.what();
    if (what.starts_with("ravelog: ")) what.remove_prefix(9);  // this tool says who speaks
    std::fprintf(stderr, "cmicdma-ravelog: %s\n", printable(what).c_str());
    return 1;
  }
  if (!outputWritten(outputFailed ? (outputErrno != 0 ? outputErrno : EIO) : 0)) return 1;
  if (summary.damaged > 0) {
    std::string const shown = summary.damaged > kDamageShown
                                  ? " (the first " + std::to_string(kDamageShown) + " shown)"
                                  : std::string();
    std::fprintf(stderr, "cmicdma-ravelog: %s: %llu damage reports%s; %llu sound records printed\n",
                 shownPath.c_str(), static_cast<unsigned long long>(summary.damaged), shown.c_str(),
                 static_cast<unsigned long long>(summary.records));
    return 1;
  }
  return 0;
}
