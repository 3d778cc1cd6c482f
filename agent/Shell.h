// Shell: the agent's line-oriented console over a live simulated system (`cmicdma-agent shell`).
//
// It reads one command per line (stdin, so scripts and tests can drive it), writes what the
// command shows to its output, and answers a command it cannot carry out with one line
// "error: <why>" and goes on; nothing a line says can stop the process. Objects (the engines
// and the HAMs, by name) are reached through ShellObject: attributes are read and written as
// text and actions called by name. Nothing runs between commands: `run SECONDS` turns the
// activity loop for that long. The system behind it is a ShellHost.
#pragma once

#include <istream>
#include <ostream>
#include <stdexcept>
#include <string>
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
};

class Shell {
 public:
  Shell(ShellHost& host, std::ostream& out) : host_(host), out_(out) {}

  // Runs every line of `in`; returns the count of lines answered with an error.
  unsigned run(std::istream& in, bool prompt = false);
  // Runs one line; false after `quit`.
  bool line(std::string const& text);
  unsigned errors() const { return errors_; }

  static std::string help();

 private:
  void command(std::vector<std::string> const& words);
  ShellObject& object(std::string const& name);

  ShellHost& host_;
  std::ostream& out_;
  unsigned errors_ = 0;
};

// Splits a command line into words: blanks separate, single or double quotes keep blanks,
// '#' outside quotes starts a comment. Throws ShellError for an unclosed quote.
std::vector<std::string> shellWords(std::string const& text);

}  // namespace Agent
