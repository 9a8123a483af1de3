// The record of one logging run besides its figures: which sensor on which
// port, when its first and last lines came, and the stretches of samples
// the program said it could not read (its outages).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/log/reading/lines.h"

namespace sensorlog::reading {

// Samples of a run that were not read, from the program's outage lines.
struct Outage {
    int from_sample = 0;               // the first sample not read
    std::optional<double> lost_s;      // when the line saying so was received (seconds since 1970, UTC)
    std::optional<int> back_sample;    // the sample read again; none when the run ended first
    std::optional<double> back_s;      // when the line saying so was received
    std::optional<int> samples_lost;   // none when the log ends during the outage
    std::string reason;                // as the program gave it; "" when it gave none
};

struct RunRecord {
    std::string sensor;  // the ROM number as printed; "" when no ROM line came before the run
    std::string port;    // "com3"; "" when no adapter was found before it
    // Received times of the run's first and last lines; none when not known
    // (a saved log, lines that were in the file before following began).
    std::optional<double> started_s;
    std::optional<double> ended_s;
    std::vector<Outage> outages;

    // A line of the run (a sample, a retry or an outage line) received at time.
    void line_at(const std::optional<double> &time);
    // An outage line of the run, received at time.
    void add_outage_line(const OutageLine &line, const std::optional<double> &time);
    // The run ended; finished: the program went on after it, so an outage
    // still open lost every sample up to the last of the run.
    void end(bool finished);
    // An outage began and no sample has been read since.
    bool outage_open() const { return open_; }

private:
    bool any_line_ = false;
    bool open_ = false;
};

// The UTC time of seconds since 1970 as ISO 8601 with milliseconds, or "" when not known.
std::string iso_seconds(const std::optional<double> &seconds);

}  // namespace sensorlog::reading
