/*
 * Turns a run's figures, and separately its record, into ordered pairs of name and text. Both
 * functions append to a vector in a fixed sequence, and a figure held in an empty optional adds no
 * pair, so a consumer has to find fields by name and not by position. In the record an unknown
 * count of lost samples keeps its field with an empty text, while an empty outage reason drops its
 * field.
 */
#include "tools/log/report/fields.h"

#include <optional>

#include "tools/log/text/figure.h"

namespace sensorlog::report {
namespace {

constexpr double SECONDS_PER_MINUTE = 60;

std::string number(double value, const char *pattern = "%.6g") { return text::figure_text(pattern, value); }

// Presence decides, not the value: a drift of exactly 0 is still written.
void add(std::vector<FigureField> &fields, const std::string &name, const std::optional<double> &value) {
    if (value) fields.emplace_back(name, number(*value));
}

void add_quantity(std::vector<FigureField> &fields, const std::string &prefix, const QuantityFigures &q) {
    add(fields, prefix + "stddev", q.stddev);
    add(fields, prefix + "drift_per_hour", q.drift_per_hour);
    add(fields, prefix + "drift_error_per_hour", q.drift_error_per_hour);
    // The number of fields varies with the run: an averaging time of 4 minutes adds
    // pressure_adev_4min and pressure_adev_4min_terms.
    for (const AllanPoint &point : q.allan) {
        std::string name = prefix + "adev_" + std::to_string(point.tau_minutes) + "min";
        fields.emplace_back(name, number(point.deviation));
        fields.emplace_back(name + "_terms", std::to_string(point.terms));
    }
}

}  // namespace

std::vector<FigureField> figure_fields(const RunFigures &figures) {
    std::vector<FigureField> fields;
    // The share runs from 0 to 1, so 50 missing of 2000 is 0.025 here and 2.50 in the field.
    fields.emplace_back("missing_percent", number(100 * figures.missing_share, "%.2f"));
    fields.emplace_back("longest_gap_samples", std::to_string(figures.longest_gap_samples));
    if (figures.longest_interval_s)
        fields.emplace_back("longest_gap_minutes", number(*figures.longest_interval_s / SECONDS_PER_MINUTE, "%.1f"));
    fields.emplace_back("stretches", std::to_string(figures.stretches));
    fields.emplace_back("longest_stretch", std::to_string(figures.longest_stretch));
    fields.emplace_back("crc_errors", std::to_string(figures.crc_errors));
    fields.emplace_back("in_progress_lines", std::to_string(figures.in_progress_lines));
    // Retry lines can be counted in a run without samples, so their fields are written before this
    // return.
    if (figures.received == 0) return fields;
    add_quantity(fields, "pressure_", figures.pressure);
    add_quantity(fields, "temperature_", figures.temperature);
    return fields;
}

std::vector<FigureField> record_fields(const reading::RunRecord &record) {
    std::vector<FigureField> fields = {{"sensor", record.sensor},
                                       {"port", record.port},
                                       {"started", reading::iso_seconds(record.started_s)},
                                       {"ended", reading::iso_seconds(record.ended_s)},
                                       {"outages", std::to_string(record.outages.size())}};
    int number = 0;
    for (const reading::Outage &outage : record.outages) {
        // Incremented before use, so the first outage is outage_1_.
        std::string name = "outage_" + std::to_string(++number) + "_";
        fields.emplace_back(name + "lost", reading::iso_seconds(outage.lost_s));
        fields.emplace_back(name + "back", reading::iso_seconds(outage.back_s));
        fields.emplace_back(name + "from_sample", std::to_string(outage.from_sample));
        fields.emplace_back(name + "samples_lost", outage.samples_lost ? std::to_string(*outage.samples_lost) : "");
        if (!outage.reason.empty()) fields.emplace_back(name + "reason", outage.reason);
    }
    return fields;
}

}  // namespace sensorlog::report
