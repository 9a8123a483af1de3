// What the follower makes of a log as it reads it: every line with the time
// it came, every logging sample as one record, what a watcher must know as
// events (each kind with its fields and their types, declared once), and
// the state of the watched run. Every output of the follow mode
// (the table, the stamped log, the events, the page, the picture's points,
// and any further writer) is a sink that receives these records; no sink
// reads another's text.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/log/text/iso_time.h"

namespace sensorlog::following {

class FollowedRuns;

// One line of the log as received, without its line end ("\n" or "\r\n").
struct LineRecord {
    std::optional<text::WallTime> received;  // none: the line was in the file before following began
    std::size_t number = 0;            // from 1, counted from the start of the file being read
    std::string text;                  // byte for byte; a line cut at the longest length holds its first part
    bool cut = false;                  // longer than the longest line kept: text is its start
    std::string ending;                // "\n", "\r\n", or "" for a last line that had none
};

// A logging sample as the follower sees it.
struct SampleRecord {
    std::optional<text::WallTime> received;  // none: the line was in the file before following began
    int run = 0;                       // 1 for the first logging run watched
    int number = 0;                    // the number printed in parentheses, 0 to 1999
    double pressure = 0;               // hPa (as logged: the measured value + 37.84)
    double temperature = 0;            // degrees Celsius
    std::string pressure_text;         // exactly as printed
    std::string temperature_text;
    std::string status;                // the status texts before the values, without their last ", "
    std::string rom;                   // the ROM number, as printed, of the device whose ROM line came last
                                       // before the run (the one logged); empty when none was seen
    std::string port;                  // "com3": the port the adapter was found on; empty when not seen
    std::size_t line = 0;              // line number in the log, from 1
};

// What happened. Each kind's name (event_name) and fields (event_fields)
// are declared once, in events.cpp; the names are stable: they are what
// the events file and other writers print.
enum class EventKind {
    waiting,             // the log is not there yet: waiting for it
    following,           // following began
    run_started,         // a logging run began
    samples_missing,     // numbers skipped, seen when a later sample came
    adapter_lost,        // the first "ERROR comN" after the adapter was found; inside a run, the
                         // program's line that a sample was not read
    adapter_back,        // the adapter was found again; inside a run, the program's line that
                         // samples are read again
    stalled,             // no line for longer than the stall time
    lines_again,         // lines came again after a stall
    run_ended,           // a run ended, with its figures and its record
    limit_failed,        // a run that ended did not meet a limit
    log_replaced,        // the file was replaced (another inode): read again from its start
    log_truncated,       // the file was cut shorter: read again from its start
    line_cut,            // a line longer than the longest kept was cut
    write_failed,        // a file of the output folder could not be written (once per file)
    picture_failed,      // the picture could not be drawn or kept (said once a stretch of failures)
    page_failed,         // the page could not be written (said once a stretch of failures)
    follower_restarted,  // a follower started again on a folder another one wrote goes on with what it holds
    messages_dropped,    // messages the full queue for a broker had to drop
    log_ended,           // the summary of everything watched
};

// The stable text name of a kind: "run-started", "samples-missing", ...
const char *event_name(EventKind kind);

// What a field's value is, as the events file shows it: the JSON records
// give each as a value of its type.
enum class FieldType {
    text,      // a name, a reason, a ROM number: a text even when it looks like a number
    integer,   // a count or a sample number
    number,    // a figure, with the decimals it was made with
    time,      // ISO 8601 UTC, "" when not known
    duration,  // "2m05s", "" when not known
    yes_no,    // "yes" or "no"
};

// A field an event may carry. In a name, "N" stands for a number of the
// event's own: outage_N_lost is outage_1_lost, outage_2_lost, ...
struct FieldDeclaration {
    std::string_view name;
    FieldType type;
};

// The fields an event of kind carries, in the order it gives them; a field
// that a kind gives only at times (a figure the run cannot give) is here
// all the same.
const std::vector<FieldDeclaration> &event_fields(EventKind kind);

// The type of the field called name in an event of kind: as its kind
// declares it, else as the kind that declares that name does (a name has
// one type in every kind); none when no kind declares it.
std::optional<FieldType> field_type(EventKind kind, std::string_view name);

// Every kind, in the order of the enumeration.
const std::vector<EventKind> &event_kinds();

struct EventField {
    std::string name;
    std::string value;
};

struct Event {
    EventKind kind = EventKind::following;
    std::optional<text::WallTime> time;     // when it was seen; none for what lines already in the file showed
    std::vector<EventField> fields;   // in the order they are printed

    Event &add(std::string name, std::string value) {
        fields.push_back({std::move(name), std::move(value)});
        return *this;
    }
    // The value of the field called name, or an empty text.
    std::string field(const std::string &name) const {
        for (const EventField &f : fields)
            if (f.name == name) return f.value;
        return {};
    }
};

// The names of the fields of event that its kind does not declare, in
// their order: none for every event the follower and its sinks make.
std::vector<std::string> undeclared_fields(const Event &event);

// The one line the events file and standard error show for an event:
// "<time> <name> name=value name=value ..." (time "-" when not known;
// a value with a space or a quote is quoted).
std::string event_line(const Event &event);

// The state of the watched run.
enum class State {
    waiting,       // the log is not there yet
    running,       // lines come
    stalled,       // no line for longer than the stall time
    adapter_lost,  // the program prints ERROR lines for its adapter's port, or said it cannot read the samples
    ended,         // the log ended, or the tool was stopped
};

// Every state, in the order above.
inline constexpr State STATES[] = {State::waiting, State::running, State::stalled, State::adapter_lost, State::ended};

// "waiting", "running", "stalled", "adapter-lost", "ended": kebab-case, as the event names.
const char *state_name(State state);

// A receiver of the follower's records. Every call has a default that does
// nothing, so a sink overrides only what it writes. Calls come in the order
// things happened: a line, then the sample or events it makes.
class FollowSink {
public:
    FollowSink() = default;
    virtual ~FollowSink() = default;
    FollowSink(const FollowSink &) = delete;
    FollowSink &operator=(const FollowSink &) = delete;

    virtual void line(const LineRecord & /*line*/) {}
    virtual void sample(const SampleRecord & /*sample*/) {}
    virtual void event(const Event & /*event*/) {}
    virtual void state(State /*state*/) {}
    // The clock moved on with no line (called about once a second and
    // after each batch of lines): for sinks that redraw on a timer.
    virtual void tick(text::WallTime /*now*/) {}
    // Following ends; the last call a sink receives.
    virtual void finish(text::WallTime /*now*/) {}
    // For a sink with events of its own to tell: how to tell them to every
    // sink, given once the follower is there.
    virtual void tell_through(const std::function<void(const Event &)> & /*tell*/) {}
    // For a sink made before the follower that shows the runs' figures: the
    // follower's, given once it has rebuilt what a follower before kept
    // (at a restart) and before it reads a line. They live as long as the
    // follower and are read on its thread; when an event reaches a sink,
    // they already count what the event tells.
    virtual void figures_from(const FollowedRuns & /*figures*/) {}
    // Whether the sink takes the records of the lines a follower before
    // this one kept (replayed at a restart, to rebuild what it shows). Only
    // such sinks receive them, told when the replay begins and ends, and
    // they write none of them where the follower before already did.
    virtual bool rebuilds() const { return false; }
    virtual void replay(bool /*on*/) {}
};

// The sinks the follower calls, in the order they were added.
class FollowSinks {
public:
    void add(std::unique_ptr<FollowSink> sink) { sinks_.push_back(std::move(sink)); }

    void line(const LineRecord &line) const {
        for (const auto &sink : sinks_)
            if (takes(*sink)) sink->line(line);
    }
    void sample(const SampleRecord &sample) const {
        for (const auto &sink : sinks_)
            if (takes(*sink)) sink->sample(sample);
    }
    void event(const Event &event) const {
        for (const auto &sink : sinks_)
            if (takes(*sink)) sink->event(event);
    }
    void state(State state) const {
        for (const auto &sink : sinks_)
            if (takes(*sink)) sink->state(state);
    }
    // From replay(true) to replay(false) only the sinks that rebuild take records.
    void replay(bool on) {
        replaying_ = on;
        for (const auto &sink : sinks_)
            if (sink->rebuilds()) sink->replay(on);
    }
    void tick(text::WallTime now) const {
        for (const auto &sink : sinks_) sink->tick(now);
    }
    void finish(text::WallTime now) const {
        for (const auto &sink : sinks_) sink->finish(now);
    }
    void tell_through(const std::function<void(const Event &)> &tell) const {
        for (const auto &sink : sinks_) sink->tell_through(tell);
    }
    void figures_from(const FollowedRuns &figures) const {
        for (const auto &sink : sinks_) sink->figures_from(figures);
    }

private:
    bool takes(const FollowSink &sink) const { return !replaying_ || sink.rebuilds(); }

    std::vector<std::unique_ptr<FollowSink>> sinks_;
    bool replaying_ = false;
};

}  // namespace sensorlog::following
