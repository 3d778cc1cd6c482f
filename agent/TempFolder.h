// TempFolder: a private folder for the files of one run (the chip models' register windows),
// made under $TMPDIR (or /tmp) and removed with everything in it when the object goes, so it
// is gone on every way out of the program that unwinds: a normal end, a failed start, an
// exception, a signal the agent handles, a closed pipe. Only plain files are expected inside;
// the folder is the program's own (mkdtemp), so nothing else is ever removed.
#pragma once

#include <string>

namespace Agent {

class TempFolder {
 public:
  // Makes "<TMPDIR>/<prefix>.XXXXXX"; throws std::runtime_error naming the folder and why.
  explicit TempFolder(std::string const& prefix);
  ~TempFolder();
  TempFolder(TempFolder const&) = delete;
  TempFolder& operator=(TempFolder const&) = delete;

  std::string const& path() const { return path_; }
  // Removes the folder and its files now (also done by the destructor); true when it is gone.
  bool remove();

 private:
  std::string path_;
};

}  // namespace Agent
