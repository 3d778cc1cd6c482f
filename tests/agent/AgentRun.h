// Runs the built cmicdma-agent as a child process, the way a person or CI does, and hands back
// its exit status and both output streams.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace Agent::Test {

struct AgentRun {
  int status = -1;
  std::string out;
  std::string err;
};

inline std::string slurp(std::string const& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// `args` is a shell word list, `input` what the agent reads on stdin.
inline AgentRun runAgent(std::string const& args, std::string const& input = "") {
  char folder[] = "/tmp/cmicdma-agent-test.XXXXXX";
  if (::mkdtemp(folder) == nullptr) return {};
  std::string const dir = folder;
  std::ofstream(dir + "/in") << input;
  // A run that hangs is a failure, not a hung test suite.
  std::string const command = "timeout -k 5 60 " + std::string(CMICDMA_AGENT) + " " + args + " <" +
                              dir + "/in >" + dir + "/out 2>" + dir + "/err";
  int const raw = std::system(command.c_str());
  AgentRun r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  r.out = slurp(dir + "/out");
  r.err = slurp(dir + "/err");
  for (char const* f : {"/in", "/out", "/err"}) ::unlink((dir + f).c_str());
  ::rmdir(dir.c_str());
  return r;
}

}  // namespace Agent::Test
