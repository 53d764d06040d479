// The median of a benchmark's repeated figures, for the summaries after a run.
#pragma once

#include <vector>

namespace bench {

// The middle value (the mean of the two middle ones for an even count); 0 for none.
double Median(std::vector<double> values);

}  // namespace bench
