// OutputFile: a file the agent's tools write for a person (the timeline, the metrics, the
// picture of a timeline), handled so that another process, a planted link or a refused run can
// do it no harm.
//
// Three steps, each of which may refuse without having changed anything:
//   1. The constructor only looks: the folder must exist and be writable; the name must not be
//      a symbolic link, and an existing file must be a regular file that is empty or begins with
//      `signature` (one of ours). OptionError otherwise, naming the option and the file.
//   2. claim() takes the file for this process alone: an exclusive flock(2) on the file at the
//      name (an empty one is made with O_EXCL when there is none, and removed again when nothing
//      was ever written). A file another process holds is refused with OptionError naming the
//      other process where /proc/locks tells it. begin() makes the first new version at once,
//      so that a folder the agent cannot write in shows before anything else is opened.
//   3. Each version is written to a new file in the target's folder (O_TMPFILE, or a fresh
//      random name made with O_EXCL|O_NOFOLLOW where the filesystem has none), locked, and
//      renamed over the name by commit(): a reader sees the old file or the new one, never half
//      of one, and the lock goes on with the file at the name.
//
// All names are reached through a descriptor of the folder taken in step 1, so that a folder
// renamed or replaced meanwhile cannot send a write elsewhere; temporary names are short, so
// that a long name that is valid is written too. sameFile() tells two outputs (or an output and
// another file, such as the ring) that are one file under two names.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>

namespace Agent {

// What a path names: the file's device and inode when it exists, else its folder's device and
// inode and the name in it; two paths with equal identities name one file.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  std::string missingName;  // the name in the folder (device, inode) when no file exists yet
  bool operator==(FileIdentity const&) const = default;
};

// The identity of `path`, following links (for files others open, such as the ring); a path
// whose folder cannot be reached stands for itself alone.
FileIdentity fileIdentity(std::string const& path);

class OutputFile {
 public:
  OutputFile(std::string option, std::string path, std::string_view signature);
  ~OutputFile();
  OutputFile(OutputFile const&) = delete;
  OutputFile& operator=(OutputFile const&) = delete;

  std::string const& option() const { return option_; }
  std::string const& path() const { return path_; }
  FileIdentity const& identity() const { return identity_; }

  // Takes the file for this process and makes the first new version (begin()); OptionError
  // (nothing changed) when another process holds it or the folder takes no new file.
  void claim();
  // A new, empty version, not yet visible: its descriptor (owned here, until commit() or the
  // next begin()), or -1 with the reason in `why`.
  int begin(std::string& why);
  // Makes the version begin() gave the file at the name; "" when done, else why not (the file
  // at the name stays as it was).
  std::string commit();
  // Drops the version begin() made (a failed write leaves nothing behind).
  void discard() { dropVersion(); }
  // The version begin() made and commit() has not taken yet, or -1.
  int version() const { return version_; }

 private:
  std::string refusal(std::string const& what) const;
  // " (pid N, program)" of the process holding the lock on `refused`, or "".
  std::string lockHolder(struct stat const& refused) const;
  void dropVersion();

  std::string option_;
  std::string path_;
  std::string name_;  // the last part of the path
  std::string_view signature_;
  int folder_ = -1;
  FileIdentity identity_;
  int held_ = -1;             // the locked file at the name
  bool placeholder_ = false;  // held_ is the empty file claim() made, nothing committed yet
  int version_ = -1;          // the version being written
  std::string versionName_;   // its name, when it has one (no O_TMPFILE)
};

}  // namespace Agent
