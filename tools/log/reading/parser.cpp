/*
 * Recognises the lines of a sensortest log and groups its samples into runs. A Cursor matches a
 * line piece by piece, classify_line tries the known forms in a fixed order, and LogReader acts on
 * the kind: samples go to the current run, while pass lines update the device and mark a boundary.
 * A run stays open until the next run's first sample or the end of the log, because only then is
 * it known which numbers are missing. parse_log joins a LineReader to a LogReader and collects
 * what it tells.
 */
#include "tools/log/reading/parser.h"

#include "tools/log/reading/lines.h"
#include "tools/log/reading/line_reader.h"

#include <array>
#include <charconv>
#include <optional>

namespace sensorlog::reading {
namespace {

// The status texts the program prints before the values, in the order of
// their status bits, each followed by the separator; each appears at most once.
constexpr std::array<std::string_view, 4> STATUS_TEXTS = {"Oversembling on", "Multimess", "Continuously",
                                                          IN_PROGRESS_STATUS};
constexpr std::string_view STATUS_SEPARATOR = ", ";

// The lines of a pass that name a port: no adapter there, or the adapter found.
constexpr std::string_view ERROR_PREFIX = "ERROR com";
constexpr std::string_view FOUND_PREFIX = "ow found on com";

// Code page 437's degree sign (the Windows program) and UTF-8's.
constexpr std::string_view DEGREE_CP437 = "\xF8";
constexpr std::string_view DEGREE_UTF8 = "\xC2\xB0";

// What begins every line the program writes to standard error.
constexpr std::string_view NOTICE_PREFIX = "sensortest: ";

constexpr std::array<std::string_view, 11> CALIBRATION_NAMES = {"ac1", "ac2", "ac3", "ac4", "ac5", "ac6",
                                                                "b1",  "b2",  "mb",  "mc",  "md"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_upper_hex(char c) { return is_digit(c) || (c >= 'A' && c <= 'F'); }

// Reads a line from left to right; every take_ call consumes only on success.
class Cursor {
public:
    explicit Cursor(std::string_view text) : rest_(text) {}

    bool at_end() const { return rest_.empty(); }

    // substr stops at the end of the text, so a prefix longer than what is left simply does not
    // match.
    bool take(std::string_view prefix) {
        if (rest_.substr(0, prefix.size()) != prefix) return false;
        rest_.remove_prefix(prefix.size());
        return true;
    }

    // One or more digits; returns them.
    std::optional<std::string_view> take_digits() {
        std::size_t n = 0;
        while (n < rest_.size() && is_digit(rest_[n])) n++;
        if (n == 0) return std::nullopt;
        return split(n);
    }

    // A number as "%.2f" prints it: an optional minus, digits, a point and two digits.
    std::optional<std::string_view> take_fixed2() {
        // Works on a copy, so a number that breaks off halfway leaves this cursor where it was.
        Cursor probe = *this;
        probe.take("-");
        if (!probe.take_digits() || !probe.take(".")) return std::nullopt;
        if (probe.rest_.size() < 2 || !is_digit(probe.rest_[0]) || !is_digit(probe.rest_[1])) return std::nullopt;
        // Both lengths are taken before anything is consumed. For "-3.25 hPa", 9 characters are
        // left here and 6 in the probe after the point, so 9 - 6 + 2 = 5 are split off: "-3.25". A
        // third decimal would stay behind and fail the caller's next match.
        return split(rest_.size() - probe.rest_.size() + 2);
    }

    // An integer as "%i" prints it.
    bool take_integer() {
        Cursor probe = *this;
        probe.take("-");
        if (!probe.take_digits()) return false;
        *this = probe;
        return true;
    }

    bool take_degree() { return take(DEGREE_CP437) || take(DEGREE_UTF8); }

    std::string_view rest() const { return rest_; }

private:
    std::string_view split(std::size_t n) {
        std::string_view taken = rest_.substr(0, n);
        rest_.remove_prefix(n);
        return taken;
    }

    std::string_view rest_;
};

// The text must have passed take_fixed2 already, as errors are not reported: a number beyond the
// range of double gives 0. from_chars ignores the locale, so the point is always the decimal sign.
double to_double(std::string_view text) {
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// The status texts at the start of a values line, in bit order; returns them
// joined, without the separator after the last.
std::string take_status(Cursor &cursor) {
    std::string status;
    // One pass over the table accepts the texts only in its order. "Multimess, Continuously, "
    // gives "Multimess, Continuously"; with the two swapped, "Multimess, " is left unread and the
    // pressure that should follow does not match.
    for (std::string_view text : STATUS_TEXTS) {
        Cursor probe = cursor;
        // Text and separator must both match before the cursor moves, so a text without its
        // separator is left unread.
        if (!probe.take(text) || !probe.take(STATUS_SEPARATOR)) continue;
        cursor = probe;
        status.append(text).append(STATUS_SEPARATOR);
    }
    if (!status.empty()) status.resize(status.size() - STATUS_SEPARATOR.size());
    return status;
}

// "<status texts>P hPa, T °C", the part the one-shot report and the logging
// lines share.
bool take_values(Cursor &cursor, Sample &sample) {
    // The status is stored before the values are checked, so a false result can leave sample
    // partly changed.
    sample.status = take_status(cursor);
    auto pressure = cursor.take_fixed2();
    if (!pressure || !cursor.take(" hPa, ")) return false;
    auto temperature = cursor.take_fixed2();
    if (!temperature || !cursor.take(" ") || !cursor.take_degree() || !cursor.take("C")) return false;
    sample.pressure_text = std::string(*pressure);
    sample.temperature_text = std::string(*temperature);
    sample.pressure = to_double(*pressure);
    sample.temperature = to_double(*temperature);
    return true;
}

// A sample number as "%i" prints it, 0 to LAST_SAMPLE.
std::optional<int> sample_number(std::string_view digits) {
    // Four digits at most keep the conversion within int. "0" passes, but "07" does not, since
    // "%i" prints no leading zeros.
    if (digits.size() > 4 || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
    int number = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (number > LAST_SAMPLE) return std::nullopt;
    return number;
}

bool is_logging_sample(std::string_view line, Sample &sample) {
    Cursor cursor(line);
    // The number in parentheses is what tells a logging line from the one-shot report, which ends
    // right after the values.
    if (!take_values(cursor, sample) || !cursor.take("  (")) return false;
    auto digits = cursor.take_digits();
    if (!digits || !cursor.take(")") || !cursor.at_end()) return false;
    auto number = sample_number(*digits);
    if (!number) return false;
    sample.number = *number;
    return true;
}

bool is_one_shot_values(std::string_view line) {
    Cursor cursor(line);
    Sample ignored;
    return take_values(cursor, ignored) && cursor.at_end();
}

bool is_rom_line(std::string_view line) {
    if (line.size() != ROM_DIGITS) return false;
    for (char c : line)
        if (!is_upper_hex(c)) return false;
    return true;
}

bool is_prefix_and_integer(std::string_view line, std::string_view prefix) {
    Cursor cursor(line);
    return cursor.take(prefix) && cursor.take_integer() && cursor.at_end();
}

bool is_calibration_line(std::string_view line) {
    for (std::string_view name : CALIBRATION_NAMES) {
        Cursor cursor(line);
        if (cursor.take(name) && cursor.take(" ") && cursor.take_integer() && cursor.at_end()) return true;
    }
    return false;
}

}  // namespace

// Use sample only when the result is Sample: a one-shot line fills in its values too before it
// fails for want of a number, and is then a Pass.
LineKind classify_line(std::string_view line, Sample &sample) {
    if (line.empty()) return LineKind::Blank;
    if (is_logging_sample(line, sample)) return LineKind::Sample;
    // Has to come before the notice check, because outage lines begin with the same "sensortest: "
    // and would be taken as plain notices.
    if (outage_line(line)) return LineKind::Outage;
    if (line.substr(0, NOTICE_PREFIX.size()) == NOTICE_PREFIX) return LineKind::Notice;
    if (retry_line(line)) return LineKind::Retry;
    if (is_prefix_and_integer(line, ERROR_PREFIX) || is_prefix_and_integer(line, FOUND_PREFIX) ||
        is_rom_line(line) || is_calibration_line(line) || is_one_shot_values(line))
        return LineKind::Pass;
    return LineKind::Unknown;
}

namespace {

// A sample number as "%i" prints it, then the rest.
std::optional<int> take_sample_number(Cursor &cursor) {
    auto digits = cursor.take_digits();
    if (!digits) return std::nullopt;
    // The digits are consumed even when the number is refused; outage_line gives up the whole line
    // in that case.
    return sample_number(*digits);
}

}  // namespace

std::optional<OutageLine> outage_line(std::string_view line) {
    Cursor cursor(line);
    OutageLine outage;
    if (!cursor.take(NOTICE_PREFIX) || !cursor.take("com")) return std::nullopt;
    auto port = cursor.take_digits();
    if (!port || !cursor.take(": ")) return std::nullopt;
    outage.port = "com" + std::string(*port);
    if (cursor.take("sample ")) {
        auto number = take_sample_number(cursor);
        if (!number || !cursor.take(" was not read")) return std::nullopt;
        outage.sample = *number;
        // The line may end here, which leaves the reason empty; anything else after "was not read"
        // must begin with ": ".
        if (!cursor.at_end() && !cursor.take(": ")) return std::nullopt;
        outage.reason = std::string(cursor.rest());
        return outage;
    }
    if (!cursor.take("samples are read again from sample ")) return std::nullopt;
    auto number = take_sample_number(cursor);
    if (!number || !cursor.take("; ")) return std::nullopt;
    auto lost = cursor.take_digits();
    // At most four digits, so the count fits an int, and nothing may follow the closing words.
    if (!lost || lost->size() > 4 || !(cursor.take(" were lost") || cursor.take(" was lost")) || !cursor.at_end())
        return std::nullopt;
    outage.lost = false;
    outage.sample = *number;
    std::from_chars(lost->data(), lost->data() + lost->size(), outage.samples_lost);
    return outage;
}

// Stricter than the check for a Pass line, which also takes a minus and longer numbers: such a
// line ends a run but gives no port here.
std::optional<int> port_of(std::string_view line, std::string_view prefix) {
    Cursor cursor(line);
    if (!cursor.take(prefix)) return std::nullopt;
    auto digits = cursor.take_digits();
    if (!digits || !cursor.at_end() || digits->size() > 3) return std::nullopt;
    int port = 0;
    std::from_chars(digits->data(), digits->data() + digits->size(), port);
    return port;
}

std::optional<RetryLine> retry_line(std::string_view line) {
    if (line == CRC_ERROR_LINE) return RetryLine::CrcError;
    if (line == IN_PROGRESS_LINE) return RetryLine::InProgress;
    return std::nullopt;
}

// Searched for within the text, since the status can join several texts. The capital P sets it
// apart from the retry line.
bool measured_in_progress(std::string_view status) { return status.find(IN_PROGRESS_STATUS) != std::string_view::npos; }

std::optional<int> error_port(std::string_view line) { return port_of(line, ERROR_PREFIX); }

std::optional<int> found_port(std::string_view line) { return port_of(line, FOUND_PREFIX); }

void DeviceTracker::pass_line(std::string_view line) {
    if (auto found = found_port(line)) {
        port_ = "com" + std::to_string(*found);
        // The last ROM belonged to the pass before; kept, it would be credited to a run on the new
        // port that printed none. An "ERROR comN" line changes neither port nor ROM.
        rom_.clear();
    } else if (is_rom_line(line)) {
        rom_ = std::string(line);
    }
}

// Call once for each sample, as it remembers the number and clears the pass mark. After 5, a 9
// continues the run with a gap, while another 5 or a 0 starts a new one.
bool RunBoundary::starts_run(int number) {
    bool starts = !seen_ || pass_since_last_ || number <= last_;
    seen_ = true;
    last_ = number;
    pass_since_last_ = false;
    return starts;
}

void LogReader::line(std::string_view line, std::string_view ending) {
    line_number_++;
    bool cut_off = ending.empty();
    // A log cut between CR and LF leaves the CR on the last line, where it would keep a whole
    // sample from being recognised.
    if (cut_off && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    Sample sample;
    sample.line = line_number_;
    LineKind kind = classify_line(line, sample);
    // The program ends every line, so a last line without its line end
    // was cut off: it counts only when it is a whole sample, whose
    // closing parenthesis shows that nothing of it is missing.
    if (cut_off && kind != LineKind::Sample && kind != LineKind::Blank) kind = LineKind::Unknown;
    switch (kind) {
    case LineKind::Sample:
        add(sample);
        break;
    case LineKind::Pass:
        // Only marks the boundary; the open run is ended by the next sample or by end().
        boundary_.pass_line();
        device_.pass_line(line);
        receiver_.other(kind, line);
        break;
    case LineKind::Unknown:
        receiver_.skipped({line_number_, std::string(line), cut_off});
        break;
    case LineKind::Retry:
    case LineKind::Outage:
    case LineKind::Notice:
    case LineKind::Blank:
        receiver_.other(kind, line);
        break;
    }
}

void LogReader::end() {
    // A pass line after the last sample shows that the program went on, so the run counts as
    // finished; otherwise the log just stops within it.
    if (run_) end_run(boundary_.pass_since_last());
}

void LogReader::add(Sample &sample) {
    // The first sample of a log always starts a run, so run_ is set when it is used below.
    if (boundary_.starts_run(sample.number)) {
        if (run_) end_run(true);
        start_run(sample.number);
    }
    Run &run = *run_;
    // With 3 expected and sample 6 read, 3, 4 and 5 are added as missing and 7 is expected next. A
    // number within a run is above the one before, so the list stays ascending.
    for (; expected_ < sample.number; expected_++) run.missing.push_back(expected_);
    expected_ = sample.number + 1;
    run.last_sample = sample.number;
    run.samples++;
    sample.run = run.number;
    receiver_.sample(sample, run);
}

void LogReader::start_run(int first_sample) {
    run_.emplace();
    run_->number = ++runs_;
    run_->first_sample = first_sample;
    run_->rom = device_.rom();
    run_->port = device_.port();
    // Starts from 0 and not from first_sample, so a run whose first sample is 4 has 0 to 3 listed
    // as missing.
    expected_ = 0;
}

void LogReader::end_run(bool finished) {
    Run &run = *run_;
    run.finished = finished;
    // An unfinished run owes nothing after its last sample: expected_ is already one above it and
    // the loop adds nothing. A finished run that stopped at 10 gets 11 to LAST_SAMPLE.
    int due_last = finished ? LAST_SAMPLE : run.last_sample;
    for (; expected_ <= due_last; expected_++) run.missing.push_back(expected_);
    // Told before the reset, since run refers to what run_ holds.
    receiver_.run_ended(run);
    run_.reset();
}

namespace {

// Keeps every sample, run and skipped line a reader tells.
class WholeLog : public LogReceiver {
public:
    explicit WholeLog(Log &log) : log_(log) {}
    void sample(const Sample &sample, const Run & /*run*/) override { log_.samples.push_back(sample); }
    void run_ended(const Run &run) override { log_.runs.push_back(run); }
    void skipped(const SkippedLine &line) override { log_.skipped.push_back(line); }

private:
    Log &log_;
};

}  // namespace

Log parse_log(std::string_view text) {
    Log log;
    WholeLog whole(log);
    LogReader reader(whole);
    LineReader lines([&reader](std::string_view line, std::string_view ending, bool /*cut*/) { reader.line(line, ending); });
    lines.feed(text);
    // Must come before reader.end(): it delivers a last line without a line end, which may be a
    // sample of the run that reader.end() closes.
    lines.end();
    reader.end();
    return log;
}

}  // namespace sensorlog::reading
