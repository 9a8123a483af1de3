/*
 * Turns the lines of a log, handed over one at a time, into records, events and states for the
 * sinks, while keeping the counts and times these need. Each line goes to the sinks first, is then
 * classified, and leads to a sample, a pass line, a retry or an outage, from which runs are opened
 * and closed. The figures of the runs are kept in figures_, which is brought up to date before the
 * event that tells of a change goes out. Silence is noticed only when idle or replayed asks for
 * it, so idle must be called regularly. A call to end closes the open run, sends the summary and
 * finishes the sinks.
 */
#include "tools/log/following/follower.h"

#include <cstdio>

#include "tools/log/report/fields.h"
#include "tools/log/reading/run_record.h"

namespace sensorlog::following {
namespace {

using std::chrono::milliseconds;

// Seconds since the epoch to the millisecond, as the stamp of log.txt
// says it: the figures of a followed run are those of its stamped copy.
double stamp_seconds(text::WallTime time) {
    auto ms = std::chrono::duration_cast<milliseconds>(time.time_since_epoch()).count();
    // Division truncates toward zero, so a time before the epoch leaves a negative rest. -1500 ms
    // gives whole -1 and rest -500, which become -2 and 500, and so -1.5 seconds.
    long long whole = ms / 1000, rest = ms % 1000;
    if (rest < 0) {
        rest += 1000;
        whole--;
    }
    return static_cast<double>(whole) + static_cast<double>(rest) / 1000.0;
}

// Keeps "no time known" as none, so that a line without a time is not taken for one received at
// the epoch.
std::optional<double> stamp_seconds(const std::optional<text::WallTime> &time) {
    if (!time) return std::nullopt;
    return stamp_seconds(*time);
}

// Reduces a record to what the figures need. Whether the measurement was in progress is read from
// the status text, so record.status must be filled in by then.
report::ReportSample report_sample(const SampleRecord &record) {
    report::ReportSample point;
    point.number = record.number;
    point.pressure = record.pressure;
    point.temperature = record.temperature;
    point.received_s = stamp_seconds(record.received);
    point.in_progress = reading::measured_in_progress(record.status);
    return point;
}

std::string fixed2(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// Lowest, highest and mean of a quantity, as "%.2f".
void add_spread(Event &event, const std::string &name, const report::QuantityFigures &figures, double mean) {
    event.add(name + "_lowest", fixed2(figures.lowest))
        .add(name + "_highest", fixed2(figures.highest))
        .add(name + "_mean", fixed2(mean));
}

// Pads to at least two digits; a larger value keeps all of its digits.
std::string two_digits(long long value) {
    char text[24];
    std::snprintf(text, sizeof text, "%02lld", value);
    return text;
}

}  // namespace

// Parts of a second are dropped and a negative duration, as from a clock set back, shows as "0s".
// 125000 ms gives "2m05s", 120000 ms gives "2m", and one hour gives "1h00m00s": seconds of zero
// are left out only below an hour.
std::string duration_text(milliseconds duration) {
    long long seconds = duration.count() / 1000;
    if (seconds < 0) seconds = 0;
    long long hours = seconds / 3600, minutes = seconds / 60 % 60, rest = seconds % 60;
    if (hours > 0) return std::to_string(hours) + "h" + two_digits(minutes) + "m" + two_digits(rest) + "s";
    if (minutes > 0) return std::to_string(minutes) + "m" + (rest ? two_digits(rest) + "s" : std::string());
    return std::to_string(rest) + "s";
}

// Reads number and unit pairs until the text is used up: "1h30m" adds 3600000 and 1800000 to
// 5400000 ms. An empty text, or one that adds up to zero such as "0s", gives none.
std::optional<milliseconds> parse_duration(const std::string &text) {
    long long total = 0;
    std::size_t at = 0;
    char last_unit = 0;
    while (at < text.size()) {
        std::size_t digits = at;
        while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') digits++;
        // Refuses a unit without a number, a number without a unit ("90"), and more than six
        // digits, which keeps std::stoll from throwing and the total far from overflow.
        if (digits == at || digits - at > 6 || digits == text.size()) return std::nullopt;
        long long value = std::stoll(text.substr(at, digits - at));
        char unit = text[digits];
        long long scale = unit == 'h' ? 3600000 : unit == 'm' ? 60000 : unit == 's' ? 1000 : 0;
        // Units in order, each once: "1h30m", not "30m1h".
        bool in_order = last_unit == 0 || (last_unit == 'h' && unit != 'h') || (last_unit == 'm' && unit == 's');
        if (scale == 0 || !in_order) return std::nullopt;
        total += value * scale;
        last_unit = unit;
        at = digits + 1;
    }
    if (total <= 0) return std::nullopt;
    return milliseconds(total);
}

// The stall time is counted from now until a first line comes.
Follower::Follower(const FollowSinks &sinks, milliseconds stall_after, text::WallTime now)
    : sinks_(sinks), stall_after_(stall_after), last_line_(now) {}

Event Follower::event(EventKind kind, const std::optional<text::WallTime> &at) const {
    Event made;
    made.kind = kind;
    made.time = at;
    return made;
}

// Tells the sinks only of a change, so callers may set the state after every line without flooding
// them.
void Follower::set_state(State state) {
    if (state == state_) return;
    state_ = state;
    sinks_.state(state);
}

void Follower::waiting(const std::string &log_name, text::WallTime now) {
    sinks_.event(event(EventKind::waiting, now).add("log", log_name));
    set_state(State::waiting);
}

// Restarts the stall clock, so that time spent waiting for the log does not count as silence.
void Follower::following(const std::string &log_name, text::WallTime now) {
    sinks_.event(event(EventKind::following, now).add("log", log_name));
    last_line_ = now;
    set_state(settled_state());
}

// An old line gets no received time in its records and events, yet now still moves the stall
// clock. text need only live for the call, since the record holds its own copy.
void Follower::line(std::string_view text, std::string_view ending, bool cut, text::WallTime now, bool old) {
    std::optional<text::WallTime> at;
    if (!old) at = now;
    // Must come before last_line_ is moved on, because the length of the silence is measured from
    // the line before this one.
    if (stalled_) {
        stalled_ = false;
        sinks_.event(event(EventKind::lines_again, now).add("after", duration_text(
            std::chrono::duration_cast<milliseconds>(now - last_line_))));
    }
    last_line_ = now;
    // line_number_ starts again with each new file, while lines_ goes on counting for the summary.
    line_number_++;
    lines_++;
    LineRecord record;
    record.received = at;
    record.number = line_number_;
    record.text = std::string(text);
    record.cut = cut;
    record.ending = std::string(ending);
    sinks_.line(record);
    if (cut) {
        cut_lines_++;
        sinks_.event(event(EventKind::line_cut, at)
                         .add("line", std::to_string(line_number_))
                         .add("length_kept", std::to_string(text.size())));
    }

    reading::Sample parsed;
    // A cut line is only a part: it is no line the program prints.
    reading::LineKind kind = cut ? reading::LineKind::Unknown : reading::classify_line(text, parsed);
    // The retry and outage results are dereferenced unchecked: this relies on classify_line naming
    // those kinds only for texts that retry_line and outage_line can read.
    if (kind == reading::LineKind::Sample)
        sample(parsed, at, line_number_);
    else if (kind == reading::LineKind::Pass)
        pass_line(text, at);
    else if (kind == reading::LineKind::Retry)
        figures_.retry(*reading::retry_line(text), stamp_seconds(at));
    else if (kind == reading::LineKind::Outage)
        outage(*reading::outage_line(text), at);
    set_state(settled_state());
}

void Follower::sample(reading::Sample &parsed, const std::optional<text::WallTime> &at, std::size_t line_number) {
    // The number due next in the open run. After sample 41, a sample 45 finds 42 expected and
    // tells 42 to 44 as missing, a count of 3. A run that starts at 3 has 0 expected, and tells 0
    // to 2.
    int expected = figures_.last_sample() + 1;
    if (boundary_.starts_run(parsed.number)) {
        // The old run is closed before the new one opens, so its events reach the sinks first. It
        // is not complete, as no pass line ended it.
        if (figures_.run_open()) end_run(false, at);
        start_run(parsed.number, at);
        expected = 0;
    }
    SampleRecord record;
    record.received = at;
    record.run = figures_.current_run();
    record.number = parsed.number;
    record.pressure = parsed.pressure;
    record.temperature = parsed.temperature;
    // The texts are moved out of parsed, so the caller must not use them afterwards.
    record.pressure_text = std::move(parsed.pressure_text);
    record.temperature_text = std::move(parsed.temperature_text);
    record.status = std::move(parsed.status);
    record.rom = figures_.current_sensor();
    record.port = figures_.current_port();
    record.line = line_number;
    // The figures take the sample before the gap it shows is told, so that
    // a sink reading them then finds the gap counted.
    figures_.sample(report_sample(record));
    if (parsed.number > expected) samples_missing(expected, parsed.number - 1, at);
    samples_++;
    sinks_.sample(record);
}

// runs_ is raised first, so runs are numbered from 1 and the number goes on across a replaced or
// truncated log.
void Follower::start_run(int first_sample, const std::optional<text::WallTime> &at) {
    runs_++;
    figures_.start_run(runs_, device_.rom(), device_.port());
    sinks_.event(event(EventKind::run_started, at)
                     .add("run", std::to_string(runs_))
                     .add("port", device_.port())
                     .add("rom", device_.rom())
                     .add("first_sample", std::to_string(first_sample)));
}

void Follower::samples_missing(int first, int last, const std::optional<text::WallTime> &at) {
    sinks_.event(event(EventKind::samples_missing, at)
                     .add("run", std::to_string(figures_.current_run()))
                     .add("first", std::to_string(first))
                     .add("last", std::to_string(last))
                     .add("count", std::to_string(last - first + 1)));
}

// Needs an open run. The run_ended event goes out before the verdicts, so a sink knows of the end
// when it hears of a failed limit.
void Follower::end_run(bool complete, const std::optional<text::WallTime> &at) {
    // A run the program went on from was due all its samples: its figures
    // count those never reached as missing.
    const FollowedRun &judged = figures_.end_run(complete);
    const report::RunFigures &run = judged.figures;
    Event ended = event(EventKind::run_ended, at);
    ended.add("run", std::to_string(judged.number))
        .add("complete", complete ? "yes" : "no")
        .add("first_sample", std::to_string(run.first_sample))
        .add("last_sample", std::to_string(run.last_sample))
        .add("received", std::to_string(run.received))
        .add("missing", std::to_string(run.missing));
    // With no sample received there is no lowest, highest or mean to give, so the fields are left
    // out rather than shown as zero.
    if (run.received > 0) {
        add_spread(ended, "pressure", run.pressure, judged.pressure_sum_mean);
        add_spread(ended, "temperature", run.temperature, judged.temperature_sum_mean);
    }
    for (const report::FigureField &field : report::figure_fields(run)) ended.add(field.first, field.second);
    for (const report::FigureField &field : report::record_fields(judged.record)) ended.add(field.first, field.second);
    sinks_.event(ended);
    tell_verdicts(judged, at);
    // An outage does not outlive its run here; pass_line saves the flag beforehand because it
    // still needs it.
    samples_unread_ = false;
}

void Follower::outage(const reading::OutageLine &line, const std::optional<text::WallTime> &at) {
    // Before its first sample, the line is of the run about to begin.
    bool next_run = !figures_.run_open() || boundary_.pass_since_last();
    // runs_ + 1 is the number start_run will give the next run. It is worked out before the
    // figures take the line.
    std::string run = std::to_string(next_run ? runs_ + 1 : figures_.current_run());
    figures_.outage(line, stamp_seconds(at));
    if (line.lost) {
        // Further lines of a loss already told reach the figures but make no second event, and the
        // outage is counted once.
        if (samples_unread_) return;
        samples_unread_ = true;
        unread_since_ = at;
        outages_++;
        sinks_.event(event(EventKind::adapter_lost, at)
                         .add("port", line.port)
                         .add("run", run)
                         .add("sample", std::to_string(line.sample))
                         .add("reason", line.reason));
        return;
    }
    Event back = event(EventKind::adapter_back, at);
    back.add("port", line.port).add("run", run).add("sample", std::to_string(line.sample));
    // The time away needs a loss that was told and a received time at both ends; otherwise the
    // field is there but empty.
    bool timed = samples_unread_ && unread_since_ && at;
    back.add("away", timed ? duration_text(std::chrono::duration_cast<milliseconds>(*at - *unread_since_)) : "");
    back.add("samples_in_outage", std::to_string(line.samples_lost));
    sinks_.event(back);
    samples_unread_ = false;
}

// Makes one event for each verdict other than a pass, so a run that misses two limits gives two
// events.
void Follower::tell_verdicts(const FollowedRun &run, const std::optional<text::WallTime> &at) {
    for (const report::Verdict &verdict : run.verdicts) {
        if (verdict.outcome == report::Outcome::Pass) continue;
        sinks_.event(event(EventKind::limit_failed, at)
                         .add("run", std::to_string(run.number))
                         .add("limit", verdict.limit->name)
                         .add("figure", report::verdict_figure_text(verdict))
                         .add("allowed", report::limit_text(*verdict.limit)));
    }
}

// Handles a line printed between runs: it completes an open run, updates the device, and follows
// the adapter from its ERROR lines until its port is found again.
void Follower::pass_line(std::string_view text, const std::optional<text::WallTime> &at) {
    boundary_.pass_line();
    figures_.pass_line();
    // Read before end_run, which clears the flag. It says whether the run just left was still
    // unable to read its samples.
    bool left_unread = samples_unread_;
    if (figures_.run_open()) end_run(true, at);
    samples_unread_ = false;
    device_.pass_line(text);
    if (reading::found_port(text)) {
        if (adapter_lost_) {
            Event back = event(EventKind::adapter_back, at);
            back.add("port", device_.port());
            // Without times, the ERROR lines tell how long the adapter was away.
            long long samples = error_lines_ * reading::ERROR_LINE_INTERVAL / reading::SAMPLE_INTERVAL;
            if (lost_at_ && at) {
                auto away = std::chrono::duration_cast<milliseconds>(*at - *lost_at_);
                back.add("away", duration_text(away));
                // Dividing one duration by another gives a whole count, with a started interval
                // dropped. The measured time replaces the estimate made from the ERROR lines.
                samples = away / SAMPLE_INTERVAL;
            } else {
                back.add("away", "");
            }
            back.add("error_lines", std::to_string(error_lines_)).add("samples_in_outage", std::to_string(samples));
            sinks_.event(back);
            adapter_lost_ = false;
        }
        adapter_found_ = true;
    } else if (auto lost = reading::error_port(text)) {
        // ERROR lines before the adapter was first found are not a loss, and later ones within the
        // same loss only raise the count.
        if (adapter_found_ && !adapter_lost_) {
            adapter_lost_ = true;
            lost_at_ = at;
            // Set to zero here and raised below, so the line that shows the loss is counted as the
            // first.
            error_lines_ = 0;
            if (left_unread) {
                // The run the program left could not read its last samples:
                // the outage named then goes on until the adapter is found.
                lost_at_ = unread_since_;
            } else {
                outages_++;
                sinks_.event(event(EventKind::adapter_lost, at).add("port", "com" + std::to_string(*lost)));
            }
        }
        error_lines_++;
    }
}

// The event is sent before start_over, which sets line_number_ to zero, so lines_read tells how
// far the old file was read.
void Follower::restart(EventKind why, text::WallTime now) {
    restarts_++;
    sinks_.event(event(why, now).add("lines_read", std::to_string(line_number_)));
    start_over(now);
}

// Starts over without an event and without counting a restart.
void Follower::read_as_new(text::WallTime now) { start_over(now); }

// Clears what belongs to one file: the open run, the run boundary and the line number. The totals
// for the summary stay, and so does what is known of the device and a lost adapter.
void Follower::start_over(text::WallTime now) {
    if (figures_.run_open()) end_run(false, now);
    figures_.restart();
    boundary_ = reading::RunBoundary();
    samples_unread_ = false;
    line_number_ = 0;
    last_line_ = now;
}

void Follower::replayed(std::string_view text, std::string_view ending, const std::optional<text::WallTime> &received) {
    if (!received) {
        // Passing last_line_ as the time leaves the stall clock where it was, since the line does
        // not say when it came.
        line(text, ending, false, last_line_, true);
        return;
    }
    // The follower before named the stall once the stall time had passed.
    if (*received - last_line_ > stall_after_) check_stall(last_line_ + stall_after_ + milliseconds(1));
    line(text, ending, false, *received, false);
}

void Follower::check_stall(text::WallTime now) {
    // While the program has said that it cannot read the samples, no line
    // is due until one is read again: that silence is an outage, not a stall.
    if (stalled_ || samples_unread_ || state_ == State::waiting || state_ == State::ended ||
        now - last_line_ <= stall_after_)
        return;
    // Stays set until the next line, so one silence makes one event however often this is called.
    stalled_ = true;
    stalls_++;
    sinks_.event(event(EventKind::stalled, now)
                     .add("since", text::iso_time(last_line_))
                     .add("for", duration_text(stall_after_)));
    set_state(State::stalled);
}

// The stall is checked before the tick, so a sink that redraws on the tick already shows the new
// state.
void Follower::idle(text::WallTime now) {
    check_stall(now);
    sinks_.tick(now);
}

void Follower::end(text::WallTime now) {
    // Closed before the summary is made, so that its missing samples and any failed limit are in
    // the totals.
    if (figures_.run_open()) end_run(false, now);
    Event summary = event(EventKind::log_ended, now);
    summary.add("lines", std::to_string(lines_))
        .add("runs", std::to_string(runs_))
        .add("samples", std::to_string(samples_))
        .add("missing", std::to_string(figures_.missing_total()))
        .add("outages", std::to_string(outages_))
        .add("stalls", std::to_string(stalls_))
        .add("cut_lines", std::to_string(cut_lines_))
        .add("restarts", std::to_string(restarts_));
    // Given only when there are limits, so that a zero means every run met them and not that none
    // was judged.
    if (figures_.has_limits()) summary.add("runs_failed", std::to_string(figures_.failed_runs()));
    sinks_.event(summary);
    // The ended state also keeps check_stall quiet from here on. It is told before finish, which
    // must be the last call a sink gets.
    set_state(State::ended);
    sinks_.finish(now);
}

}  // namespace sensorlog::following
