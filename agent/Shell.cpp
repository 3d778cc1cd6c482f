/*
 * Reads command lines, splits them into words and carries them out on the ShellHost. run() feeds
 * line(), which calls shellWords() and then command(). Trouble on that path travels as an
 * exception, and line() is the one place that catches it, turning it into a single answer line and
 * a count. A new command needs a branch in command() and an entry in help().
 */
#include "agent/Shell.h"

#include <charconv>
#include <cmath>
#include <exception>

namespace Agent {

namespace {

// from_chars takes no sign for an unsigned type and no leading blanks, and it stops at the first
// character that does not fit, hence the check that it reached the end: "12x" parses as 12 but is
// refused. 4294967296 fails as out of range.
std::uint32_t parseCount(std::string const& what, std::string const& text) {
  std::uint32_t v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size())
    throw ShellError(what + ": '" + text + "' is not an unsigned 32-bit number");
  return v;
}

// from_chars also accepts "inf" and "nan". The isfinite() test is needed for NaN, for which both
// range comparisons are false.
double parseSeconds(std::string const& text) {
  double v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size() ||
      !std::isfinite(v) || v < 0 || v > 60)
    throw ShellError("run: '" + text + "' is not a number of seconds from 0 to 60");
  return v;
}

// The limits include the command word itself, so `read OBJECT ATTRIBUTE` has min = max = 3.
void arity(std::vector<std::string> const& w, std::size_t min, std::size_t max, char const* usage) {
  if (w.size() < min || w.size() > max) throw ShellError(std::string("usage: ") + usage);
}

}  // namespace

std::vector<std::string> shellWords(std::string const& text) {
  std::vector<std::string> words;
  std::string word;
  // Kept apart from word.empty() so that '' yields an empty word, which lets `write` pass an empty
  // value. Quoted text joins what touches it: a"b c"d is the single word ab cd.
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
    // Also ends a word in progress: a#b gives a.
    if (c == '#') break;
    if (c == '\'' || c == '"') {
      quote = c;
      inWord = true;
    } else if (c == ' ' || c == '\t' || c == '\r') {
      if (inWord) words.push_back(std::move(word));
      // A moved-from string has an unspecified value, so it is emptied before reuse.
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
         "  log CHIP                           the engine's completed-DMA log\n"
         "  counters CHIP                      the engine's result counts\n"
         "  pull CHIP                          remove the chip's register window\n"
         "  quit                               leave the shell\n";
}

// Ends at the end of input or at quit. The count returned is the shell's running total, including
// errors from earlier calls.
unsigned Shell::run(std::istream& in, bool prompt) {
  std::string text;
  while (true) {
    if (prompt) out_ << "> " << std::flush;
    if (!std::getline(in, text)) break;
    if (!line(text)) break;
  }
  return errors_;
}

bool Shell::line(std::string const& text) {
  try {
    std::vector<std::string> const words = shellWords(text);
    if (words.empty()) return true;
    if (words[0] == "quit" || words[0] == "exit") return false;
    command(words);
  } catch (std::exception const& e) {
    // Whatever a command ran into, the console answers it and reads the next line.
    ++errors_;
    std::string msg = e.what();
    // Line breaks in a message would split the answer, which is promised to be one line.
    for (char& c : msg)
      if (c == '\n') c = ' ';
    out_ << "error: " << msg << '\n';
  }
  out_ << std::flush;
  return true;
}

// Turns the host's null into a ShellError that lists the known names, so callers can use the
// reference unchecked.
ShellObject& Shell::object(std::string const& name) {
  ShellObject* o = host_.object(name);
  if (o == nullptr) {
    std::string known;
    for (auto const& n : host_.objectNames()) known += (known.empty() ? "" : ", ") + n;
    throw ShellError("no object named '" + name + "' (objects: " + known + ")");
  }
  return *o;
}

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
    // Fetched before anything is printed, so a failing read leaves no half-written line ahead of
    // the error.
    std::string const value = object(w[1]).read(w[2]);
    out_ << w[1] << '.' << w[2] << " = " << value << '\n';
  } else if (c == "write") {
    arity(w, 4, 4, "write OBJECT ATTRIBUTE VALUE");
    ShellObject& o = object(w[1]);
    o.write(w[2], w[3]);
    // Read back so that the answer shows what the object now reports, which need not be the text
    // given.
    std::string const value = o.read(w[2]);
    out_ << w[1] << '.' << w[2] << " = " << value << '\n';
  } else if (c == "call") {
    arity(w, 3, 64, "call OBJECT ACTION [ARG...]");
    // Words from the fourth on are the arguments; the limit of 64 words leaves room for 61.
    std::string const r = object(w[1]).call(w[2], {w.begin() + 3, w.end()});
    out_ << w[1] << '.' << w[2] << "()" << (r.empty() ? "" : " = " + r) << '\n';
  } else if (c == "submit") {
    arity(w, 4, 5, "submit CHIP read|write ENTRIES [blocking]");
    if (w[2] != "read" && w[2] != "write")
      throw ShellError("submit: operation '" + w[2] + "' is neither read nor write");
    if (w.size() == 5 && w[4] != "blocking")
      throw ShellError("submit: '" + w[4] + "' is not 'blocking'");
    // A fifth word can only be `blocking` by now, so its presence is the flag.
    out_ << host_.submit(w[1], w[2], parseCount("submit: entries", w[3]), w.size() == 5);
  } else if (c == "status") {
    arity(w, 2, 2, "status CHIP");
    out_ << host_.statuses(w[1]);
  } else if (c == "run") {
    arity(w, 2, 2, "run SECONDS");
    host_.run(parseSeconds(w[1]));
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
    throw ShellError("unknown command '" + c + "' (help lists the commands)");
  }
}

}  // namespace Agent
