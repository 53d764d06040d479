/*
 * Turns log text into timed lines and charges the gap before each line to a step. ParseUnitLog
 * drops lines that do not parse and keeps time rising across midnight; BreakDown then walks its
 * result once, remembering the previous line considered and whether that was a pause. LogClockNow
 * reads the local time of day on the same scale as the stamps.
 */
#include "bench/unit_log_support.h"

#include <sys/time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>

namespace bench {

namespace {

// "HH:MM:SS.uuuuuu name [zone] function:line body"
bool ParseLine(const std::string& line, LogLine* out) {
    int h = 0, m = 0, s = 0, consumed = 0;
    long us = 0;
    // %n stores how far the stamp reached but is not counted in the result, hence 4. The search
    // for the zone starts from there.
    if (std::sscanf(line.c_str(), "%2d:%2d:%2d.%6ld%n", &h, &m, &s, &us, &consumed) != 4) {
        return false;
    }
    const size_t open = line.find(" [", static_cast<size_t>(consumed));
    const size_t close = open == std::string::npos ? open : line.find("] ", open);
    if (close == std::string::npos) {
        return false;
    }
    // Skips "] " and looks for the space that ends function:line. "01:02:03.500000 x [7] f:12
    // done" gives 3723.5 seconds, zone 7 and body "done"; with no such space the body is empty.
    const size_t body = line.find(' ', close + 2);
    out->seconds = h * 3600.0 + m * 60.0 + s + us / 1e6;
    out->zone = static_cast<uint32_t>(std::strtoul(line.c_str() + open + 2, nullptr, 10));
    out->body = body == std::string::npos ? "" : line.substr(body + 1);
    return true;
}

bool Holds(const std::string& body, const char* text) {
    return text != nullptr && body.find(text) != std::string::npos;
}

}  // namespace

std::vector<LogLine> ParseUnitLog(const std::string& text) {
    std::vector<LogLine> lines;
    std::istringstream in(text);
    std::string line;
    double last = 0;
    double dayOffset = 0;
    while (std::getline(in, line)) {
        LogLine l;
        if (!ParseLine(line, &l)) {
            continue;
        }
        // A run across midnight goes on counting.
        if (l.seconds + dayOffset < last - 43200) {
            // Only a fall of more than half a day counts as midnight: 86399 followed by 1 becomes
            // 86401, while a line slightly out of order keeps its own time.
            dayOffset += 86400;
        }
        l.seconds += dayOffset;
        last = l.seconds;
        lines.push_back(std::move(l));
    }
    return lines;
}

Breakdown BreakDown(const std::vector<LogLine>& lines, double from, double to,
                    const std::vector<StepMarker>& markers,
                    const std::vector<std::string>& background) {
    Breakdown b;
    for (const StepMarker& m : markers) {
        // Steps that never occur still appear in the result, with 0 seconds.
        b.seconds[m.step] = 0;
    }
    b.seconds["pauses"] = 0;
    b.seconds["other"] = 0;
    const LogLine* previous = nullptr;
    bool previousPaused = false;
    double first = -1;
    for (const LogLine& l : lines) {
        if (l.seconds < from || l.seconds > to) {
            continue;
        }
        unsigned long long asked = 0, scaled = 0;
        char thread[16] = "";
        // The two numbers are enough to make a pause line; without a thread name the array stays
        // empty.
        const bool pause =
            std::sscanf(l.body.c_str(), "pause of %llu ms, %llu ms at this time scale in %15s",
                        &asked, &scaled, thread) >= 2;
        if (pause && std::find(background.begin(), background.end(), thread) != background.end()) {
            ++b.backgroundPauses;
            continue;
        }
        if (pause) {
            ++b.pauses;
            b.pausesUnscaled += asked / 1000.0;
            b.pausesScaled += scaled / 1000.0;
        }
        first = first < 0 ? l.seconds : first;
        b.span = l.seconds - first;
        double copied = 0;
        const char* copyText = "Time taken for copy to cache";
        const size_t at = l.body.find(copyText);
        if (at != std::string::npos &&
            std::sscanf(l.body.c_str() + at + std::strlen(copyText), " %lf", &copied) == 1) {
            b.copyLogged += copied;
        }
        if (previous != nullptr) {
            std::string step = "other";
            // A preceding pause outranks the markers, even if this line holds one.
            if (previousPaused) {
                step = "pauses";
            } else {
                // The first matching marker wins, so the order of the list matters where markers
                // overlap.
                for (const StepMarker& m : markers) {
                    if (Holds(l.body, m.marker) && !Holds(l.body, m.unless)) {
                        step = m.step;
                        break;
                    }
                }
            }
            // The first line considered has no gap to charge, so the steps add up to span, apart
            // from rounding.
            b.seconds[step] += l.seconds - previous->seconds;
        }
        previous = &l;
        previousPaused = pause;
    }
    return b;
}

double LogClockNow() {
    struct timeval tv;
    ::gettimeofday(&tv, nullptr);
    struct tm tmv;
    ::localtime_r(&tv.tv_sec, &tmv);
    return tmv.tm_hour * 3600.0 + tmv.tm_min * 60.0 + tmv.tm_sec + tv.tv_usec / 1e6;
}

}  // namespace bench
