/*
 * Folds each sample into running totals and writes them out as event fields. Means are worked out
 * from sum and count when asked for, so add_fields can be called at any point of a run.
 */
#include "tools/log/following/run_summary.h"

#include <algorithm>
#include <cstdio>

namespace sensorlog::following {
namespace {

std::string fixed2(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

void add_spread(Event &event, const std::string &name, const Spread &spread) {
    // Without samples lowest and highest still hold their starting extremes, so the fields are
    // left out.
    if (spread.count == 0) return;
    event.add(name + "_lowest", fixed2(spread.lowest))
        .add(name + "_highest", fixed2(spread.highest))
        .add(name + "_mean", fixed2(spread.mean()));
}

}  // namespace

void Spread::add(double value) {
    lowest = std::min(lowest, value);
    highest = std::max(highest, value);
    sum += value;
    count++;
}

void RunSummary::add(const SampleRecord &sample) {
    // -1 marks a run without samples, so the start is set once.
    if (first_sample < 0) {
        first_sample = sample.number;
        started = sample.received;
    }
    last_sample = sample.number;
    last = sample.received;
    received++;
    pressure.add(sample.pressure);
    temperature.add(sample.temperature);
}

void RunSummary::add_fields(Event &event) const {
    event.add("received", std::to_string(received)).add("missing", std::to_string(missing));
    add_spread(event, "pressure", pressure);
    add_spread(event, "temperature", temperature);
}

}  // namespace sensorlog::following
