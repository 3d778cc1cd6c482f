/*
 * Reads commands line by line from a stream, carries them out through host_ and writes the answers
 * to out_. run() loops over next(), which reads a bounded line and hands it to line(); line()
 * splits it into words and passes them to command(). Failures travel as exceptions up to line(),
 * where error() turns each into one counted answer, so a bad line does not end the session. Output
 * is flushed after each line, and the first failed write is remembered and stops the loop. Unless
 * the output failed, finish() then waits for the requests still in flight.
 */
#include "agent/Shell.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <exception>
#include <streambuf>

namespace Agent {

namespace {

// from_chars skips no blanks and takes no sign for an unsigned type, so " 8", "+8" and "-8" are
// refused. The end pointer check refuses "12x", where parsing stops at the x, and 4294967296 fails
// as out of range.
std::uint32_t parseCount(std::string const& what, std::string const& text) {
  std::uint32_t v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size())
    throw ShellError(what + ": " + shellQuote(text) + " is not an unsigned 32-bit number");
  return v;
}

// Bounds are inclusive. from_chars also reads "nan" and "inf"; the isfinite test is needed because
// a NaN passes both comparisons with 0 and max.
double parseSeconds(std::string const& command, std::string const& text, double max) {
  double v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size() ||
      !std::isfinite(v) || v < 0 || v > max) {
    char bound[32];
    std::snprintf(bound, sizeof bound, "%g", max);
    throw ShellError(command + ": " + shellQuote(text) + " is not a number of seconds from 0 to " +
                     bound);
  }
  return v;
}

std::string shellSecondsText(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g s", s);
  return buf;
}

// An error's reason as one line of bounded length: what the library said may quote more of
// the input than the shell does.
constexpr std::size_t kMaxReasonBytes = 300;

// end means no byte was left to read, cut that the input failed, perhaps in the middle of a line.
// Both stop the shell, but only cut sets the reason.
enum class LineRead { line, tooLong, end, cut };

// Reads one line into `text` (without its newline). The bytes of a line longer than
// `Shell::kMaxLineBytes` past that limit are read and dropped. A last line without its newline
// is a line when the input ends there; when the input fails instead (a stop signal, a read
// error: its buffer throws), whatever was read of the line is dropped, never run, and `why`
// says what happened.
LineRead readLine(std::istream& in, std::string& text, std::string& why) {
  text.clear();
  // Reads the buffer directly: the stream's own read functions would catch an exception from it
  // and keep only badbit, losing the message wanted for the reason.
  std::streambuf* sb = in.rdbuf();
  bool any = false, tooLong = false;
  for (;;) {
    int c = 0;
    try {
      c = sb->sbumpc();
    } catch (std::exception const& e) {
      in.setstate(std::ios::badbit);
      why = e.what();
      text.clear();
      return LineRead::cut;
    }
    if (c == std::char_traits<char>::eof()) {
      in.setstate(std::ios::eofbit);
      // Tells an empty last line from the end: "a\n" gives the line "a" and then end, while "a"
      // without a newline gives the line first and end on the next call.
      if (!any) return LineRead::end;
      break;
    }
    any = true;
    if (c == '\n') break;
    // A line of exactly kMaxLineBytes still fits; one byte more marks it too long. Reading goes on
    // to the newline so that the tail is not taken for the next command, and the kept start is
    // quoted in the error.
    if (text.size() < Shell::kMaxLineBytes)
      text.push_back(static_cast<char>(c));
    else
      tooLong = true;
  }
  return tooLong ? LineRead::tooLong : LineRead::line;
}

// The counts include the command word itself: "status CHIP" is min 2, max 2.
void arity(std::vector<std::string> const& w, std::size_t min, std::size_t max, char const* usage) {
  if (w.size() < min || w.size() > max) throw ShellError(std::string("usage: ") + usage);
}

}  // namespace

// Quotes may open inside a word and join with what touches them: a"b c"d is the one word ab cd,
// and '' is an empty word. Inside quotes the other quote character, # and blanks are plain text; a
// backslash is plain everywhere. Outside them # ends the line even in mid-word, so a#b gives a.
// Carriage returns count as blanks, which lets files with CRLF line ends work.
std::vector<std::string> shellWords(std::string const& text) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  char quote = 0;
  for (char c : text) {
    if (quote != 0) {
      if (c == quote)
        quote = 0;
      else
        word += c;
      continue;
    }
    if (c == '#') break;
    if (c == '\'' || c == '"') {
      quote = c;
      inWord = true;
    } else if (c == ' ' || c == '\t' || c == '\r') {
      if (inWord) words.push_back(std::move(word));
      // Needed after the move, which leaves the string valid but with unspecified contents.
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (quote != 0) throw ShellError(std::string("unclosed quote ") + quote);
  if (inWord) words.push_back(std::move(word));
  return words;
}

std::string shellPrintable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Taken as unsigned so that bytes from 0x80 up print as two hex digits instead of a
  // sign-extended negative value; the buffer holds those four characters and the terminator.
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f) {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return out;
}

// max counts bytes before escaping, so the result can be longer: each unprintable byte becomes
// four characters.
std::string shellQuote(std::string_view text, std::size_t max) {
  bool const cut = text.size() > max;
  return "'" + shellPrintable(text.substr(0, max)) + (cut ? "...'" : "'");
}

std::string shellHelp() {
  return Shell::help() +
         "\n"
         "One command per line; blanks separate words, quotes keep blanks, # starts a comment.\n"
         "A line longer than " +
         std::to_string(Shell::kMaxLineBytes) +
         " bytes is refused. A line that cannot be carried out is\n"
         "answered with one line \"error: line N: ...\" on stdout and the shell reads on. At\n"
         "the end of the input (or quit) the requests in flight are waited for, at most 10 s;\n"
         "those still in flight then are reported as an error.\n"
         "\n"
         "Exit status: 0 every line was carried out and every request ended; 1 a line failed,\n"
         "a request was left in flight, or the output could not be written; 2 bad options.\n";
}

// The limits for run and wait are written out here, while command() takes those of wait from
// kMaxWait and kDefaultWait; a change to either must be made in both places.
std::string Shell::help() {
  return "commands:\n"
         "  help                               this text\n"
         "  chips                              the chips: kind, hardware, requests\n"
         "  objects                            objects reachable by name\n"
         "  attrs OBJECT                       an object's attributes and actions\n"
         "  read OBJECT ATTRIBUTE              an attribute's value\n"
         "  write OBJECT ATTRIBUTE VALUE       set an attribute\n"
         "  call OBJECT ACTION [ARG...]        call an action\n"
         "  submit CHIP read|write ENTRIES [blocking]\n"
         "                                     add a request to the chip's request directory\n"
         "  status CHIP                        the chip's request statuses\n"
         "  run SECONDS                        run the activity loop for that long (0 to 60)\n"
         "  wait [SECONDS]                     run it until every request has ended, at most\n"
         "                                     SECONDS (default 10, up to 60)\n"
         "  log CHIP                           the engine's completed-DMA log\n"
         "  counters CHIP                      the engine's result counts\n"
         "  pull CHIP                          remove the chip's register window\n"
         "  quit                               leave the shell\n";
}

unsigned Shell::run(std::istream& in, bool prompt) {
  do {
    if (prompt) out_ << "> " << std::flush;
  } while (next(in));
  // Reached after quit, the end of the input and a failed read alike. A failed output is not
  // counted in errors_, so the returned number alone does not show it.
  if (!outputFailed_) finish();
  return errors_;
}

bool Shell::next(std::istream& in) {
  std::string text;
  switch (readLine(in, text, inputError_)) {
    case LineRead::end:
    case LineRead::cut:
      return false;
    case LineRead::tooLong:
      // Counted here because line(), which numbers the other lines, is not called for this one.
      ++lineNo_;
      error("longer than " + std::to_string(kMaxLineBytes) + " bytes (it starts " +
            shellQuote(text) + "); the line is skipped");
      return flushed();
    case LineRead::line:
      break;
  }
  return line(text);
}

bool Shell::flushed() {
  // Once set, the failure is final, so a later call cannot overwrite the saved errno.
  if (outputFailed_) return false;
  out_ << std::flush;
  if (out_) return true;
  // errno is what the failed write said: nothing else runs between it and here that sets it
  // without failing too.
  outputFailed_ = true;
  outputErrno_ = errno;
  return false;
}

// Newlines become blanks before escaping, or they would show as \x0a. The text is cut before it is
// escaped, and parts already escaped by shellQuote pass unchanged. Nothing is flushed here:
// callers do that through flushed().
void Shell::error(std::string const& why) {
  ++errors_;
  std::string reason = why;
  for (char& c : reason)
    if (c == '\n') c = ' ';
  if (reason.size() > kMaxReasonBytes) reason = reason.substr(0, kMaxReasonBytes) + "...";
  out_ << "error: line " << lineNo_ << ": " << shellPrintable(reason) << '\n';
}

bool Shell::line(std::string const& text) {
  // Blank and comment lines count too, so the number in an error matches the line of the input.
  ++lineNo_;
  bool goOn = true;
  try {
    std::vector<std::string> const words = shellWords(text);
    if (!words.empty() && (words[0] == "quit" || words[0] == "exit")) {
      // Thrown before goOn is cleared, so "quit now" is answered with an error and the shell stays
      // open.
      if (words.size() > 1) throw ShellError("usage: " + words[0]);
      goOn = false;
    } else if (!words.empty()) {
      command(words);
    }
  } catch (std::exception const& e) {
    // Whatever a command ran into, the console answers it and reads the next line.
    error(e.what());
  }
  return flushed() && goOn;
}

// Ended requests are printed whether or not the loop had to run, and before the caller can report
// those left over. Returns true when nothing is in flight any more.
bool Shell::waitIdle(double seconds) {
  if (!host_.inFlight().empty()) host_.runUntilIdle(seconds);
  for (std::string const& ended : host_.takeEnded()) out_ << ended << '\n';
  return host_.inFlight().empty();
}

// The result tells only whether the output still works; requests left in flight show in errors_.
// Exceptions are caught here because line() is not around this call.
bool Shell::finish(double seconds) {
  if (outputFailed_) return false;
  try {
    if (!waitIdle(seconds)) {
      std::vector<std::string> const left = host_.inFlight();
      std::string why = "end of input: " + std::to_string(left.size()) +
                        (left.size() == 1 ? " request" : " requests") + " still in flight after " +
                        shellSecondsText(seconds) + ":";
      for (std::string const& l : left) why += " " + l;
      error(why);
    }
  } catch (std::exception const& e) {
    error(std::string("end of input: ") + e.what());
  }
  return flushed();
}

ShellObject& Shell::object(std::string const& name) {
  ShellObject* o = host_.object(name);
  if (o == nullptr) {
    std::string known;
    for (auto const& n : host_.objectNames()) known += (known.empty() ? "" : ", ") + n;
    throw ShellError("no object named " + shellQuote(name) + " (objects: " + known + ")");
  }
  return *o;
}

// Expects at least one word, which line() ensures. Each failure is thrown for line() to answer,
// and values are fetched before their line is begun, so a throw from read or call leaves no
// half-written answer.
void Shell::command(std::vector<std::string> const& w) {
  std::string const& c = w[0];
  if (c == "help") {
    out_ << help();
  } else if (c == "chips") {
    arity(w, 1, 1, "chips");
    out_ << host_.chips();
  } else if (c == "objects") {
    arity(w, 1, 1, "objects");
    for (auto const& n : host_.objectNames()) out_ << n << '\n';
  } else if (c == "attrs") {
    arity(w, 2, 2, "attrs OBJECT");
    for (auto const& a : object(w[1]).attributes()) out_ << a << '\n';
  } else if (c == "read") {
    arity(w, 3, 3, "read OBJECT ATTRIBUTE");
    std::string const value = object(w[1]).read(w[2]);
    out_ << w[1] << '.' << w[2] << " = " << shellPrintable(value) << '\n';
  } else if (c == "write") {
    arity(w, 4, 4, "write OBJECT ATTRIBUTE VALUE");
    ShellObject& o = object(w[1]);
    o.write(w[2], w[3]);
    // Read back so that the answer shows what the attribute now holds, not the text typed. If this
    // read throws, the write has already been made.
    std::string const value = o.read(w[2]);
    out_ << w[1] << '.' << w[2] << " = " << shellPrintable(value) << '\n';
  } else if (c == "call") {
    arity(w, 3, 64, "call OBJECT ACTION [ARG...]");
    // With three words the argument list is empty; the limit of 64 words allows 61 arguments.
    std::string const r = object(w[1]).call(w[2], {w.begin() + 3, w.end()});
    out_ << w[1] << '.' << w[2] << "()" << (r.empty() ? "" : " = " + shellPrintable(r)) << '\n';
  } else if (c == "submit") {
    arity(w, 4, 5, "submit CHIP read|write ENTRIES [blocking]");
    if (w[2] != "read" && w[2] != "write")
      throw ShellError("submit: operation " + shellQuote(w[2]) + " is neither read nor write");
    if (w.size() == 5 && w[4] != "blocking")
      throw ShellError("submit: " + shellQuote(w[4]) + " is not 'blocking'");
    // The count is parsed before submit() is entered, so a bad number adds no request. Zero passes
    // the parser and is left to the host.
    out_ << host_.submit(w[1], w[2], parseCount("submit: entries", w[3]), w.size() == 5);
  } else if (c == "status") {
    arity(w, 2, 2, "status CHIP");
    out_ << host_.statuses(w[1]);
  } else if (c == "run") {
    arity(w, 2, 2, "run SECONDS");
    host_.run(parseSeconds("run", w[1], 60));
  } else if (c == "wait") {
    arity(w, 1, 2, "wait [SECONDS]");
    double const bound = w.size() == 2 ? parseSeconds("wait", w[1], kMaxWait) : kDefaultWait;
    if (!waitIdle(bound)) {
      std::vector<std::string> const left = host_.inFlight();
      std::string why = "wait: " + std::to_string(left.size()) +
                        (left.size() == 1 ? " request" : " requests") + " still in flight after " +
                        shellSecondsText(bound) + ":";
      for (std::string const& l : left) why += " " + l;
      // Thrown rather than passed to error() as in finish(), since line() catches it and counts it
      // once.
      throw ShellError(why);
    }
  } else if (c == "log") {
    arity(w, 2, 2, "log CHIP");
    out_ << host_.log(w[1]);
  } else if (c == "counters") {
    arity(w, 2, 2, "counters CHIP");
    out_ << host_.counters(w[1]);
  } else if (c == "pull") {
    arity(w, 2, 2, "pull CHIP");
    out_ << host_.pull(w[1]);
  } else {
    throw ShellError("unknown command " + shellQuote(c) + " (help lists the commands)");
  }
}

}  // namespace Agent
