// Runs a program as its users do, for the tests of the command-line tools: standard input
// from a given text, standard output and error kept apart (or standard output sent to a
// device such as /dev/full), and the exit status or the signal that ended it.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace testing_support {

struct ProcessRun {
  int exitCode = -1;  // -1 when a signal ended it
  int signal = 0;
  std::string out;
  std::string err;
};

inline std::string slurp(std::string const& path) {
  std::string out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    std::fclose(f);
  }
  return out;
}

// `stdoutTo`: a path to open for standard output instead of capturing it (e.g. /dev/full).
// `env`: NAME=VALUE settings added to the environment.
inline ProcessRun runProcess(std::vector<std::string> const& argv, std::string const& input = "",
                             std::string const& stdoutTo = "",
                             std::vector<std::string> const& env = {}) {
  char dir[] = "/tmp/cmicdma-run-XXXXXX";
  ProcessRun run;
  if (::mkdtemp(dir) == nullptr) return run;
  std::string const in = std::string(dir) + "/in", out = std::string(dir) + "/out",
                    err = std::string(dir) + "/err";
  if (FILE* f = std::fopen(in.c_str(), "wb")) {
    std::fwrite(input.data(), 1, input.size(), f);
    std::fclose(f);
  }
  pid_t const pid = ::fork();
  if (pid == 0) {
    int const i = ::open(in.c_str(), O_RDONLY);
    int const o = ::open(stdoutTo.empty() ? out.c_str() : stdoutTo.c_str(),
                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int const e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (i < 0 || o < 0 || e < 0) ::_exit(127);
    ::dup2(i, 0);
    ::dup2(o, 1);
    ::dup2(e, 2);
    for (std::string const& setting : env) ::putenv(const_cast<char*>(setting.c_str()));
    std::vector<char*> args;
    for (std::string const& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid) {
    if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  }
  if (stdoutTo.empty()) run.out = slurp(out);
  run.err = slurp(err);
  for (std::string const& p : {in, out, err}) ::unlink(p.c_str());
  ::rmdir(dir);
  return run;
}

}  // namespace testing_support
