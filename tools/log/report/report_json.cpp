// The report as one JSON object: every figure of every run and every
// verdict. Figures that cannot be worked out are null.
#include "tools/log/report/report.h"
#include "tools/log/text/json.h"

namespace sensorlog::report {
namespace {

using text::Json;

template <typename T>
Json or_null(const std::optional<T> &value) {
    // A Json built without a value is null, so the member stays in the object and a reader finds
    // the same names in every run.
    return value ? Json(*value) : Json();
}

const char *bound_name(Bound bound) {
    // The switch has no default, which lets a compiler warn when a new bound is not handled.
    // Within leaves it by break and shares the final return, so that each path returns a name.
    switch (bound) {
    case Bound::AtMost: return "at_most";
    case Bound::AtLeast: return "at_least";
    case Bound::SizeAtMost: return "size_at_most";
    case Bound::Within: break;
    }
    return "within";
}

// The parameter any tells whether the run received a sample. The lowest, highest and mean are
// plain numbers that can't show their own absence, so without samples they are written as null;
// the optional figures turn to null by themselves.
Json quantity_json(const QuantityFigures &q, const std::string &unit, bool any) {
    Json json;
    json["unit"] = unit;
    json["lowest"] = any ? Json(q.lowest) : Json();
    json["highest"] = any ? Json(q.highest) : Json();
    json["mean"] = any ? Json(q.mean) : Json();
    json["stddev"] = or_null(q.stddev);
    json["drift_per_hour"] = or_null(q.drift_per_hour);
    json["drift_error_per_hour"] = or_null(q.drift_error_per_hour);
    json["allan_from"] = "unbroken stretches";
    // Made an array before anything is added, so that a run without points gives [] and not null.
    json["allan"] = Json::array();
    for (const AllanPoint &point : q.allan) {
        Json one;
        one["tau_minutes"] = point.tau_minutes;
        one["deviation"] = point.deviation;
        one["terms"] = point.terms;
        json["allan"].push_back(std::move(one));
    }
    return json;
}

Json verdict_json(const Verdict &verdict) {
    const Limit &limit = *verdict.limit;
    Json json;
    json["name"] = limit.name;
    json["line"] = limit.line;
    json["bound"] = bound_name(limit.bound);
    // Just the ends the bound uses are written: at_least has low, within has both, at_most and
    // size_at_most have high. The limit is reached through a pointer and must still be alive.
    if (limit.bound == Bound::AtLeast || limit.bound == Bound::Within) json["low"] = limit.low;
    if (limit.bound != Bound::AtLeast) json["high"] = limit.high;
    json["unit"] = limit.unit;
    // A verdict without a figure gives null for both ends, whatever its outcome.
    json["figure_low"] = verdict.figure ? Json(verdict.figure->low) : Json();
    json["figure_high"] = verdict.figure ? Json(verdict.figure->high) : Json();
    json["verdict"] = verdict.outcome == Outcome::Pass ? "pass" : verdict.outcome == Outcome::Fail ? "fail" : "unknown";
    return json;
}

Json outages_json(const reading::RunRecord &record) {
    Json json = Json::array();
    for (const reading::Outage &outage : record.outages) {
        Json one;
        one["from_sample"] = outage.from_sample;
        // A time or reason whose text is empty becomes null, so a reader need not treat an empty
        // string as a special case.
        one["lost"] = text::text_or_null(reading::iso_seconds(outage.lost_s));
        one["back_sample"] = or_null(outage.back_sample);
        one["back"] = text::text_or_null(reading::iso_seconds(outage.back_s));
        one["samples_lost"] = or_null(outage.samples_lost);
        one["reason"] = text::text_or_null(outage.reason);
        json.push_back(std::move(one));
    }
    return json;
}

// Having no limits is asked first, since a run or report without them counts as passing and would
// be named "pass".
const char *verdict_name(bool have_limits, bool pass) { return !have_limits ? "none" : pass ? "pass" : "fail"; }

Json sensors_json(const LogReport &report, bool have_limits) {
    Json json = Json::array();
    // Groups the runs by sensor. The runs are given by number, to be looked up in the report's own
    // list, and a sensor passes when all of its runs do: one failure among three gives "fail".
    for (const SensorRuns &sensor : sensors_of(report)) {
        Json one;
        one["sensor"] = text::text_or_null(sensor.sensor);
        one["ports"] = sensor.ports;
        one["runs"] = Json::array();
        bool pass = true;
        for (const RunReport *run : sensor.runs) {
            one["runs"].push_back(run->number);
            pass = pass && run->pass();
        }
        one["verdict"] = verdict_name(have_limits, pass);
        json.push_back(std::move(one));
    }
    return json;
}

Json run_json(const RunReport &run, bool have_limits) {
    const RunFigures &f = run.figures;
    Json json;
    json["run"] = run.number;
    json["sensor"] = text::text_or_null(run.record.sensor);
    json["port"] = text::text_or_null(run.record.port);
    json["started"] = text::text_or_null(reading::iso_seconds(run.record.started_s));
    json["ended"] = text::text_or_null(reading::iso_seconds(run.record.ended_s));
    json["finished"] = f.finished;
    json["first_sample"] = f.first_sample;
    json["last_sample"] = f.last_sample;
    json["due"] = f.due;
    json["received"] = f.received;
    json["missing"] = f.missing;
    json["missing_share"] = f.missing_share;
    json["longest_gap_samples"] = f.longest_gap_samples;
    // A negative number means there is no longest gap, and is written as null. 0 is a real sample
    // number and is kept.
    json["longest_gap_from"] = f.longest_gap_from >= 0 ? Json(f.longest_gap_from) : Json();
    json["longest_interval_s"] = or_null(f.longest_interval_s);
    json["stretches"] = f.stretches;
    json["longest_stretch"] = f.longest_stretch;
    json["crc_errors"] = f.crc_errors;
    json["in_progress_lines"] = f.in_progress_lines;
    json["in_progress_samples"] = f.in_progress_samples;
    json["outages"] = outages_json(run.record);
    // Both quantities come from the same samples, so one count decides for both whether their
    // plain figures mean anything.
    json["pressure"] = quantity_json(f.pressure, "hPa", f.received > 0);
    json["temperature"] = quantity_json(f.temperature, "\xC2\xB0" "C", f.received > 0);
    json["verdict"] = verdict_name(have_limits, run.pass());
    json["limits"] = Json::array();
    for (const Verdict &verdict : run.verdicts) json["limits"].push_back(verdict_json(verdict));
    return json;
}

}  // namespace

std::string report_json(const LogReport &report) {
    bool have_limits = !report.limits_name.empty();
    Json json;
    json["log"] = report.log_name;
    json["limits"] = have_limits ? Json(report.limits_name) : Json();
    json["stamped"] = report.stamped;
    json["skipped_lines"] = report.skipped_lines;
    json["verdict"] = verdict_name(have_limits, report.pass());
    json["runs"] = Json::array();
    for (const RunReport &run : report.runs) json["runs"].push_back(run_json(run, have_limits));
    json["sensors"] = sensors_json(report, have_limits);
    // The closing newline ends the last line, as text tools expect of a file.
    return text::json_text(json, text::JsonLayout::member_per_line) + "\n";
}

}  // namespace sensorlog::report
