// The lines sensortest prints, one at a time: what each one is, and where a
// logging run begins, with the words and numbers of the log's format. The
// saved-log parser, the report and the follower all read lines through these.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/main_loop.h"
#include "app/report.h"

namespace sensorlog::reading {

// A logging run takes this many samples, numbered from 0 to LAST_SAMPLE.
constexpr int SAMPLES_PER_RUN = LOG_SAMPLES;
constexpr int LAST_SAMPLE = SAMPLES_PER_RUN - 1;
// The program takes a sample of a run once a minute, and prints ERROR comN
// once a second while the adapter on port N does not answer.
constexpr std::chrono::milliseconds SAMPLE_INTERVAL{LOG_PAUSE_MS};
constexpr std::chrono::milliseconds ERROR_LINE_INTERVAL{LOST_ADAPTER_PAUSE_MS};
// A logging line shows the pressure this many hPa above the measured value.
constexpr double LOGGED_PRESSURE_OFFSET = LOG_PRESSURE_OFFSET;
// A ROM number is 64 bits, printed as 16 upper-case hexadecimal digits.
constexpr std::size_t ROM_BITS = 64;
constexpr std::size_t ROM_DIGITS = ROM_BITS / 4;

// The lines a sample read may print before its sample.
enum class RetryLine {
    CrcError,    // "CRC_ERROR": an answer failed its check and was read again
    InProgress,  // "Measurement in progress": the sensor was not ready yet
};
constexpr std::string_view CRC_ERROR_LINE = "CRC_ERROR";
constexpr std::string_view IN_PROGRESS_LINE = "Measurement in progress";
// The status text of a sample printed while its measurement was still in progress.
constexpr std::string_view IN_PROGRESS_STATUS = "Measurement in Progress";

struct Sample {
    int run = 0;                   // 1 for the first logging run of the log
    int number = 0;                // the number printed in parentheses, 0 to LAST_SAMPLE
    std::string pressure_text;     // hPa, exactly as printed
    std::string temperature_text;  // degrees Celsius, exactly as printed
    double pressure = 0;
    double temperature = 0;
    std::string status;  // the status texts before the values, without their last ", "
    std::size_t line = 0;  // line number in the log, from 1
};

struct Run {
    int number = 0;            // 1, 2, ...
    int first_sample = 0;      // number of its first and last sample in the log
    int last_sample = 0;
    int samples = 0;           // samples read
    bool finished = false;     // the program went on after it, so all its samples were due
    std::string rom;           // the device whose ROM line came last before it, as printed; "" when none did
    std::string port;          // "com3": the port of its pass; "" when no adapter was found before it
    std::vector<int> missing;  // numbers due but never printed, ascending
};

struct SkippedLine {
    std::size_t line = 0;  // from 1
    std::string text;      // the line without its line end
    bool cut_off = false;  // the last line, with no line end
};

enum class LineKind {
    Sample,   // a logging sample
    Pass,     // a line of a pass over the network: it ends any logging run before it
    Retry,    // a line a sample read may print before its sample
    Outage,   // on standard error: samples of a logging run not read, or read again
    Notice,   // another line the program writes to standard error, "sensortest: ..."
    Blank,
    Unknown,  // not a line the program prints
};

// What line (without its line end) is; for a logging sample, fills in
// sample's values, status and number.
LineKind classify_line(std::string_view line, Sample &sample);

// Which retry line line is, or nothing.
std::optional<RetryLine> retry_line(std::string_view line);
// Whether a sample's status (Sample::status) says its measurement was still in progress.
bool measured_in_progress(std::string_view status);

// N of "ERROR comN" (no adapter on that port), or nothing.
std::optional<int> error_port(std::string_view line);
// N of "ow found on comN" (the adapter found, a pass begins), or nothing.
std::optional<int> found_port(std::string_view line);
// What the program says on standard error when samples of a logging run
// stop being read ("sensortest: com3: sample 17 was not read: <reason>") or
// are read again ("sensortest: com3: samples are read again from sample 22;
// 5 were lost").
struct OutageLine {
    bool lost = true;      // true: not read from sample on; false: read again from sample on
    std::string port;      // "com3"
    int sample = 0;        // the sample number the line names
    int samples_lost = 0;  // read again: how many were not read before it
    std::string reason;    // not read: the reason given, "" when none was
};
// The outage line that line is, or nothing.
std::optional<OutageLine> outage_line(std::string_view line);

// Decides where logging runs begin, sample by sample: at the first sample,
// after a line of a new pass, and where a number is not above the one
// before.
class RunBoundary {
public:
    // True when the sample numbered number starts a new run.
    bool starts_run(int number);
    void pass_line() { pass_since_last_ = true; }
    bool pass_since_last() const { return pass_since_last_; }

private:
    bool seen_ = false;
    bool pass_since_last_ = false;
    int last_ = 0;
};

// Which device the program is handling: the port of the pass it is in and
// the device whose ROM line it printed last. The program prints each
// device's ROM line just before it handles it, so a logging run (or a
// one-shot report) belongs to the device whose ROM line stands last before
// the run's first line.
class DeviceTracker {
public:
    // Takes a line of a pass over the network.
    void pass_line(std::string_view line);
    // "com3"; empty before an adapter was found.
    const std::string &port() const { return port_; }
    // The ROM number as printed; empty when the pass has printed none yet.
    const std::string &rom() const { return rom_; }

private:
    std::string port_;
    std::string rom_;
};

// What a reader of a log is told as it reads, line by line.
class LogReceiver {
public:
    virtual ~LogReceiver() = default;
    // A logging sample, and its run as read so far (this sample included).
    virtual void sample(const Sample & /*sample*/, const Run & /*run*/) {}
    // A run whose last sample has come, with its missing samples; told
    // before the first sample of the next run, or at the end of the log.
    virtual void run_ended(const Run & /*run*/) {}
    // A line that is not a line the program prints.
    virtual void skipped(const SkippedLine & /*line*/) {}
    // Any other line the program prints (a pass, a retry, an outage, a
    // notice, a blank line), without its line end.
    virtual void other(LineKind /*kind*/, std::string_view /*line*/) {}
};

// Reads a log a line at a time, holding nothing of it but the run it is
// in. Lines end in LF or CR LF; the degree sign may be code page 437's byte
// 248 or UTF-8. A sample starts a new run when its number is not above the
// one before or when the program went on to another pass in between. Lines
// the program prints besides samples are passed over, and so are those it
// writes to standard error, when they are in the log too.
class LogReader {
public:
    explicit LogReader(LogReceiver &receiver) : receiver_(receiver) {}

    // Takes the next line as a LineReader gives it: without its line end,
    // which is "" for a last line that had none.
    void line(std::string_view line, std::string_view ending);
    // The log has ended: its last run ends.
    void end();

private:
    void add(Sample &sample);
    void start_run(int first_sample);
    void end_run(bool finished);

    LogReceiver &receiver_;
    RunBoundary boundary_;
    DeviceTracker device_;
    std::size_t line_number_ = 0;
    int runs_ = 0;
    std::optional<Run> run_;  // the run being read
    int expected_ = 0;        // the sample number that comes next in it unless some are missing
};

}  // namespace sensorlog::reading
