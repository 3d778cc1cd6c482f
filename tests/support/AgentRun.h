// Runs the built cmicdma-agent as a child process, the way a person or CI does, and hands back
// its exit status and both output streams. runAgent() runs it to its end through the shell;
// AgentChild starts it directly, with its own TMPDIR, stdout on a file, a device or a closed
// pipe, and a file-size limit, so that a test can signal it while it runs and look at what it
// left behind.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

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

// The names in a folder ("." and ".." left out); empty for a folder that does not exist.
inline std::vector<std::string> folderEntries(std::string const& path) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(path.c_str()); d != nullptr) {
    while (dirent const* e = ::readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
        names.push_back(e->d_name);
    ::closedir(d);
  }
  return names;
}

// A folder of the test's own, removed with its files (and one level of sub-folders) at the end.
class ScratchFolder {
 public:
  ScratchFolder() {
    char name[] = "/tmp/cmicdma-agent-test.XXXXXX";
    if (::mkdtemp(name) != nullptr) path_ = name;
  }
  ~ScratchFolder() { removeTree(path_); }
  ScratchFolder(ScratchFolder const&) = delete;
  ScratchFolder& operator=(ScratchFolder const&) = delete;
  std::string const& path() const { return path_; }
  std::string operator/(std::string const& name) const { return path_ + "/" + name; }

 private:
  static void removeTree(std::string const& path) {
    for (auto const& n : folderEntries(path)) {
      std::string const p = path + "/" + n;
      struct stat st;
      if (::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        removeTree(p);
      else
        ::unlink(p.c_str());
    }
    ::rmdir(path.c_str());
  }
  std::string path_;
};

struct ChildSetup {
  std::vector<std::string> args = {};
  std::string tmpdir = {};       // TMPDIR of the child; its own temporary folder goes there
  std::string stdout_ = {};      // a file to write stdout to; "" for one of the child's own
  bool closedPipe = false;       // stdout a pipe whose reading end is closed
  std::string input = {};        // stdin
  bool openStdin = false;        // stdin a pipe that stays open (and silent) until the child ends
  long fileSizeLimit = -1;       // RLIMIT_FSIZE in bytes, or none
  std::string stdinFrom = {};    // a path to open as stdin instead of `input`
  std::vector<int> closed = {};  // descriptors the child starts with closed (0, 1 or 2)
};

class AgentChild {
 public:
  explicit AgentChild(ChildSetup setup) : setup_(std::move(setup)) {
    std::ofstream(files_ / "in") << setup_.input;
    std::string const out = setup_.stdout_.empty() ? files_ / "out" : setup_.stdout_;
    std::string const err = files_ / "err", in = files_ / "in";
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
      if (std::strncmp(*e, "TMPDIR=", 7) != 0) env.push_back(*e);
    if (!setup_.tmpdir.empty()) env.push_back("TMPDIR=" + setup_.tmpdir);
    std::vector<char*> argv{const_cast<char*>(CMICDMA_AGENT)}, envp;
    for (auto& a : setup_.args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int pipeFds[2] = {-1, -1};
    if (setup_.closedPipe && ::pipe(pipeFds) != 0) return;
    int inFds[2] = {-1, -1};
    if (setup_.openStdin && ::pipe(inFds) != 0) return;
    // Between fork and exec only async-signal-safe calls: the test process may have threads.
    pid_ = ::fork();
    if (pid_ == 0) {
      int const i = setup_.openStdin           ? inFds[0]
                    : setup_.stdinFrom.empty() ? ::open(in.c_str(), O_RDONLY)
                                               : ::open(setup_.stdinFrom.c_str(), O_RDONLY);
      int const o =
          setup_.closedPipe ? pipeFds[1] : ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int const e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (i < 0 || o < 0 || e < 0) ::_exit(126);
      ::dup2(i, 0);
      ::dup2(o, 1);
      ::dup2(e, 2);
      if (setup_.closedPipe) ::close(pipeFds[0]);
      if (setup_.openStdin) ::close(inFds[1]);
      for (int fd : setup_.closed) ::close(fd);
      if (setup_.fileSizeLimit >= 0) {
        rlimit const limit{static_cast<rlim_t>(setup_.fileSizeLimit),
                           static_cast<rlim_t>(setup_.fileSizeLimit)};
        ::setrlimit(RLIMIT_FSIZE, &limit);
      }
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    if (setup_.closedPipe) {
      ::close(pipeFds[0]);  // the reader goes away before the agent writes a byte
      ::close(pipeFds[1]);
    }
    if (setup_.openStdin) {
      ::close(inFds[0]);
      stdinWriter_ = inFds[1];
    }
  }
  ~AgentChild() {
    if (stdinWriter_ >= 0) ::close(stdinWriter_);
    if (pid_ > 0 && !waited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  AgentChild(AgentChild const&) = delete;
  AgentChild& operator=(AgentChild const&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  void signal(int s) const { ::kill(pid_, s); }
  // Writes to the child's stdin (openStdin).
  void write(std::string const& text) const {
    if (stdinWriter_ >= 0) (void)!::write(stdinWriter_, text.data(), text.size());
  }

  // Waits (a real process: polling is the only way) until the agent's own temporary folder in
  // TMPDIR holds its register window files, that is until its system stands; false when the
  // child ended first or 30 s passed.
  bool waitForSystem() const {
    for (int i = 0; i < 3000; ++i) {
      for (auto const& n : folderEntries(setup_.tmpdir))
        if (n.rfind("cmicdma-agent.", 0) == 0 && !folderEntries(setup_.tmpdir + "/" + n).empty())
          return true;
      if (::waitpid(pid_, nullptr, WNOHANG | WNOWAIT) == pid_) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Waits for the end (at most 60 s, then kills it and reports 137).
  AgentRun wait() {
    AgentRun r;
    int raw = 0;
    for (int i = 0; i < 6000; ++i) {
      if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
        waited_ = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!waited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &raw, 0);
      waited_ = true;
    }
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    r.out = setup_.stdout_.empty() && !setup_.closedPipe ? slurp(files_ / "out") : "";
    r.err = slurp(files_ / "err");
    return r;
  }

 private:
  ChildSetup setup_;
  ScratchFolder files_;
  pid_t pid_ = -1;
  int stdinWriter_ = -1;
  bool waited_ = false;
};

}  // namespace Agent::Test
