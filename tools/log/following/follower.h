// Follows a sensortest log line by line as it comes: stamps each line,
// makes a record of each logging sample, tells where runs begin and end,
// where samples were skipped, when the adapter went away and came back and
// when lines stopped coming, and hands all of it to its sinks. Its figures
// (figures()) are the one count of the runs, which sinks read as they are:
// of the runs that ended only the last few are kept, and of the current
// run its samples, so memory does not grow with the log.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "tools/log/following/events.h"
#include "tools/log/following/run_report.h"
#include "tools/log/reading/lines.h"

namespace sensorlog::following {

// One sample a minute.
using reading::SAMPLE_INTERVAL;

// "45s", "3m", "2m05s", "1h02m03s": a duration as the events show it.
std::string duration_text(std::chrono::milliseconds duration);
// "90s", "5m", "2h", "1h30m": a duration as the command line takes it;
// nothing when text is not one, or not above zero.
std::optional<std::chrono::milliseconds> parse_duration(const std::string &text);

class Follower {
public:
    Follower(const FollowSinks &sinks, std::chrono::milliseconds stall_after, text::WallTime now);

    // The log is not there yet.
    void waiting(const std::string &log_name, text::WallTime now);
    // Following of log_name began.
    void following(const std::string &log_name, text::WallTime now);
    // One line as read; old: it was in the file before following began, so
    // its time is not known.
    void line(std::string_view text, std::string_view ending, bool cut, text::WallTime now, bool old);
    // The file is read again from its start: why is log_replaced or log_truncated.
    void restart(EventKind why, text::WallTime now);
    // A line a follower before this one kept (received: its stamp, none for
    // a line it found old), replayed at a restart: it goes the way a line
    // read goes, and a stop of the lines between two longer than the stall
    // time was a stall.
    void replayed(std::string_view text, std::string_view ending, const std::optional<text::WallTime> &received);
    // The log is read as new from its start (not the file the follower
    // before read): the run that was open ends.
    void read_as_new(text::WallTime now);
    // No line came: says so once the stall time has passed, and lets the sinks redraw.
    void idle(text::WallTime now);
    // The log ended (or the tool was stopped): ends the open run, gives the
    // summary, marks the state ended.
    void end(text::WallTime now);
    // Tells every sink an event of a sink's own (a file it cannot write, a
    // picture it cannot draw) or of the mode's (a restart on a kept folder).
    void tell(const Event &event) { sinks_.event(event); }

    // Checks every run at its end against limits (kept by the caller; null:
    // no limits): a limit not met is an event, and the summary counts the runs.
    void check_against(const report::Limits *limits) { figures_.check_against(limits); }
    // The figures of the runs that ended and of the current one so far.
    // They live as long as the follower; a sink may keep a reference.
    const FollowedRuns &figures() const { return figures_; }

    // When the stall event is due, if lines stop now.
    text::WallTime stall_due() const { return last_line_ + stall_after_; }
    State current_state() const { return state_; }
    // Over everything watched so far.
    std::size_t watched_lines() const { return lines_; }
    long watched_samples() const { return samples_; }
    int watched_runs() const { return runs_; }

private:
    void sample(reading::Sample &parsed, const std::optional<text::WallTime> &at, std::size_t line_number);
    void pass_line(std::string_view text, const std::optional<text::WallTime> &at);
    void outage(const reading::OutageLine &line, const std::optional<text::WallTime> &at);
    void start_run(int first_sample, const std::optional<text::WallTime> &at);
    void end_run(bool complete, const std::optional<text::WallTime> &at);
    void tell_verdicts(const FollowedRun &run, const std::optional<text::WallTime> &at);
    void samples_missing(int first, int last, const std::optional<text::WallTime> &at);
    void set_state(State state);
    void check_stall(text::WallTime now);
    void start_over(text::WallTime now);
    State settled_state() const {
        return adapter_lost_ || samples_unread_ ? State::adapter_lost : State::running;
    }
    Event event(EventKind kind, const std::optional<text::WallTime> &at) const;

    const FollowSinks &sinks_;
    std::chrono::milliseconds stall_after_;
    State state_ = State::waiting;

    std::size_t line_number_ = 0;
    text::WallTime last_line_;
    bool stalled_ = false;

    reading::RunBoundary boundary_;
    FollowedRuns figures_;
    int runs_ = 0;

    // The pass the program is in: its port and the device it handles.
    reading::DeviceTracker device_;
    bool adapter_found_ = false;
    // Between runs: ERROR lines for the port the adapter was found on.
    bool adapter_lost_ = false;
    std::optional<text::WallTime> lost_at_;
    int error_lines_ = 0;
    // Inside a run: the program said samples were not read, and none has
    // been read since.
    bool samples_unread_ = false;
    std::optional<text::WallTime> unread_since_;

    // Over everything watched.
    std::size_t lines_ = 0;
    long samples_ = 0;
    int outages_ = 0;
    int stalls_ = 0;
    int cut_lines_ = 0;
    int restarts_ = 0;
};

}  // namespace sensorlog::following
