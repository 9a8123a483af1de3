/*
 * Turns the samples, lines and events of a followed log into what a user sees: table rows, a
 * stamped copy of the log, event and status lines, a gnuplot picture and an HTML page. Records
 * change a sink's state or its pending text as they come, while tick() starts the slower work and
 * finish() brings out the last state. A drawn picture reaches the page through a callback. Faults
 * go to a receiver that can hand them back to these same sinks, so the files, the picture and the
 * page mark a fault as told before telling it.
 */
#include "tools/log/following/outputs.h"

#include <cmath>

#include "tools/log/files/console.h"
#include "tools/log/reading/table.h"
#include "tools/log/following/follower.h"
#include "tools/log/picture/gnuplot.h"
#include "tools/log/picture/script.h"
#include "tools/log/report/runs.h"
#include "tools/log/text/run_colour.h"

namespace sensorlog::following {
namespace {

constexpr std::chrono::seconds PAGE_EVERY{1};
constexpr const char *PICTURE_NAME = "run.png";
constexpr const char *PAGE_NAME = "index.html";

Event fault(EventKind kind, text::WallTime now) {
    Event made;
    made.kind = kind;
    made.time = now;
    return made;
}

// A run's colour as the number gnuplot takes for "lc rgb variable".
long colour_number(int run) { return std::stol(text::run_colour(run).substr(1), nullptr, 16); }

// Takes the eight characters after the ten of the date and the separator: "2024-05-01T12:34:56Z"
// gives "12:34:56".
std::string time_of_day(text::WallTime time) { return text::iso_time(time).substr(11, 8); }

// A run's end as the page lists it: what its sentence says. The run's
// figures are in the page's report, so its list of events stays small.
Event run_end_told(const Event &ended) {
    Event told;
    told.kind = ended.kind;
    told.time = ended.time;
    for (const char *name : {"run", "complete", "received", "missing"}) told.add(name, ended.field(name));
    return told;
}

}  // namespace

// The receiver is copied into the callback, so it is still there when a write fails long after
// this call.
void tell_failure_of(BatchedStream &stream, const EventReceiver &tell) {
    stream.on_failure([tell](const std::string &reason) {
        tell(fault(EventKind::write_failed, text::WallClock::now())
                   .add("file", STANDARD_OUTPUT_NAME)
                   .add("reason", reason + "; nothing more is written to it"));
    });
}

const char FOLLOW_TABLE_HEADER[] = "received,run,sample,minute,pressure_hpa,temperature_c,status\n";

outcome::Done GrowingFile::open(const files::OutputFolder &folder, const std::string &name, bool keep, EventReceiver tell) {
    tell_ = std::move(tell);
    return file_.open(folder, name, keep);
}

// Pending text is dropped once a write was tried, whether it succeeded or not, so a full disk does
// not make memory grow. While the file is not open the text stays pending.
void GrowingFile::flush() {
    if (pending_.empty() || !file_.is_open()) return;
    outcome::Done written = file_.write(pending_);
    pending_.clear();
    if (written || failure_told_) return;
    // Set before telling: the event can come back to this very file through EventSink::event(),
    // and the nested flush must then fail quietly instead of telling again without end.
    failure_told_ = true;
    if (tell_)
        tell_(fault(EventKind::write_failed, text::WallClock::now())
                    .add("file", file_.path())
                    .add("reason", written.reason() + "; lines are not written to it until space is free"));
}

TableSink::TableSink(std::FILE *out, std::unique_ptr<GrowingFile> file, long kept_rows)
    : out_(out), file_(std::move(file)), kept_rows_(kept_rows) {
    // Standard output starts anew with each follower, so its header is written every time, unlike
    // that of the file.
    out_.add(FOLLOW_TABLE_HEADER);
    out_.flush();
    // A table kept from a follower before has its header already.
    if (file_ && file_->size() == 0) {
        file_->add(FOLLOW_TABLE_HEADER);
        file_->flush();
    }
}

// Counting starts from zero at both ends of a replay, so the count compared with kept_rows_ covers
// that replay alone.
void TableSink::replay(bool on) {
    replaying_ = on;
    replayed_ = 0;
}

void TableSink::sample(const SampleRecord &sample) {
    // The first kept_rows_ replayed samples are in the file already. With 3 kept rows and 5
    // replayed samples, the first three are passed over and the last two are appended, which fills
    // in rows that log.txt had but the table had not. Outside a replay the count does not move.
    if (replaying_ && ++replayed_ <= kept_rows_) return;
    // The number is written twice on purpose: with one sample a minute it is both the sample and
    // the minute column.
    std::string row = text::iso_time(sample.received) + ',' + std::to_string(sample.run) + ',' +
                      std::to_string(sample.number) + ',' + std::to_string(sample.number) + ',' +
                      sample.pressure_text + ',' + sample.temperature_text + ',' + reading::csv_field(sample.status) + '\n';
    // Standard output gets new samples only; replayed rows go to the file at most.
    if (!replaying_) out_.add(row);
    if (file_) file_->add(row);
}

void TableSink::flush() {
    out_.flush();
    if (file_) file_->flush();
}

// Stamp, tab, text and the line's own ending: parse_stamped_line() takes this form apart again,
// and a restart counts bytes of the followed log from the text and ending, so both must stay as
// they were read.
void StampedLogSink::line(const LineRecord &line) {
    file_->add(text::iso_time(line.received) + '\t' + line.text + line.ending);
    file_->flush();
}

void StampedLogSink::flush() {
    file_->flush();
    // Called after the file's flush, not before: the receiver stores how far the followed log was
    // taken over, and a position stored ahead of its lines would make a restart pass over them.
    if (flushed_) flushed_(file_->size());
}

// Splits at the first tab, so later tabs stay in the text. An empty stamp is valid and leaves
// received unset; a missing tab or an unreadable stamp gives false. The text is a view into
// stamped and lasts only as long as it does.
bool parse_stamped_line(std::string_view stamped, std::optional<text::WallTime> &received, std::string_view &text) {
    std::size_t tab = stamped.find('\t');
    if (tab == std::string_view::npos) return false;
    received.reset();
    if (tab > 0) {
        auto seconds = report::parse_utc_time(stamped.substr(0, tab));
        if (!seconds) return false;
        // Rounded, not cut off: a product such as 1.005 * 1000 comes out just below 1005 in
        // floating point and would lose a millisecond.
        received = text::WallTime(std::chrono::milliseconds(std::llround(*seconds * 1000)));
    }
    text = stamped.substr(tab + 1);
    return true;
}

EventSink::EventSink(std::FILE *err, bool terminal, std::unique_ptr<GrowingFile> file, const FollowedRuns &runs)
    : err_(err), terminal_(terminal), file_(std::move(file)), runs_(runs) {}

// Taken during a replay too, unlike events, so that the status line knows the last sample right
// after a restart.
void EventSink::sample(const SampleRecord &sample) { last_ = sample; }

void EventSink::event(const Event &event) {
    if (replaying_) return;
    std::string line = event_line(event) + '\n';
    // The status line is taken away first, or the event would be written onto the end of it; the
    // next tick shows it again.
    clear_status();
    files::write_error_text(err_, line);
    std::fflush(err_);
    if (file_) {
        file_->add(line);
        file_->flush();
    }
}

void EventSink::state(State state) { state_ = state; }

void EventSink::tick(text::WallTime /*now*/) { show_status(); }

void EventSink::finish(text::WallTime /*now*/) {
    clear_status();
    if (file_) file_->flush();
}

std::string EventSink::status_text() const {
    std::string text = state_name(state_);
    if (last_) {
        // The degree sign is the UTF-8 pair C2 B0. The literal is split before the C because a hex
        // escape takes in every hex digit that follows it.
        text += ", run " + std::to_string(last_->run) + ", sample " + std::to_string(last_->number) + " of " +
                std::to_string(reading::LAST_SAMPLE) + ", " + last_->pressure_text + " hPa, " +
                last_->temperature_text + " \xC2\xB0" "C";
        text += ", " + std::to_string(runs_.missing_total()) + " missing";
        // A due time needs a known time to count from and a sample still to come in the run:
        // received at 12:00:30, the next is due at 12:01:30.
        if (last_->received && last_->number < reading::LAST_SAMPLE)
            text += ", next due " + time_of_day(*last_->received + SAMPLE_INTERVAL);
    }
    return text;
}

void EventSink::clear_status() {
    if (!terminal_ || !status_shown_) return;
    files::write_error_text(err_, files::status_rewrite(shown_, ""));
    status_shown_ = false;
}

void EventSink::show_status() {
    if (!terminal_) return;
    std::string text = status_text();
    // Nothing is written while the text stays the same. After clear_status() it is written again
    // even if equal, because status_shown_ is false then.
    if (status_shown_ && text == shown_) return;
    files::write_error_text(err_, files::status_rewrite(status_shown_ ? shown_ : "", text));
    std::fflush(err_);
    shown_ = text;
    status_shown_ = true;
}

// The width is read from settings_ because the parameter has been moved from by then; this needs
// settings_ declared before data_.
PlotSink::PlotSink(Settings settings, EventReceiver tell,
                   std::function<void(const std::string &, const std::string &)> drawn)
    : settings_(std::move(settings)), tell_(std::move(tell)), drawn_(std::move(drawn)),
      data_(settings_.plot.width) {}

// Needs a sample with a known time, and must run before last_time_ moves on. With sample 3 at
// 12:03 and sample 6 at 12:06, from is 4 and count 2, so the ticks fall at 12:04 and 12:05. With
// no earlier time in the run, they all fall at this sample's time.
void PlotSink::add_missing_ticks(const SampleRecord &sample, int from) {
    // The missing samples were due between the sample before (when it was
    // drawn, in the same run) and this one: their ticks share that time out
    // evenly.
    long colour = colour_number(sample.run);
    text::WallTime after = *sample.received;
    text::WallTime before = last_time_ && sample.run == last_run_ ? *last_time_ : after;
    int count = sample.number - from;
    for (int i = 1; i <= count; i++) {
        text::WallTime due = before + (after - before) * i / (count + 1);
        double seconds = std::chrono::duration<double>(due.time_since_epoch()).count();
        data_.ticks.add({seconds, {}, plot_seconds(due) + ' ' + std::to_string(colour)}, true);
        data_.missing++;
    }
}

void PlotSink::sample(const SampleRecord &sample) {
    bool same_run = sample.run == last_run_;
    // A run counts from sample 0, so one first seen at sample 3 has three missing.
    int expected = same_run ? last_number_ + 1 : 0;
    // Samples whose time is not known stay out of the picture.
    if (sample.received) {
        if (sample.number > expected) add_missing_ticks(sample, expected);
        // The line breaks at a new run, after a gap, and after samples not drawn.
        bool breaks = !same_run || sample.number != expected || !last_time_;
        double seconds = std::chrono::duration<double>(sample.received->time_since_epoch()).count();
        data_.lines.add({seconds,
                         {sample.pressure, sample.temperature},
                         plot_seconds(*sample.received) + ' ' + sample.pressure_text + ' ' + sample.temperature_text +
                             ' ' + std::to_string(colour_number(sample.run))},
                        breaks);
        if (data_.points == 0) data_.first = *sample.received;
        data_.last = *sample.received;
        data_.points++;
        data_.pressure.add(sample.pressure);
        data_.temperature.add(sample.temperature);
        data_.runs.insert(sample.run);
        // Holds the set to 64 runs, so it does not grow with the log.
        if (data_.runs.size() > 64) data_.runs.erase(data_.runs.begin());
        changed_ = true;
    }
    // Moved on for samples without a time as well: their numbers then do not count as missing, and
    // the empty last_time_ breaks the line at the next drawn sample.
    last_time_ = sample.received;
    last_run_ = sample.run;
    last_number_ = sample.number;
}

void PlotSink::tell_failure(const std::string &reason) {
    if (failure_told_) return;
    failure_told_ = true;
    tell_(fault(EventKind::picture_failed, text::WallClock::now())
                .add("reason", reason + "; the page goes on without a fresh picture"));
}

void PlotSink::finished_drawing(const outcome::Done &drawn) {
    // The next picture is due `every` after this one ended.
    last_drawn_ = text::WallClock::now();
    if (drawn) {
        // A picture that worked lets the next failure be told again.
        failure_told_ = false;
        drawn_(PICTURE_NAME, "");
        return;
    }
    tell_failure(drawn.reason());
    drawn_("", "the picture is not fresh: " + drawn.reason());
}

void PlotSink::start_drawing(text::WallTime now) {
    last_drawn_ = now;
    // Cleared before gnuplot starts, so that samples coming while it draws set it again and lead
    // to another picture.
    changed_ = false;
    if (settings_.gnuplot_path.empty()) {
        std::string reason = "gnuplot is missing (not found on PATH); install it, " + picture::gnuplot_install_hint();
        tell_failure(reason);
        drawn_("", "no picture: " + reason);
        return;
    }
    outcome::Done started =
        child_.start(settings_.gnuplot_path, follow_plot_script(data_, settings_.plot), *settings_.folder, PICTURE_NAME);
    // Only a failed start is dealt with here; a started child is collected by a later tick() or by
    // finish().
    if (!started) finished_drawing(started);
}

// Collects a finished child first, since that sets the time the next picture is counted from: with
// `every` at 5 minutes, a drawing that ended at 12:00:04 makes the next due at 12:05:04. The first
// picture comes at the first tick with a point to draw.
void PlotSink::tick(text::WallTime now) {
    if (auto result = child_.check()) finished_drawing(*result);
    if (child_.running() || data_.points == 0 || !changed_) return;
    if (!last_drawn_ || now - *last_drawn_ >= settings_.every) start_drawing(now);
}

void PlotSink::finish(text::WallTime now) {
    if (child_.running()) finished_drawing(child_.finish());
    // After a picture that failed (gnuplot hanging, say) the end is not kept
    // waiting for another.
    if (data_.points == 0 || failure_told_) return;
    // Drawn whatever `every` and changed_ say. Without gnuplot no child runs afterwards, hence the
    // check before waiting for it.
    start_drawing(now);
    if (child_.running()) finished_drawing(child_.finish());
}

PageSink::PageSink(const files::OutputFolder &folder, std::string log_name, const FollowedRuns &runs,
                   EventReceiver tell)
    : folder_(folder), runs_(runs), tell_(std::move(tell)) {
    page_.log_name = std::move(log_name);
}

void PageSink::sample(const SampleRecord &sample) {
    page_.last = sample;
    page_.samples++;
    if (!sample.received) page_.old_samples++;
    page_.recent.push_back(sample);
    if (page_.recent.size() > PAGE_SAMPLES) page_.recent.pop_front();
    changed_ = true;
}

void PageSink::event(const Event &event) {
    switch (event.kind) {
    case EventKind::run_started: page_.runs++; break;
    case EventKind::adapter_lost: page_.outages++; break;
    case EventKind::stalled: page_.stalls++; break;
    case EventKind::waiting:
    case EventKind::following:
    case EventKind::log_ended: changed_ = true; return;
    default: break;
    }
    // Gaps have a list of their own, so that many of them cannot push run ends and outages off the
    // page. Each list keeps its newest PAGE_EVENTS entries and counts those it dropped.
    bool gap = event.kind == EventKind::samples_missing;
    std::deque<Event> &kept = gap ? page_.gaps : page_.events;
    kept.push_back(event.kind == EventKind::run_ended ? run_end_told(event) : event);
    if (kept.size() > PAGE_EVENTS) {
        kept.pop_front();
        (gap ? page_.gaps_left_out : page_.events_left_out)++;
    }
    changed_ = true;
}

void PageSink::state(State state) {
    page_.state = state;
    changed_ = true;
    written_.reset();  // a new state is shown at the next tick
}

void PageSink::picture(const std::string &png, const std::string &note) {
    // An empty name or a file that cannot be read leaves the picture before in place; only the
    // note changes.
    if (!png.empty()) {
        if (auto drawn = folder_.read(png)) page_.picture_png = *drawn;
    }
    page_.picture_note = note;
    changed_ = true;
}

void PageSink::tick(text::WallTime now) {
    // Changes within a second of the last write wait for a later tick; changed_ stays set until
    // then.
    if (changed_ && (!written_ || now - *written_ >= PAGE_EVERY)) write(now);
}

// Writes without asking whether a second has passed, so the last changes are not left out.
void PageSink::finish(text::WallTime now) { write(now); }

void PageSink::write(text::WallTime now) {
    page_.updated = now;
    written_ = now;
    // Cleared before the write, because telling a failure can come back into event(), which sets
    // it again; clearing it afterwards would lose that change.
    changed_ = false;
    page_.missing = runs_.missing_total();
    page_.report_section = runs_.html_section(page_.log_name);
    outcome::Done written = folder_.replace(PAGE_NAME, page_html(page_));
    if (written) {
        failure_told_ = false;
        return;
    }
    if (failure_told_) return;
    failure_told_ = true;
    tell_(fault(EventKind::page_failed, now)
                .add("file", folder_.path_of(PAGE_NAME))
                .add("reason", written.reason() + "; the page keeps its last whole version"));
}

}  // namespace sensorlog::following
