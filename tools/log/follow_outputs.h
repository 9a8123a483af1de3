// The writers of the follow mode, each a sink of the follower's records:
// the table (standard output and samples.csv), the stamped log (log.txt),
// the events (standard error, events.txt, and the status line on a
// terminal), the picture (its points in files, redrawn by gnuplot) and the
// page (index.html).
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tools/log/batched_stream.h"
#include "tools/log/follow_events.h"
#include "tools/log/follow_page.h"
#include "tools/log/follow_plot.h"
#include "tools/log/output_files.h"
#include "tools/log/plot_child.h"

namespace sensorlog {

// How a writer tells of a fault of its own (a file it cannot write).
using Report = std::function<void(const Event &)>;

// A file of the output folder that grows; the first failure to write it is
// told, later ones are not, and following goes on.
class GrowingFile {
public:
    // The reason when it cannot be made, else "".
    std::string open(const std::string &path, Report report);
    bool is_open() const { return file_.is_open(); }
    void add(const std::string &text) { pending_ += text; }
    // Writes what was added since the last flush.
    void flush();

private:
    AppendFile file_;
    Report report_;
    std::string pending_;
    bool failure_told_ = false;
};

// The missing samples so far, from the events that name them.
class MissingCount {
public:
    void count(const Event &event);
    long total() const { return total_; }

private:
    long total_ = 0;
    long in_run_ = 0;  // of the current run, named as they were skipped
};

// The header of the followed table: the saved-log table with the time received first.
extern const char FOLLOW_TABLE_HEADER[];

class TableSink : public FollowSink {
public:
    // out: standard output, or none; file: samples.csv, or none.
    TableSink(std::FILE *out, std::unique_ptr<GrowingFile> file);
    void sample(const SampleRecord &sample) override;
    void tick(WallTime /*now*/) override { flush(); }
    void finish(WallTime /*now*/) override { flush(); }

private:
    void flush();

    BatchedStream out_;
    std::unique_ptr<GrowingFile> file_;
};

// log.txt: "received<TAB>line" for every line, the line as it came.
class StampedLogSink : public FollowSink {
public:
    explicit StampedLogSink(std::unique_ptr<GrowingFile> file) : file_(std::move(file)) {}
    void line(const LineRecord &line) override;
    void tick(WallTime /*now*/) override { file_->flush(); }
    void finish(WallTime /*now*/) override { file_->flush(); }

private:
    std::unique_ptr<GrowingFile> file_;
};

// Every event as one line on standard error and in events.txt; on a
// terminal, a status line below them, rewritten in place.
class EventSink : public FollowSink {
public:
    EventSink(std::FILE *err, bool terminal, std::unique_ptr<GrowingFile> file);
    void sample(const SampleRecord &sample) override;
    void event(const Event &event) override;
    void state(State state) override;
    void tick(WallTime now) override;
    void finish(WallTime now) override;

private:
    std::string status_text() const;
    void clear_status();
    void show_status();

    std::FILE *err_;
    bool terminal_;
    std::unique_ptr<GrowingFile> file_;
    std::optional<SampleRecord> last_;
    State state_ = State::waiting;
    MissingCount missing_;
    bool status_shown_ = false;
    std::string shown_;
};

// The picture: points appended to files as samples come, drawn every
// `every`, and at the end.
class PlotSink : public FollowSink {
public:
    struct Settings {
        std::string folder;
        std::chrono::milliseconds every{300000};
        FollowPlotOptions plot;
        std::string gnuplot_path;  // empty: not found
    };
    // drawn is called with the new picture's path after each picture drawn.
    PlotSink(Settings settings, Report report, std::function<void(const std::string &, const std::string &)> drawn);
    // The reason when its files cannot be made, else "".
    std::string open();
    void sample(const SampleRecord &sample) override;
    void tick(WallTime now) override;
    void finish(WallTime now) override;

private:
    void add_missing_ticks(const SampleRecord &sample, int from);
    void start_drawing(WallTime now);
    void finished_drawing(const std::string &failure);
    void tell_failure(const std::string &reason);

    Settings settings_;
    Report report_;
    std::function<void(const std::string &, const std::string &)> drawn_;
    GrowingFile points_;
    GrowingFile missing_;
    FollowPlotData data_;
    int last_run_ = 0;
    int last_number_ = -1;
    std::optional<WallTime> last_time_;  // of the sample before, when it was drawn
    std::optional<WallTime> last_drawn_;
    bool changed_ = false;
    PlotChild child_;
    bool failure_told_ = false;
};

// index.html, rewritten whole at most once a second while things change.
class PageSink : public FollowSink {
public:
    PageSink(std::string path, std::string log_name, Report report);
    void sample(const SampleRecord &sample) override;
    void event(const Event &event) override;
    void state(State state) override;
    void tick(WallTime now) override;
    void finish(WallTime now) override;
    // A new picture (its bytes), or why there is none fresh.
    void picture(const std::string &png, const std::string &note);
    // Where the runs' report comes from, asked each time the page is written.
    void report_from(std::function<std::string()> section) { report_section_ = std::move(section); }

private:
    void write(WallTime now);

    std::string path_;
    Report report_;
    PageContent page_;
    std::function<std::string()> report_section_;
    MissingCount missing_;
    bool changed_ = true;
    std::optional<WallTime> written_;
    bool failure_told_ = false;
};

}  // namespace sensorlog
