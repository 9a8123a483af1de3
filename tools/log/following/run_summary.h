// The figures of one logging run, gathered sample by sample as the run goes:
// what the run-ended event and the page show. Memory stays the same however
// long the run is.
#pragma once

#include <limits>
#include <optional>
#include <string>

#include "tools/log/following/events.h"

namespace sensorlog::following {

// Lowest, highest and mean of one quantity.
struct Spread {
    double lowest = std::numeric_limits<double>::max();
    double highest = std::numeric_limits<double>::lowest();
    double sum = 0;
    int count = 0;

    void add(double value);
    double mean() const { return count ? sum / count : 0; }
};

struct RunSummary {
    int run = 0;
    std::string port;  // "com3"
    std::string rom;   // as printed; empty when the listing was not seen
    int first_sample = -1;
    int last_sample = -1;
    int received = 0;
    int missing = 0;  // numbers skipped so far, and at the end those never reached
    std::optional<text::WallTime> started;  // received time of its first sample
    std::optional<text::WallTime> last;     // and of its latest
    Spread pressure;
    Spread temperature;

    // Counts a sample of this run.
    void add(const SampleRecord &sample);
    // Counts samples that were skipped.
    void add_missing(int count) { missing += count; }
    // Appends the run's figures to an event (run-ended): received, missing,
    // and lowest/highest/mean pressure and temperature as "%.2f".
    void add_fields(Event &event) const;
};

}  // namespace sensorlog::following
