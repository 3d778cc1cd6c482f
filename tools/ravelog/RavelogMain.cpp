// cmicdma-ravelog: prints the records of a Ravelog ring file, oldest first, one per line as
// "seq time file:line text", or with --json one JSON object per record. Works on the file a
// crashed process left behind. Damage in the file (a header that does not match its size, a
// damaged descriptor area, slots that cannot hold what the writer stored) is reported on
// stderr and makes the exit status 1; the sound records are printed all the same. Memory does
// not grow with the file: the ring is read a window of slots at a time.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

#include "cmicdma/Version.h"
#include "runtime/Ravelog.h"

namespace {

constexpr char const* kUsage = "usage: cmicdma-ravelog [--json] RING_FILE\n";

constexpr char const* kHelp =
    "usage: cmicdma-ravelog [--json] RING_FILE\n"
    "Prints the records of a Ravelog ring file, oldest first: \"seq time file:line text\".\n"
    "A backslash of a text is written as \\\\, and each byte of a character that acts on a\n"
    "terminal (a control character, a bidirectional control, a line separator) or of no\n"
    "character at all (not UTF-8) as \\xNN.\n"
    "\n"
    "  --json     one JSON object per record and line: seq, time, file, line, format,\n"
    "             args (the arguments as written, integers in decimal), text\n"
    "  --help     this text\n"
    "  --version  the version\n"
    "\n"
    "Damage found in the file is reported on stderr; the sound records are printed all the\n"
    "same. A ring being written is read as it stood when the reading began; a record being\n"
    "written then is left out, not reported. Only a regular file is read, and the reading\n"
    "stops after 10000 damage reports.\n"
    "\n"
    "Exit status: 0 the ring is sound and was printed; 1 the file is damaged, is not a ring\n"
    "or cannot be read, or the output could not be written; 2 a bad command line.\n";

// Damage lines shown before the rest are only counted (random bytes give one per slot).
constexpr unsigned kDamageShown = 20;

// The UTF-8 character at s[i]: its length and code point; for bytes that start no character,
// the length of the longest start of one that cannot go on (at least 1) and -1. A lead byte
// gives the sequence's length and the range of its second byte; the others are 0x80 to 0xBF
// (no overlong form, no surrogate, nothing past U+10FFFF).
struct Utf8 {
  std::size_t length;
  long codePoint;
};

Utf8 utf8At(std::string_view s, std::size_t i) {
  auto const c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return {1, c};
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  long codePoint = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
    codePoint = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    codePoint = c & 0x0F;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    codePoint = c & 0x07;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  }
  std::size_t taken = 1;
  while (length != 0 && taken < length && i + taken < s.size()) {
    auto const next = static_cast<unsigned char>(s[i + taken]);
    if (next < low || next > high) break;
    codePoint = (codePoint << 6) | (next & 0x3F);
    ++taken;
    low = 0x80;
    high = 0xBF;
  }
  if (length != 0 && taken == length) return {length, codePoint};
  return {taken, -1};
}

// Characters that act on a terminal or on how a line is shown rather than being shown: the C0
// and C1 controls, DEL, the line and paragraph separators and the bidirectional controls (which
// reorder what follows them on the line).
bool actsOnTheDisplay(long c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// The text as one line that shows every byte for what it is: a backslash as \\, and each byte
// of a character that acts on the display (see above) or of no character at all as \xNN. A
// record's texts are any bytes, so nothing of them reaches a terminal as an escape sequence
// and one record stays one line.
std::string printable(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    Utf8 const u = utf8At(s, i);
    if (u.codePoint == '\\') {
      out += "\\\\";
    } else if (u.codePoint >= 0 && !actsOnTheDisplay(u.codePoint)) {
      out.append(s.substr(i, u.length));
    } else {
      for (std::size_t k = 0; k < u.length; ++k) {
        char buf[5];
        std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(s[i + k]));
        out += buf;
      }
    }
    i += u.length;
  }
  return out;
}

// The JSON form of a string: quoted, `"` and `\` escaped, \b \t \n \f \r by name and the other
// characters that act on the display (see above) as \uXXXX. Bytes that are not UTF-8 (string
// arguments are any bytes) become U+FFFD, one for each longest start of a sequence that cannot
// go on.
void appendJsonString(std::string& out, std::string_view s) {
  out.push_back('"');
  for (std::size_t i = 0; i < s.size();) {
    Utf8 const u = utf8At(s, i);
    long const c = u.codePoint;
    if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '\b') {
      out += "\\b";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\f') {
      out += "\\f";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD in place of the bytes taken
    } else if (actsOnTheDisplay(c)) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c & 0xFFFF));
      out += buf;
    } else {
      out.append(s.substr(i, u.length));
    }
    i += u.length;
  }
  out.push_back('"');
}

// A number in JSON: the shortest digits that read back as the same double, written out in full
// from 1e-4 up to 1e15 (an integral value with ".0"), in exponent form beyond; a value that is
// not finite is null.
void appendJsonNumber(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  if (std::signbit(value)) {
    out.push_back('-');
    value = -value;
  }
  if (value == 0) {
    out += "0.0";
    return;
  }
  char buf[32];  // the longest shortest form, "d.dddddddddddddddde-308", fits
  std::string_view const sci(
      buf,
      static_cast<std::size_t>(
          std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific).ptr - buf));
  std::size_t const e = sci.find('e');
  std::string digits;
  for (char d : sci.substr(0, e))
    if (d != '.') digits.push_back(d);
  int const k = static_cast<int>(digits.size());
  int const n = std::atoi(std::string(sci.substr(e + 1)).c_str()) + 1;  // the point's place
  if (k <= n && n <= 15) {
    out += digits;
    out.append(static_cast<std::size_t>(n - k), '0');
    out += ".0";
  } else if (0 < n && n <= 15) {
    out.append(digits, 0, static_cast<std::size_t>(n));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(n));
  } else if (-4 < n && n <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-n), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (k > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    char exponent[16];
    std::snprintf(exponent, sizeof exponent, "e%c%02d", n - 1 < 0 ? '-' : '+', std::abs(n - 1));
    out += exponent;
  }
}

// One record as one JSON object: seq, time, file, line, format, args, text.
std::string jsonLine(Zel::RavelogRecord const& r) {
  std::string out = "{\"seq\":" + std::to_string(r.seq) + ",\"time\":";
  appendJsonNumber(out, r.time);
  out += ",\"file\":";
  appendJsonString(out, r.file);
  out += ",\"line\":" + std::to_string(r.line) + ",\"format\":";
  appendJsonString(out, r.format);
  out += ",\"args\":[";
  for (std::size_t a = 0; a < r.args.size(); ++a) {
    if (a != 0) out.push_back(',');
    appendJsonString(out, r.args[a]);
  }
  out += "],\"text\":";
  appendJsonString(out, r.text);
  out.push_back('}');
  return out;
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
    std::string shown = summary.damaged > kDamageShown
                            ? " (the first " + std::to_string(kDamageShown) + " shown)"
                            : std::string();
    if (summary.stopped) shown += ", the reading stopped there";
    std::fprintf(stderr, "cmicdma-ravelog: %s: %llu damage reports%s; %llu sound records printed\n",
                 shownPath.c_str(), static_cast<unsigned long long>(summary.damaged), shown.c_str(),
                 static_cast<unsigned long long>(summary.records));
    return 1;
  }
  return 0;
}
