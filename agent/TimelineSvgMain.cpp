// cmicdma-timeline-svg: draws a timeline written by `cmicdma-agent --timeline` as an SVG picture
// (agent/TimelineSvg.h). Usage: cmicdma-timeline-svg TIMELINE.json OUT.svg. An existing OUT that
// is not a picture of ours is refused and left as it was; the picture is written to a temporary
// file beside it and renamed into place, so a failed write leaves nothing half-made. Exit
// status: 0 drawn; 1 the timeline could not be read or the picture not written; 2 bad usage
// (OUT not a picture of ours, a link, held by another process, or the timeline itself).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "agent/Options.h"
#include "agent/Output.h"
#include "agent/OutputFile.h"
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
    // The picture goes beside OUT and is renamed over it (agent/OutputFile.h): a failed write,
    // a link planted at OUT or a second writer leaves OUT as it was.
    OutputFile file("OUT.svg", out, kTimelineSvgSignature);
    if (fileIdentity(argv[1]) == file.identity())
      return fail(2, "OUT.svg: " + out + " is the timeline itself; name another file");
    picture = timelineSvg(argv[1]);
    file.claim();
    int e = writeAll(file.version(), picture);
    std::string why = e != 0 ? std::strerror(e) : file.commit();
    if (!why.empty()) return fail(1, "cannot write " + out + ": " + why);
  } catch (OptionError const& e) {
    return fail(2, e.what());
  } catch (std::exception const& e) {
    return fail(1, e.what());
  }
  return 0;
}
