/*
 * Sorts its own copy of the values to find the middle, so the caller's figures keep their order.
 */
#include "bench/median_support.h"

#include <algorithm>

namespace bench {

double Median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace bench
