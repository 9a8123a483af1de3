// The report as one JSON object: every figure of every run and every
// verdict. Figures that cannot be worked out are null.
#include <cmath>
#include <cstdio>

#include "tools/log/report/report.h"

namespace sensorlog::report {
namespace {

// Writes one JSON value after another, with the commas between members.
class JsonWriter {
public:
    void open_object() { value_start() += "{"; first_ = true; }
    void close_object() { text_ += "}"; first_ = false; }
    void open_array() { value_start() += "["; first_ = true; }
    void close_array() { text_ += "]"; first_ = false; }

    JsonWriter &key(const std::string &name) {
        if (!first_) text_ += ",";
        text_ += "\n" + quoted(name) + ": ";
        first_ = true;
        after_key_ = true;
        return *this;
    }

    void string(const std::string &value) { value_start() += quoted(value); first_ = false; }
    void boolean(bool value) { value_start() += value ? "true" : "false"; first_ = false; }
    void null() { value_start() += "null"; first_ = false; }
    void number(double value) {
        if (!std::isfinite(value)) return null();
        char digits[32];
        std::snprintf(digits, sizeof digits, "%.10g", value);
        value_start() += digits;
        first_ = false;
    }
    void number(const std::optional<double> &value) { value ? number(*value) : null(); }
    void integer(const std::optional<int> &value) { value ? integer(*value) : null(); }
    // A text, or null when it is empty (not known).
    void text_or_null(const std::string &value) { value.empty() ? null() : string(value); }
    void integer(int64_t value) { value_start() += std::to_string(value); first_ = false; }

    const std::string &text() const { return text_; }

private:
    std::string &value_start() {
        if (!after_key_ && !first_) text_ += ",";
        after_key_ = false;
        return text_;
    }

    static std::string quoted(const std::string &value) {
        std::string out = "\"";
        for (char c : value) {
            auto byte = static_cast<unsigned char>(c);
            if (c == '"' || c == '\\') {
                out += '\\';
                out += c;
            } else if (byte < 0x20) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", byte);
                out += escape;
            } else {
                out += c;
            }
        }
        return out + "\"";
    }

    std::string text_;
    bool first_ = true;
    bool after_key_ = false;
};

const char *bound_name(Bound bound) {
    switch (bound) {
    case Bound::AtMost: return "at_most";
    case Bound::AtLeast: return "at_least";
    case Bound::SizeAtMost: return "size_at_most";
    case Bound::Within: break;
    }
    return "within";
}

void write_quantity(JsonWriter &json, const QuantityFigures &q, const std::string &unit, bool any) {
    json.open_object();
    json.key("unit").string(unit);
    if (any) {
        json.key("lowest").number(q.lowest);
        json.key("highest").number(q.highest);
        json.key("mean").number(q.mean);
    } else {
        json.key("lowest").null();
        json.key("highest").null();
        json.key("mean").null();
    }
    json.key("stddev").number(q.stddev);
    json.key("drift_per_hour").number(q.drift_per_hour);
    json.key("drift_error_per_hour").number(q.drift_error_per_hour);
    json.key("allan_from").string("unbroken stretches");
    json.key("allan");
    json.open_array();
    for (const AllanPoint &point : q.allan) {
        json.open_object();
        json.key("tau_minutes").integer(point.tau_minutes);
        json.key("deviation").number(point.deviation);
        json.key("terms").integer(point.terms);
        json.close_object();
    }
    json.close_array();
    json.close_object();
}

void write_verdict(JsonWriter &json, const Verdict &verdict) {
    const Limit &limit = *verdict.limit;
    json.open_object();
    json.key("name").string(limit.name);
    json.key("line").integer(limit.line);
    json.key("bound").string(bound_name(limit.bound));
    if (limit.bound == Bound::AtLeast || limit.bound == Bound::Within) json.key("low").number(limit.low);
    if (limit.bound != Bound::AtLeast) json.key("high").number(limit.high);
    json.key("unit").string(limit.unit);
    if (verdict.figure) {
        json.key("figure_low").number(verdict.figure->low);
        json.key("figure_high").number(verdict.figure->high);
    } else {
        json.key("figure_low").null();
        json.key("figure_high").null();
    }
    json.key("verdict").string(verdict.outcome == Outcome::Pass ? "pass"
                               : verdict.outcome == Outcome::Fail ? "fail"
                                                                  : "unknown");
    json.close_object();
}

void write_outages(JsonWriter &json, const reading::RunRecord &record) {
    json.open_array();
    for (const reading::Outage &outage : record.outages) {
        json.open_object();
        json.key("from_sample").integer(outage.from_sample);
        json.key("lost").text_or_null(reading::iso_seconds(outage.lost_s));
        json.key("back_sample").integer(outage.back_sample);
        json.key("back").text_or_null(reading::iso_seconds(outage.back_s));
        json.key("samples_lost").integer(outage.samples_lost);
        json.key("reason").text_or_null(outage.reason);
        json.close_object();
    }
    json.close_array();
}

const char *verdict_name(bool have_limits, bool pass) { return !have_limits ? "none" : pass ? "pass" : "fail"; }

void write_sensors(JsonWriter &json, const LogReport &report, bool have_limits) {
    json.open_array();
    for (const SensorRuns &sensor : sensors_of(report)) {
        json.open_object();
        json.key("sensor").text_or_null(sensor.sensor);
        json.key("ports");
        json.open_array();
        for (const std::string &port : sensor.ports) json.string(port);
        json.close_array();
        json.key("runs");
        json.open_array();
        bool pass = true;
        for (const RunReport *run : sensor.runs) {
            json.integer(run->number);
            pass = pass && run->pass();
        }
        json.close_array();
        json.key("verdict").string(verdict_name(have_limits, pass));
        json.close_object();
    }
    json.close_array();
}

void write_run(JsonWriter &json, const RunReport &run, bool have_limits) {
    const RunFigures &f = run.figures;
    json.open_object();
    json.key("run").integer(run.number);
    json.key("sensor").text_or_null(run.record.sensor);
    json.key("port").text_or_null(run.record.port);
    json.key("started").text_or_null(reading::iso_seconds(run.record.started_s));
    json.key("ended").text_or_null(reading::iso_seconds(run.record.ended_s));
    json.key("finished").boolean(f.finished);
    json.key("first_sample").integer(f.first_sample);
    json.key("last_sample").integer(f.last_sample);
    json.key("due").integer(f.due);
    json.key("received").integer(f.received);
    json.key("missing").integer(f.missing);
    json.key("missing_share").number(f.missing_share);
    json.key("longest_gap_samples").integer(f.longest_gap_samples);
    if (f.longest_gap_from >= 0) {
        json.key("longest_gap_from").integer(f.longest_gap_from);
    } else {
        json.key("longest_gap_from").null();
    }
    json.key("longest_interval_s").number(f.longest_interval_s);
    json.key("stretches").integer(f.stretches);
    json.key("longest_stretch").integer(f.longest_stretch);
    json.key("crc_errors").integer(f.crc_errors);
    json.key("in_progress_lines").integer(f.in_progress_lines);
    json.key("in_progress_samples").integer(f.in_progress_samples);
    json.key("outages");
    write_outages(json, run.record);
    json.key("pressure");
    write_quantity(json, f.pressure, "hPa", f.received > 0);
    json.key("temperature");
    write_quantity(json, f.temperature, "\xC2\xB0" "C", f.received > 0);
    json.key("verdict").string(verdict_name(have_limits, run.pass()));
    json.key("limits");
    json.open_array();
    for (const Verdict &verdict : run.verdicts) write_verdict(json, verdict);
    json.close_array();
    json.close_object();
}

}  // namespace

std::string report_json(const LogReport &report) {
    bool have_limits = !report.limits_name.empty();
    JsonWriter json;
    json.open_object();
    json.key("log").string(report.log_name);
    if (have_limits) {
        json.key("limits").string(report.limits_name);
    } else {
        json.key("limits").null();
    }
    json.key("stamped").boolean(report.stamped);
    json.key("skipped_lines").integer(report.skipped_lines);
    json.key("verdict").string(verdict_name(have_limits, report.pass()));
    json.key("runs");
    json.open_array();
    for (const RunReport &run : report.runs) write_run(json, run, have_limits);
    json.close_array();
    json.key("sensors");
    write_sensors(json, report, have_limits);
    json.close_object();
    return json.text() + "\n";
}

}  // namespace sensorlog::report
