// Where the time of an update went, read from the unit's log: every line
// carries its time, so the gap before a line belongs to the step that line
// ends (an extraction ends with its command's line, a hash with its digest).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace bench {

struct LogLine {
    double seconds = 0;  // of the day, from the line's time stamp
    uint32_t zone = 0;
    std::string body;  // the text after "function:line "
};

// Every well-formed line of the platform's log text, in order.
std::vector<LogLine> ParseUnitLog(const std::string& text);

// A step of the road: the gap before a line whose body holds `marker` (and
// does not hold `unless`, when given) is time of `step`.
struct StepMarker {
    const char* step;
    const char* marker;
    const char* unless = nullptr;
};

struct Breakdown {
    std::map<std::string, double> seconds;  // by step; "pauses" and "other" as well
    double pausesScaled = 0;                // what the pauses asked for at the time scale
    double pausesUnscaled = 0;              // what they ask for on a unit
    int pauses = 0;
    int backgroundPauses = 0;  // of the watchers' polls, left out of the rest
    double copyLogged = 0;     // the unit's own figure of the copy into the cache
    double span = 0;           // first to last line considered
};

// Breaks the lines with `from` <= time <= `to` (seconds of the day) down:
// a gap that follows a pause line is "pauses", a gap before a marked line is
// its step, the rest "other". Pauses of the `background` threads (watchers
// that poll all the time) are no step of the road: their lines are left out.
Breakdown BreakDown(const std::vector<LogLine>& lines, double from, double to,
                    const std::vector<StepMarker>& markers,
                    const std::vector<std::string>& background);

// Seconds of the day now, as the log's time stamps count them (local time).
double LogClockNow();

}  // namespace bench
