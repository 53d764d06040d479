/*
 * Scans the text line by line, cuts each line into blank-separated fields and returns the first
 * fourth field made of digits alone.
 */
#include "frame/util/ovra_df_output.h"

#include <limits>

uint64_t OVRA_ParseDfAvailableKiB(const std::string& output) {
    size_t pos = 0;
    while (pos < output.size()) {
        size_t end = output.find('\n', pos);
        if (end == std::string::npos) {
            end = output.size();
        }
        const std::string line = output.substr(pos, end - pos);
        // Steps over the line end; after the last line pos lies beyond the text and the loop ends.
        pos = end + 1;

        size_t field = 0;
        size_t i = 0;
        std::string fourth;
        while (i < line.size() && field < 4) {
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
                ++i;
            }
            size_t start = i;
            while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
                ++i;
            }
            // Blanks at the end of a line leave an empty stretch, which must not count as a field.
            if (i > start) {
                ++field;
                if (field == 4) {
                    fourth = line.substr(start, i - start);
                }
            }
        }
        // A header's "Available" is skipped here, while "/dev/a 1000 400 600 40% /" goes on with
        // "600".
        if (fourth.empty() || fourth.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        uint64_t value = 0;
        for (char c : fourth) {
            const uint64_t digit = static_cast<uint64_t>(c - '0');
            // Checks that value * 10 + digit still fits before computing it, since unsigned
            // arithmetic would wrap silently.
            if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
                return std::numeric_limits<uint64_t>::max();
            }
            value = value * 10 + digit;
        }
        return value;
    }
    return 0;
}
