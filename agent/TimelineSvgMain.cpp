// cmicdma-timeline-svg: draws a timeline written by `cmicdma-agent --timeline` as an SVG picture
// (agent/TimelineSvg.h). Usage: cmicdma-timeline-svg TIMELINE.json OUT.svg. An existing OUT that
// is not a picture of ours is refused and left as it was; the picture is written to a temporary
// file beside it and renamed into place, so a failed write leaves nothing half-made. Exit
// status: 0 drawn; 1 the timeline could not be read or the picture not written; 2 bad usage.
#include <unistd.h>

#include <fcntl.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "agent/Options.h"
#include "agent/Output.h"
#include "agent/TimelineSvg.h"
#include "cmicdma/Version.h"

namespace {

constexpr char kUsage[] =
    "Usage: cmicdma-timeline-svg TIMELINE.json OUT.svg\n"
    "Draws a timeline written by cmicdma-agent --timeline as an SVG picture: one row per chip,\n"
    "each transfer coloured by its result, the pull of a card and each caught SIGBUS marked.\n"
    "An existing OUT.svg that it did not draw is left as it is.\n"
    "Exit status: 0 drawn; 1 the timeline could not be read or the picture not written; 2 bad\n"
    "usage.\n";

int fail(int status, std::string const& text) {
  (void)Agent::writeAll(2, "cmicdma-timeline-svg: " + text + "\n");
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace Agent;
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0))
    return writeStdout(kUsage, "the help text");
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0)
    return writeStdout(std::string("cmicdma-timeline-svg ") + CMICDMA_VERSION_STRING + "\n",
                       "the version");
  if (argc != 3 || argv[1][0] == '\0' || argv[2][0] == '\0')
    return fail(2, "needs TIMELINE.json and OUT.svg (see cmicdma-timeline-svg --help)");
  std::string const out = argv[2];
  std::string picture;
  try {
    checkOurs("OUT.svg", out, kTimelineSvgSignature);
    picture = timelineSvg(argv[1]);
  } catch (OptionError const& e) {
    return fail(2, e.what());
  } catch (std::exception const& e) {
    return fail(1, e.what());
  }
  std::string const temporary = out + "." + std::to_string(::getpid()) + ".tmp";
  int const fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(1, "cannot write " + temporary + ": " + std::strerror(errno));
  int e = writeAll(fd, picture);
  if (::close(fd) != 0 && e == 0) e = errno;
  if (e == 0 && ::rename(temporary.c_str(), out.c_str()) != 0) e = errno;
  if (e != 0) {
    ::unlink(temporary.c_str());
    return fail(1, "cannot write " + out + ": " + std::strerror(e));
  }
  return 0;
}
