// TimelineSvg: a static picture of a timeline the agent wrote (--timeline), so that a README or
// a bug report can show one without a browser: one row per chip, each transfer drawn where it
// ran and coloured by its result, the pull of a card and each caught SIGBUS as labelled lines,
// time-outs and injected faults as marks, a time axis and a legend.
//
// The file is read twice, one event at a time (each line of the agent's own files is one
// event, at most 1 MiB; any other trace-event file is read whole, up to 16 MiB), and each row
// is drawn in pixel columns (a column takes the colour of the worst result that ran in it, and
// holds at most one mark of each kind), so neither memory nor the picture grows with the number
// of events. Throws std::runtime_error naming the file and the line (or event) for a file that
// is not a trace-event timeline, or one no picture can show: not a regular file, a time that is
// not from 0 to a year of microseconds (no endless axis), more than 4 096 chip tracks. Text
// from the file is escaped for XML (markup characters, control characters) and cut short.
#pragma once

#include <string>
#include <string_view>

namespace Agent {

// The first bytes of every picture it draws, by which an existing file is known as one of ours.
inline constexpr std::string_view kTimelineSvgSignature =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" data-producer=\"cmicdma-agent\"";

std::string timelineSvg(std::string const& timelinePath, int width = 1000);

}  // namespace Agent
