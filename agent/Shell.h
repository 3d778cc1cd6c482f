// Shell: the agent's line-oriented console over a live simulated system (`cmicdma-agent shell`).
//
// It reads one command per line (stdin, so scripts and tests can drive it), writes what the
// command shows to its output, and answers a command it cannot carry out with one line
// "error: line N: <why>" and goes on; nothing a line says can stop the process. An error quotes
// at most a short excerpt of the input, every byte outside printable ASCII written as \xNN. A
// line longer than kMaxLineBytes is an error; its rest is read and dropped, never held. Objects
// (the engines and the HAMs, by name) are reached through ShellObject: attributes are read and
// written as text and actions called by name. Nothing runs between commands: `run SECONDS`
// turns the activity loop for that long, `wait` until every request has ended. At the end of
// the input (or `quit`) the requests still in flight are waited for, within a bound; those
// that do not end within it are reported as an error. The system behind it is a ShellHost.
#pragma once

#include <istream>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace Agent {

// What a command could not do; its text is the shell's one-line answer.
class ShellError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ShellObject {
 public:
  virtual ~ShellObject() = default;
  virtual std::vector<std::string> attributes() const = 0;  // "name (rw)", "name()" ...
  virtual std::string read(std::string const& attribute) const = 0;
  virtual void write(std::string const& attribute, std::string const& value) = 0;
  // Calls an action; returns its result as text (empty for none).
  virtual std::string call(std::string const& action, std::vector<std::string> const& args) = 0;
};

class ShellHost {
 public:
  virtual ~ShellHost() = default;
  virtual std::vector<std::string> objectNames() const = 0;
  virtual ShellObject* object(std::string const& name) = 0;  // null when there is none
  virtual std::string chips() const = 0;
  // Adds a request for `chip`; returns a line naming its key.
  virtual std::string submit(std::string const& chip, std::string const& operation,
                             std::uint32_t entries, bool blocking) = 0;
  virtual std::string statuses(std::string const& chip) const = 0;
  virtual std::string log(std::string const& chip) const = 0;
  virtual std::string counters(std::string const& chip) const = 0;
  virtual void run(double seconds) = 0;
  virtual std::string pull(std::string const& chip) = 0;
  // Requests submitted here whose status is not final yet, one line each ("  KEY on CHIP
  // (RESULT)" or the like), and the same for those that ended since the last call.
  virtual std::vector<std::string> inFlight() const = 0;
  virtual std::vector<std::string> takeEnded() = 0;
  // Turns the activity loop until no request is in flight or `seconds` have passed.
  virtual void runUntilIdle(double seconds) = 0;
};

class Shell {
 public:
  static constexpr std::size_t kMaxLineBytes = 4096;
  // What `wait` waits at most without an argument, and at the end of the input.
  static constexpr double kDefaultWait = 10;
  static constexpr double kMaxWait = 60;

  Shell(ShellHost& host, std::ostream& out) : host_(host), out_(out) {}

  // Runs every line of `in`, then finish(); returns the count of lines answered with an error.
  // Stops early when the output cannot be written (outputFailed()).
  unsigned run(std::istream& in, bool prompt = false);
  // Reads and runs the next line of `in`; false at the end of the input, after `quit` or when
  // the output failed.
  bool next(std::istream& in);
  // Runs one line (the next line number); false after `quit` or when the output failed.
  bool line(std::string const& text);
  // The end of the input: waits up to `seconds` for the requests in flight; an error when some
  // are left. Returns false when the output failed.
  bool finish(double seconds = kDefaultWait);
  unsigned errors() const { return errors_; }
  // Why the input ended without its end (its buffer threw: a stop signal, a read error), or
  // "". The line it cut was not run.
  std::string const& inputError() const { return inputError_; }
  // The output could not be written; outputErrno() is what the write said.
  bool outputFailed() const { return outputFailed_; }
  int outputErrno() const { return outputErrno_; }

  static std::string help();

 private:
  void command(std::vector<std::string> const& words);
  ShellObject& object(std::string const& name);
  void error(std::string const& why);
  bool flushed();
  // Waits up to `seconds`; true when nothing is in flight any more. Shows what ended.
  bool waitIdle(double seconds);

  ShellHost& host_;
  std::ostream& out_;
  unsigned errors_ = 0;
  std::size_t lineNo_ = 0;
  bool outputFailed_ = false;
  int outputErrno_ = 0;
  std::string inputError_;
};

// The text of `cmicdma-agent shell --help` past its options: the commands, the line rules and
// the exit status.
std::string shellHelp();

// `text` as an error may quote it: at most `max` bytes of it, each byte outside printable ASCII
// written as \xNN, "..." when it was cut; in single quotes.
std::string shellQuote(std::string_view text, std::size_t max = 40);
// `text` with every byte outside printable ASCII written as \xNN (values shown as they are).
std::string shellPrintable(std::string_view text);

// Splits a command line into words: blanks separate, single or double quotes keep blanks,
// '#' outside quotes starts a comment. Throws ShellError for an unclosed quote.
std::vector<std::string> shellWords(std::string const& text);

}  // namespace Agent
