// The picture of a timeline drawn from hostile files: each gets a clear error or a picture whose
// size does not grow with the file's events, at once, and text from the file is escaped.
#include "agent/TimelineSvg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>

#include "AgentRun.h"
#include "agent/Timeline.h"

namespace Agent {
namespace {

using Test::ScratchFolder;

// A timeline in the agent's own form: its head line, then one event a line.
void writeTimeline(std::string const& path, std::function<void(std::ostream&)> const& events) {
  // The text after the signature closes an object that the signature leaves open, then opens the
  // event array. The thread_name event below comes first and has no comma before it, so whatever
  // `events` writes must begin each event with ",\n".
  std::ofstream out(path);
  out << Timeline::kSignature << "},\"traceEvents\":[\n";
  out << R"({"name":"thread_name","ph":"M","ts":0,"pid":1,"tid":1,"args":{"name":"arad-0"}})";
  events(out);
  out << "\n]}\n";
}

// One file and what must come of it. `make` fills the path it is given, and an empty `error` means
// that a picture is expected instead of a refusal.
struct Hostile {
  char const* name;
  std::function<void(std::string const&)> make;
  char const* error;  // part of the message
};

std::vector<Hostile> const kHostile = {
    {"hugeTimes",
     [](std::string const& p) {
       writeTimeline(p, [](std::ostream& o) {
         // Each number fits a double, but start plus duration, 2e308, would overflow to infinity.
         // The expected message shows that the start alone is already refused.
         o << ",\n"
           << R"({"name":"read","cat":"transfer","ph":"X","ts":1e308,"dur":1e308,"pid":1,"tid":1})";
       });
     },
     "\"ts\" 1e+308 is not a time"},
    {"negativeTime",
     [](std::string const& p) {
       writeTimeline(p, [](std::ostream& o) {
         o << ",\n"
           << R"({"name":"x","ph":"I","s":"t","ts":-5,"pid":1,"tid":1})";
       });
     },
     "is not a time"},
    {"manyTracks",
     [](std::string const& p) {
       writeTimeline(p, [](std::ostream& o) {
         // Tracks 2 to 5999 are 5998, and track 1 from the head makes 5999, well above the limit
         // of 4096.
         for (int t = 2; t < 6000; ++t)
           o << ",\n{\"name\":\"thread_name\",\"ph\":\"M\",\"ts\":0,\"pid\":1,\"tid\":" << t
             << ",\"args\":{\"name\":\"c" << t << "\"}}";
       });
     },
     "more than 4096 chip tracks"},
    {"endlessLine",
     [](std::string const& p) {
       // A string of 3 MiB on one line, with neither a closing quote nor a line break inside it.
       writeTimeline(p, [](std::ostream& o) { o << ",\n\"" << std::string(3 << 20, 'a'); });
     },
     "is longer than"},
    {"hugeForeignFile",
     [](std::string const& p) {
       // Written without writeTimeline, so the signature is missing and the file counts as
       // foreign. Its 17 MiB of blanks alone pass the limit of 16 MiB.
       std::ofstream o(p);
       o << "[" << std::string(17 << 20, ' ') << "]";
     },
     "larger than 16 MiB"},
    {"notARegularFile", [](std::string const&) {}, "not a regular file"},
    {"wrongTypes",
     [](std::string const& p) {
       writeTimeline(p, [](std::ostream& o) {
         o << ",\n"
           << R"({"name":"read","cat":"transfer","ph":"X","ts":"soon","tid":"x"})";
       });
     },
     ""},  // drawn: values of the wrong type read as none
};

class TimelineSvgHostile : public ::testing::TestWithParam<Hostile> {};

TEST_P(TimelineSvgHostile, GetsAClearErrorNamingTheFile) {
  Hostile const& c = GetParam();
  ScratchFolder files;
  // The device is chosen by the case's name, so renaming that case would leave it with a t.json
  // that its empty `make` does not create.
  std::string const path =
      std::string(c.name) == "notARegularFile" ? "/dev/zero" : files / "t.json";
  c.make(path);
  if (c.error[0] == '\0') {
    EXPECT_NO_THROW(timelineSvg(path));
    return;
  }
  try {
    timelineSvg(path);
    ADD_FAILURE() << "no error";
  } catch (std::runtime_error const& e) {
    std::string const what = e.what();
    // Searching backwards from position 0 can match at the very start only, so this demands that
    // the message begin with the path.
    EXPECT_EQ(what.rfind(path + ": ", 0), 0u) << what;
    EXPECT_NE(what.find(c.error), std::string::npos) << what;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, TimelineSvgHostile, ::testing::ValuesIn(kHostile),
                         [](auto const& info) { return std::string(info.param.name); });

TEST(TimelineSvg, MarksAreOneAPixelAndTextIsEscaped) {
  ScratchFolder files;
  std::string const path = files / "t.json";
  writeTimeline(path, [](std::ostream& o) {
    o << ",\n"
      << R"({"name":"thread_name","ph":"M","ts":0,"pid":1,"tid":2,"args":{"name":"<script>&'\"\u0001"}})";
    // Odd events are "card pulled" on track 2 and even ones "time-out" on track 1, which gives
    // 50000 marks on each track.
    for (int i = 0; i < 100000; ++i)
      o << ",\n{\"name\":\"" << (i % 2 ? "card pulled" : "time-out")
        << "\",\"ph\":\"I\",\"s\":\"t\",\"ts\":" << i << ",\"pid\":1,\"tid\":" << 1 + i % 2 << "}";
  });
  std::string const svg = timelineSvg(path, 1000);
  EXPECT_EQ(svg.find("<script>"), std::string::npos);
  EXPECT_NE(svg.find("&lt;script&gt;&amp;&apos;&quot;\xEF\xBF\xBD"), std::string::npos);
  // Where char is signed, a byte such as 0xEF is negative and would pass for a control character
  // without the cast.
  EXPECT_TRUE(std::none_of(svg.begin(), svg.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 && c != '\n';
  }));
  auto count = [&](std::string const& what) {
    std::size_t n = 0;
    for (std::size_t at = svg.find(what); at != std::string::npos; at = svg.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_LE(count(">card pulled<"), 1000u);
  // The lower bound keeps a picture that dropped nearly every mark from passing.
  EXPECT_GT(count(">card pulled<"), 100u);
  EXPECT_LE(count("fill=\"#fb8c00\"/>"), 1002u);  // the ticks, and two in the legend
  // For 100000 events this is under 4 bytes an event, too little to hold them one by one.
  EXPECT_LT(svg.size(), 400000u);
}

}  // namespace
}  // namespace Agent
