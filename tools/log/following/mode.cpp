#include "tools/log/following/mode.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "tools/log/files/console.h"
#include "tools/log/following/outputs.h"
#include "tools/log/following/follower.h"
#include "tools/log/picture/gnuplot.h"
#include "tools/log/program/program.h"
#include "tools/log/reading/line_reader.h"
#include "tools/log/reading/source.h"
#include "tools/log/reading/saved_log.h"

namespace sensorlog::following {
namespace {

constexpr std::chrono::milliseconds LONGEST_SLEEP{1000};

constexpr const char *TABLE_NAME = "samples.csv";
constexpr const char *STAMPED_NAME = "log.txt";
constexpr const char *EVENTS_NAME = "events.txt";
constexpr const char *POSITION_NAME = "follow-position";

using program::complain;

// Where reading of the followed file stood when log.txt was last written
// out, kept in the folder so that a follower started again goes on there.
struct Position {
    std::string file;       // the followed file's identity
    long long offset = 0;   // the bytes of it that log.txt holds the lines of
    long long stamped = 0;  // the size of log.txt then
};

std::string position_text(const Position &position) {
    return "file " + position.file + "\noffset " + std::to_string(position.offset) + "\nlog.txt " +
           std::to_string(position.stamped) + "\n";
}

std::optional<Position> parse_position(const std::string &text) {
    Position position;
    std::istringstream in(text);
    std::string name, offset_name, stamped_name;
    if (!(in >> name >> position.file >> offset_name >> position.offset >> stamped_name >> position.stamped) ||
        name != "file" || offset_name != "offset" || stamped_name != "log.txt" || position.offset < 0)
        return std::nullopt;
    return position;
}

// What a follower before this one left in the folder.
struct Kept {
    long long stamped_size = 0;  // of log.txt, up to its last whole line
    std::optional<Position> position;
    long table_rows = 0;  // the rows of samples.csv
};

// Reads what is kept in the folder; with fresh, removes it instead. The
// reason when it cannot be, else "".
std::string take_kept(const files::OutputFolder &folder, bool fresh, Kept &kept) {
    if (fresh) {
        complain("starting " + folder.path() + " afresh: what a follower before kept there is removed");
        for (const char *name : {TABLE_NAME, STAMPED_NAME, EVENTS_NAME, POSITION_NAME}) {
            outcome::Done removed = folder.remove(name);
            if (!removed) return "cannot remove " + folder.path_of(name) + ": " + removed.reason();
        }
        return "";
    }
    if (auto text = folder.read(POSITION_NAME)) kept.position = parse_position(*text);
    long table_lines = 0;
    // A table that cannot be read counts no rows; opening it to write says why.
    static_cast<void>(folder.read_parts(
        TABLE_NAME, [&table_lines](std::string_view part) { table_lines += std::count(part.begin(), part.end(), '\n'); }));
    kept.table_rows = std::max(0L, table_lines - 1);  // the header is no row
    return "";
}

// Keeps the position of the followed file in the folder each time log.txt
// is written out: new, then renamed over the one before.
class PositionKeeper {
public:
    explicit PositionKeeper(const files::OutputFolder &folder) : folder_(folder) {}
    // What is read from, once following begins.
    void reading(const reading::LogSource *source, const reading::LineReader *reader) {
        source_ = source;
        reader_ = reader;
    }
    void stamped_written(long long stamped_size) {
        if (!source_ || !reader_) return;
        Position now;
        now.file = source_->identity();
        // A line whose end has not come yet is read again by the follower after this one.
        now.offset = source_->offset() - static_cast<long long>(reader_->pending());
        now.stamped = stamped_size;
        if (now.file.empty() || position_text(now) == written_) return;
        if (folder_.replace(POSITION_NAME, position_text(now))) written_ = position_text(now);
    }

private:
    const files::OutputFolder &folder_;
    const reading::LogSource *source_ = nullptr;
    const reading::LineReader *reader_ = nullptr;
    std::string written_;
};

// The follow mode's parts, owned together and made in the order they use
// one another: the output folder, what keeps the followed file's position
// in it, the sinks (the outputs of the tool, then the extra ones), and the
// follower, which holds the sinks; the status line and the page read its
// figures whenever they write, which they do only while it follows. A
// sink's own faults are told through the follower to every sink.
class Wiring {
public:
    explicit Wiring(std::chrono::milliseconds stall) : follower(sinks, stall, text::WallClock::now()) {}
    Wiring(const Wiring &) = delete;
    Wiring &operator=(const Wiring &) = delete;

    files::OutputFolder folder;
    std::unique_ptr<PositionKeeper> position;
    FollowSinks sinks;
    Follower follower;
    bool output_failed = false;  // standard output could not be written

    EventReceiver teller() {
        return [this](const Event &event) {
            if (event.kind == EventKind::write_failed && event.field("file") == STANDARD_OUTPUT_NAME)
                output_failed = true;
            follower.tell(event);
        };
    }

    std::unique_ptr<GrowingFile> file(const char *name, std::string &failure) {
        auto made = std::make_unique<GrowingFile>();
        outcome::Done opened = made->open(folder, name, true, teller());
        if (!opened && failure.empty()) failure = "cannot write " + folder.path_of(name) + ": " + opened.reason();
        return made;
    }
};

// Builds the outputs; the reason when the folder cannot be used, else "".
std::string build_outputs(const FollowOptions &options, Wiring &wiring, Kept &kept) {
    const std::string &dir = options.out_dir;
    std::string failure;
    if (!dir.empty()) {
        outcome::Done opened = wiring.folder.open(dir);
        if (!opened) return "cannot use " + dir + " as the output folder: " + opened.reason();
        failure = take_kept(wiring.folder, options.fresh, kept);
        if (!failure.empty()) return failure;
    }
    auto in_dir = [&](const char *name) { return dir.empty() ? nullptr : wiring.file(name, failure); };
    auto table = in_dir(TABLE_NAME);
    auto stamped = in_dir(STAMPED_NAME);
    auto events = in_dir(EVENTS_NAME);
    if (!failure.empty()) return failure;
    if (stamped) kept.stamped_size = stamped->size();

    const FollowedRuns &runs = wiring.follower.figures();
    wiring.sinks.add(std::make_unique<EventSink>(stderr, files::error_is_terminal(), std::move(events), runs));
    if (!dir.empty()) {
        wiring.position = std::make_unique<PositionKeeper>(wiring.folder);
        wiring.sinks.add(std::make_unique<StampedLogSink>(
            std::move(stamped), [keeper = wiring.position.get()](long long size) { keeper->stamped_written(size); }));
        auto page =
            std::make_unique<PageSink>(wiring.folder, reading::shown_name(options.log_path), runs, wiring.teller());
        PageSink *page_sink = page.get();
        PlotSink::Settings plot;
        plot.folder = &wiring.folder;
        plot.every = options.every;
        plot.plot.width = options.width;
        plot.plot.height = options.height;
        plot.plot.log_name = reading::shown_name(options.log_path);
        plot.gnuplot_path = picture::find_on_path("gnuplot", picture::search_path()).value_or("");
        auto picture = std::make_unique<PlotSink>(
            plot, wiring.teller(),
            [page_sink](const std::string &png, const std::string &note) { page_sink->picture(png, note); });
        // The picture before the page, so that the last page holds the last picture.
        wiring.sinks.add(std::move(picture));
        wiring.sinks.add(std::move(page));
    }
    // The table last: its rows reach standard output as soon as the line is read.
    wiring.sinks.add(
        std::make_unique<TableSink>(options.table_on_stdout ? stdout : nullptr, std::move(table), kept.table_rows));
    return "";
}

void add_extra(Wiring &wiring, FollowSinks &extra) {
    struct Forward : FollowSink {
        explicit Forward(FollowSinks &to) : to_(to) {}
        void line(const LineRecord &line) override { to_.line(line); }
        void sample(const SampleRecord &sample) override { to_.sample(sample); }
        void event(const Event &event) override { to_.event(event); }
        void state(State state) override { to_.state(state); }
        void tick(text::WallTime now) override { to_.tick(now); }
        void finish(text::WallTime now) override { to_.finish(now); }
        FollowSinks &to_;
    };
    wiring.sinks.add(std::make_unique<Forward>(extra));
}

// Hands the lines log.txt kept to the follower, as they came, with only the
// sinks that rebuild what they show taking them; gives the offset in the
// followed file that the kept lines reach, from the kept position and the
// lines log.txt holds beyond it (written out after the position last was).
// The reason log.txt cannot be read again is given in failure.
std::optional<long long> replay_kept(const Kept &kept, Wiring &wiring, std::string &failure) {
    const files::OutputFolder &folder = wiring.folder;
    Follower &follower = wiring.follower;
    bool position_known = kept.position && kept.position->stamped <= kept.stamped_size;
    long long at = 0, beyond = 0;
    // A line of log.txt is at most the longest line kept, its stamp and a tab.
    reading::LineReader lines(
        [&](std::string_view stamped, std::string_view ending, bool /*cut*/) {
            std::optional<text::WallTime> received;
            std::string_view text;
            if (at < kept.stamped_size && parse_stamped_line(stamped, received, text)) {
                follower.replayed(text, ending, received);
                if (position_known && at >= kept.position->stamped)
                    beyond += static_cast<long long>(text.size() + ending.size());
            }
            at += static_cast<long long>(stamped.size() + ending.size());
        },
        reading::LONGEST_LINE + 64);
    wiring.sinks.replay(true);
    outcome::Result<bool> read = folder.read_parts(STAMPED_NAME, [&lines](std::string_view part) { lines.feed(part); });
    wiring.sinks.replay(false);
    if (!read) failure = folder.path_of(STAMPED_NAME) + ": " + read.reason();
    if (!position_known) return std::nullopt;
    return kept.position->offset + beyond;
}

// Waits for the log to be there; false when a stop came first.
bool wait_for_log(reading::LogSource &source, Follower &follower, const std::string &name) {
    bool said = false;
    for (outcome::Done opened = source.open(); !opened; opened = source.open()) {
        if (files::stop_requested()) return false;
        if (!said) follower.waiting(name + " (" + opened.reason() + ")", text::WallClock::now());
        said = true;
        source.wait(LONGEST_SLEEP);
        follower.idle(text::WallClock::now());
    }
    return true;
}

// A follower started on a folder that one before wrote says what it kept
// and where it goes on.
void tell_restart(const FollowOptions &options, const reading::LogSource &source, Follower &follower) {
    text::WallTime now = text::WallClock::now();
    std::string from = source.resumed() ? "byte " + std::to_string(source.offset()) + " of the same file"
                       : options.log_path == "-" ? "the start of standard input, read as new"
                                                 : "the start of another file, read as new";
    Event restarted;
    restarted.kind = EventKind::follower_restarted;
    restarted.time = now;
    restarted.add("lines", std::to_string(follower.watched_lines()))
        .add("samples", std::to_string(follower.watched_samples()))
        .add("runs", std::to_string(follower.watched_runs()))
        .add("log", reading::shown_name(options.log_path))
        .add("from", from);
    follower.tell(restarted);
    if (!source.resumed()) follower.read_as_new(now);
}

// Reads until the log ends, a stop is asked, or standard output failed
// with nothing else to write to; true when the log ended.
// old: set to what the bytes read are, for the reader's lines.
bool follow_source(reading::LogSource &source, reading::LineReader &reader, Wiring &wiring, bool end_on_output_failure,
                   bool &old) {
    Follower &follower = wiring.follower;
    while (!files::stop_requested() && !(end_on_output_failure && wiring.output_failed)) {
        reading::LogSource::Read read = source.read();
        if (read.what == reading::LogSource::What::data) {
            old = read.old;
            reader.feed(read.bytes);
            // The rows of what was read reach their files now, however much more is waiting.
            follower.idle(text::WallClock::now());
            continue;
        }
        if (read.what == reading::LogSource::What::ended || read.what == reading::LogSource::What::failed) {
            if (read.what == reading::LogSource::What::failed) complain("cannot read on: " + read.reason);
            return true;
        }
        text::WallTime now = text::WallClock::now();
        if (read.what == reading::LogSource::What::replaced || read.what == reading::LogSource::What::truncated) {
            reader.end();
            follower.restart(read.what == reading::LogSource::What::replaced ? EventKind::log_replaced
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
    return false;
}

}  // namespace

int follow_log(const FollowOptions &options, FollowSinks &extra) {
    // The limits are read before anything else, so that a mistake in them stops the tool at once.
    report::Limits limits;
    if (!options.limits_path.empty()) {
        outcome::Result<report::Limits> loaded = report::load_limits(options.limits_path);
        if (!loaded) {
            complain(loaded.reason());
            return program::EXIT_REFUSED;
        }
        limits = std::move(*loaded);
    }
    Wiring wiring(options.stall);
    Follower &follower = wiring.follower;
    if (!options.limits_path.empty()) follower.check_against(&limits);
    Kept kept;
    std::string failure = build_outputs(options, wiring, kept);
    if (!failure.empty()) {
        complain(failure);
        return program::EXIT_REFUSED;
    }
    add_extra(wiring, extra);
    files::install_stop_signals();
    wiring.sinks.tell_through(wiring.teller());
    extra.tell_through(wiring.teller());

    std::string name = reading::shown_name(options.log_path);
    reading::LogSource source(options.log_path);
    bool restarted = kept.stamped_size > 0;
    if (restarted) {
        auto offset = replay_kept(kept, wiring, failure);
        if (!failure.empty()) {
            complain("cannot read again what the follower before kept: " + failure);
            return program::EXIT_REFUSED;
        }
        if (offset) source.resume_at(kept.position->file, *offset);
    }
    // The extra sinks were made before the follower: its figures reach them
    // now, with what a follower before kept rebuilt.
    extra.figures_from(follower.figures());
    bool old = false;
    reading::LineReader reader([&](std::string_view text, std::string_view ending, bool cut) {
        follower.line(text, ending, cut, text::WallClock::now(), old);
    });
    bool ended = false;
    if (wait_for_log(source, follower, name)) {
        follower.following(name, text::WallClock::now());
        if (restarted) tell_restart(options, source, follower);
        if (wiring.position) wiring.position->reading(&source, &reader);
        ended = follow_source(source, reader, wiring, options.out_dir.empty(), old);
    }
    // A line cut off by a stop is left for a follower started again on the
    // folder, which goes on from its start.
    if (ended || !wiring.position) reader.end();
    follower.end(text::WallClock::now());
    bool output_lost = wiring.output_failed && options.out_dir.empty();
    return output_lost ? program::EXIT_OUTPUT_FAILED : program::EXIT_DONE;
}

}  // namespace sensorlog::following
