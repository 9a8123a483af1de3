#include "tools/log/follow_mode.h"

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "tools/log/console.h"
#include "tools/log/follow_outputs.h"
#include "tools/log/follower.h"
#include "tools/log/gnuplot_process.h"
#include "tools/log/line_reader.h"
#include "tools/log/log_source.h"
#include "tools/log/saved_log.h"

namespace sensorlog {
namespace {

constexpr int EXIT_BAD_OUTPUT = 2;  // also bad limits
constexpr std::chrono::milliseconds LONGEST_SLEEP{1000};

void complain(const std::string &message) { std::cerr << "sensortest-log: " << message << "\n"; }

// The follower's sinks: the outputs of the tool, then the extra ones. The
// follower is known only once it is made, after its sinks; reports of the
// sinks' own faults go through it to every sink.
class Outputs {
public:
    Follower *follower = nullptr;
    FollowSinks sinks;

    Report report() {
        return [this](const Event &event) {
            if (follower) follower->report(event);
        };
    }

    std::unique_ptr<GrowingFile> file(const std::string &path, std::string &failure) {
        auto made = std::make_unique<GrowingFile>();
        std::string reason = made->open(path, report());
        if (!reason.empty() && failure.empty()) failure = "cannot write " + path + ": " + reason;
        return made;
    }
};

// Builds the outputs; the reason when the folder cannot be used, else "".
std::string build_outputs(const FollowOptions &options, Outputs &outputs) {
    const std::string &dir = options.out_dir;
    std::string failure;
    if (!dir.empty()) {
        std::string prepared = prepare_folder(dir);
        if (!prepared.empty()) return "cannot use " + dir + " as the output folder: " + prepared;
    }
    auto in_dir = [&](const char *name) {
        return dir.empty() ? nullptr : outputs.file(dir + "/" + name, failure);
    };
    auto table = in_dir("samples.csv");
    auto stamped = in_dir("log.txt");
    auto events = in_dir("events.txt");
    if (!failure.empty()) return failure;

    outputs.sinks.add(std::make_unique<EventSink>(stderr, error_is_terminal(), std::move(events)));
    if (!dir.empty()) {
        outputs.sinks.add(std::make_unique<StampedLogSink>(std::move(stamped)));
        auto page = std::make_unique<PageSink>(dir + "/index.html", shown_name(options.log_path), outputs.report());
        page->report_from([&outputs, name = shown_name(options.log_path)] {
            return outputs.follower ? outputs.follower->figures().html_section(name) : std::string();
        });
        PageSink *page_sink = page.get();
        PlotSink::Settings plot;
        plot.folder = dir;
        plot.every = options.every;
        plot.plot.width = options.width;
        plot.plot.height = options.height;
        plot.plot.log_name = shown_name(options.log_path);
        plot.gnuplot_path = find_on_path("gnuplot", search_path()).value_or("");
        auto picture = std::make_unique<PlotSink>(
            plot, outputs.report(),
            [page_sink](const std::string &png, const std::string &note) { page_sink->picture(png, note); });
        std::string opened = picture->open();
        if (!opened.empty()) return "cannot write the picture's points in " + dir + ": " + opened;
        // The picture before the page, so that the last page holds the last picture.
        outputs.sinks.add(std::move(picture));
        outputs.sinks.add(std::move(page));
    }
    // The table last: its rows reach standard output as soon as the line is read.
    outputs.sinks.add(std::make_unique<TableSink>(options.table_on_stdout ? stdout : nullptr, std::move(table)));
    return "";
}

void add_extra(Outputs &outputs, FollowSinks &extra) {
    struct Forward : FollowSink {
        explicit Forward(FollowSinks &to) : to_(to) {}
        void line(const LineRecord &line) override { to_.line(line); }
        void sample(const SampleRecord &sample) override { to_.sample(sample); }
        void event(const Event &event) override { to_.event(event); }
        void state(State state) override { to_.state(state); }
        void tick(WallTime now) override { to_.tick(now); }
        void finish(WallTime now) override { to_.finish(now); }
        FollowSinks &to_;
    };
    outputs.sinks.add(std::make_unique<Forward>(extra));
}

// Waits for the log to be there; false when a stop came first.
bool wait_for_log(LogSource &source, Follower &follower, const std::string &name) {
    bool said = false;
    while (!source.open()) {
        if (stop_requested()) return false;
        if (!said) follower.waiting(name + " (" + source.error() + ")", WallClock::now());
        said = true;
        source.wait(LONGEST_SLEEP);
        follower.idle(WallClock::now());
    }
    return true;
}

void follow_source(LogSource &source, Follower &follower) {
    bool old = false;
    LineReader reader([&](std::string_view text, std::string_view ending, bool cut) {
        follower.line(text, ending, cut, WallClock::now(), old);
    });
    while (!stop_requested()) {
        LogSource::Read read = source.read();
        if (read.what == LogSource::What::data) {
            old = read.old;
            reader.feed(read.bytes);
            // The rows of what was read reach their files now, however much more is waiting.
            follower.idle(WallClock::now());
            continue;
        }
        if (read.what == LogSource::What::ended || read.what == LogSource::What::failed) {
            if (read.what == LogSource::What::failed) complain("cannot read on: " + source.error());
            break;
        }
        WallTime now = WallClock::now();
        if (read.what == LogSource::What::replaced || read.what == LogSource::What::truncated) {
            reader.end();
            follower.restart(read.what == LogSource::What::replaced ? EventKind::log_replaced
                                                                    : EventKind::log_truncated,
                             now);
            continue;
        }
        follower.idle(now);
        // Awake in time to name a stall; once it is named, only the usual tick.
        auto until_stall = std::chrono::duration_cast<std::chrono::milliseconds>(follower.stall_due() - now);
        bool stalled = follower.current_state() == State::stalled;
        source.wait(stalled ? LONGEST_SLEEP
                            : std::clamp(until_stall + std::chrono::milliseconds(1), std::chrono::milliseconds(1),
                                         LONGEST_SLEEP));
    }
    reader.end();
}

}  // namespace

int follow_log(const FollowOptions &options, FollowSinks &extra) {
    // The limits are read before anything else, so that a mistake in them stops the tool at once.
    Limits limits;
    if (!options.limits_path.empty()) {
        std::string error;
        if (!load_limits(options.limits_path, limits, error)) {
            complain(error);
            return EXIT_BAD_OUTPUT;
        }
    }
    Outputs outputs;
    std::string failure = build_outputs(options, outputs);
    if (!failure.empty()) {
        complain(failure);
        return EXIT_BAD_OUTPUT;
    }
    add_extra(outputs, extra);
    install_stop_signals();
    Follower follower(outputs.sinks, options.stall, WallClock::now());
    if (!options.limits_path.empty()) follower.check_against(&limits);
    outputs.follower = &follower;
    extra.report_through(outputs.report());

    std::string name = shown_name(options.log_path);
    LogSource source(options.log_path);
    if (wait_for_log(source, follower, name)) {
        follower.following(name, WallClock::now());
        follow_source(source, follower);
    }
    follower.end(WallClock::now());
    return 0;
}

}  // namespace sensorlog
