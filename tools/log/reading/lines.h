// The lines sensortest prints, one at a time: what each one is, and where a
// logging run begins. The saved-log parser and the follower both read lines
// through these.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tools/log/reading/parser.h"

namespace sensorlog::reading {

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

// N of "ERROR comN" (no adapter on that port), or nothing.
std::optional<int> error_port(std::string_view line);
// N of "ow found on comN" (the adapter found, a pass begins), or nothing.
std::optional<int> found_port(std::string_view line);
// A ROM number as printed: 16 upper-case hexadecimal digits.
bool is_rom_number(std::string_view line);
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

// line without a trailing "\n" or "\r\n".
std::string_view without_line_end(std::string_view line);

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
