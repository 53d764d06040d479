/*
 * Samples the unit's resident size on a thread that runs from construction to destruction and
 * keeps the maximum in an atomic, which Kb() can merge with the kernel's mark while sampling goes
 * on.
 */
#include "bench/resident_peak_support.h"

#include <algorithm>
#include <chrono>

namespace bench {

ResidentPeak::ResidentPeak(const quarv_sim::Scenario& sim) : sim_(sim) {
    thread_ = std::thread([this] {
        while (!stop_.load()) {
            const long now = sim_.UnitResidentKb().value_or(-1);
            long seen = highest_.load();
            // A failed exchange reloads seen, so the loop ends once the stored maximum is no lower
            // than now.
            while (now > seen && !highest_.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
}

ResidentPeak::~ResidentPeak() {
    stop_.store(true);
    thread_.join();
}

long ResidentPeak::Kb() const {
    const long mark = sim_.UnitPeakResidentKb().value_or(-1);
    return mark < 0 ? -1 : std::max(mark, highest_.load());
}

}  // namespace bench
