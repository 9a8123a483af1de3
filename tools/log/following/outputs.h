// The writers of the follow mode, each a sink of the follower's records:
// the table (standard output and samples.csv), the stamped log (log.txt),
// the events (standard error, events.txt, and the status line on a
// terminal), the picture (its points reduced in memory, redrawn by gnuplot) and the
// page (index.html).
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tools/log/following/batched_stream.h"
#include "tools/log/following/events.h"
#include "tools/log/following/page.h"
#include "tools/log/following/plot.h"
#include "tools/log/following/run_report.h"
#include "tools/log/files/output.h"
#include "tools/log/picture/child.h"

namespace sensorlog::following {

// How a writer tells of a fault of its own (a file it cannot write).
using EventReceiver = std::function<void(const Event &)>;

// Tells the first failed write of standard output (a reader that went
// away, a full disk) as a write-failed event through tell.
void tell_failure_of(BatchedStream &stream, const EventReceiver &tell);

// A file of the output folder that grows; the first failure to write it is
// told, later ones are not, and following goes on.
class GrowingFile {
public:
    // The reason when it cannot be opened. With keep, what the file holds
    // stays and lines are added after it.
    outcome::Done open(const files::OutputFolder &folder, const std::string &name, bool keep, EventReceiver tell);
    bool is_open() const { return file_.is_open(); }
    // Its size once what was added is flushed.
    long long size() const { return file_.size(); }
    void add(const std::string &text) { pending_ += text; }
    // Writes what was added since the last flush.
    void flush();

private:
    files::AppendFile file_;
    EventReceiver tell_;
    std::string pending_;
    bool failure_told_ = false;
};

// The header of the followed table: the saved-log table with the time received first.
extern const char FOLLOW_TABLE_HEADER[];

class TableSink : public FollowSink {
public:
    // out: standard output, or none; file: samples.csv, or none, holding
    // kept_rows rows that a follower before wrote.
    TableSink(std::FILE *out, std::unique_ptr<GrowingFile> file, long kept_rows = 0);
    void sample(const SampleRecord &sample) override;
    void tick(text::WallTime /*now*/) override { flush(); }
    void finish(text::WallTime /*now*/) override { flush(); }
    void tell_through(const EventReceiver &tell) override { tell_failure_of(out_, tell); }
    // The replayed samples that samples.csv lacks (a follower killed before
    // it wrote their rows) are added to it.
    bool rebuilds() const override { return true; }
    void replay(bool on) override;

private:
    void flush();

    BatchedStream out_;
    std::unique_ptr<GrowingFile> file_;
    long kept_rows_;
    bool replaying_ = false;
    long replayed_ = 0;
};

// log.txt: "received<TAB>line" for every line, the line as it came.
class StampedLogSink : public FollowSink {
public:
    // flushed is called after each flush, so that what is kept of the
    // followed file's position matches what log.txt holds.
    StampedLogSink(std::unique_ptr<GrowingFile> file, std::function<void(long long)> flushed)
        : file_(std::move(file)), flushed_(std::move(flushed)) {}
    // Each line is written at once, before any event or row it makes: a
    // follower killed at any moment leaves log.txt ahead of the other files,
    // never behind them.
    void line(const LineRecord &line) override;
    void tick(text::WallTime /*now*/) override { flush(); }
    void finish(text::WallTime /*now*/) override { flush(); }

private:
    void flush();

    std::unique_ptr<GrowingFile> file_;
    std::function<void(long long)> flushed_;
};

// The stamp and the line of one line of log.txt (without its line end):
// false when it is none.
bool parse_stamped_line(std::string_view stamped, std::optional<text::WallTime> &received, std::string_view &text);

// Every event as one line on standard error and in events.txt; on a
// terminal, a status line below them, rewritten in place, with the missing
// samples of runs (the follower's, kept by the caller).
class EventSink : public FollowSink {
public:
    EventSink(std::FILE *err, bool terminal, std::unique_ptr<GrowingFile> file, const FollowedRuns &runs);
    void sample(const SampleRecord &sample) override;
    void event(const Event &event) override;
    void state(State state) override;
    void tick(text::WallTime now) override;
    void finish(text::WallTime now) override;
    bool rebuilds() const override { return true; }
    void replay(bool on) override { replaying_ = on; }

private:
    std::string status_text() const;
    void clear_status();
    void show_status();

    std::FILE *err_;
    bool terminal_;
    std::unique_ptr<GrowingFile> file_;
    const FollowedRuns &runs_;
    std::optional<SampleRecord> last_;
    State state_ = State::waiting;
    bool status_shown_ = false;
    std::string shown_;
    bool replaying_ = false;
};

// The picture: points reduced to what its width can show as samples come,
// drawn every `every`, and at the end. At a restart the replayed samples
// rebuild the reduction.
class PlotSink : public FollowSink {
public:
    struct Settings {
        const files::OutputFolder *folder = nullptr;
        std::chrono::milliseconds every{300000};
        FollowPlotOptions plot;
        std::string gnuplot_path;  // empty: not found
    };
    // drawn is called with the new picture's name after each picture drawn.
    PlotSink(Settings settings, EventReceiver tell, std::function<void(const std::string &, const std::string &)> drawn);
    void sample(const SampleRecord &sample) override;
    void tick(text::WallTime now) override;
    void finish(text::WallTime now) override;
    bool rebuilds() const override { return true; }

private:
    void add_missing_ticks(const SampleRecord &sample, int from);
    void start_drawing(text::WallTime now);
    void finished_drawing(const outcome::Done &drawn);
    void tell_failure(const std::string &reason);

    Settings settings_;
    EventReceiver tell_;
    std::function<void(const std::string &, const std::string &)> drawn_;
    FollowPlotData data_;
    int last_run_ = 0;
    int last_number_ = -1;
    std::optional<text::WallTime> last_time_;  // of the sample before, when it was drawn
    std::optional<text::WallTime> last_drawn_;
    bool changed_ = false;
    picture::PlotChild child_;
    bool failure_told_ = false;
};

// index.html, rewritten whole at most once a second while things change,
// with the missing samples and the report of runs (the follower's, kept by
// the caller).
class PageSink : public FollowSink {
public:
    PageSink(const files::OutputFolder &folder, std::string log_name, const FollowedRuns &runs, EventReceiver tell);
    void sample(const SampleRecord &sample) override;
    void event(const Event &event) override;
    void state(State state) override;
    void tick(text::WallTime now) override;
    void finish(text::WallTime now) override;
    bool rebuilds() const override { return true; }
    // A new picture (the name of its file in the folder), or why there is none fresh.
    void picture(const std::string &png, const std::string &note);

private:
    void write(text::WallTime now);

    const files::OutputFolder &folder_;
    const FollowedRuns &runs_;
    EventReceiver tell_;
    PageContent page_;
    bool changed_ = true;
    std::optional<text::WallTime> written_;
    bool failure_told_ = false;
};

}  // namespace sensorlog::following
