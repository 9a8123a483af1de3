// The figures of one logging run, gathered one sample at a time: how many
// samples came and how many are missing, the longest gap, the CRC_ERROR and
// "Measurement in progress" lines seen, and for pressure and temperature
// the lowest, highest, mean, standard deviation, the drift per hour with its
// standard error and the overlapping Allan deviation at 1, 2, 4, ... minutes.
//
// A reader of the log (the offline report or a follower) makes one
// RunAccumulator per logging run, hands it every sample of the run and every
// retry line printed during it, and asks for the figures whenever it wants
// them: at the end of the run, or at any time for the run so far.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "tools/log/reading/lines.h"

namespace sensorlog::report {

// One logging sample as the figures need it.
struct ReportSample {
    int number = 0;          // the number printed in parentheses, 0 to 1999
    double pressure = 0;     // hPa, as printed
    double temperature = 0;  // degrees Celsius, as printed
    // When the line was received, in seconds since 1970-01-01 UTC; empty
    // when the log does not say (a saved log, a line read before following).
    std::optional<double> received_s;
    bool in_progress = false;  // printed with the "Measurement in Progress" status
};

// The Allan deviation at one averaging time.
struct AllanPoint {
    int tau_minutes = 0;
    double deviation = 0;
    int64_t terms = 0;  // differences of neighbouring averages it rests on
};

struct QuantityFigures {
    double lowest = 0;
    double highest = 0;
    double mean = 0;
    std::optional<double> stddev;                // sample standard deviation; needs 2 samples
    std::optional<double> drift_per_hour;        // slope of the least-squares line; needs 2 samples
    std::optional<double> drift_error_per_hour;  // its standard error; needs 3 samples
    // At 1, 2, 4, ... minutes up to a third of the run's span, each from the
    // unbroken stretches long enough for it; averaging times no stretch is
    // long enough for are left out.
    std::vector<AllanPoint> allan;
};

struct RunFigures {
    bool finished = false;  // the program went on after the run, so all 2000 samples were due
    int first_sample = 0;   // numbers of the first and last sample received
    int last_sample = 0;
    int due = 0;       // samples due: from 0 to 1999 for a finished run, to the last received otherwise
    int received = 0;  // samples received
    int missing = 0;   // due but never printed
    double missing_share = 0;  // missing / due, 0 to 1
    int longest_gap_samples = 0;  // most missing numbers in a row
    int longest_gap_from = -1;    // the first number of that gap; -1 when nothing is missing
    // The longest time between two samples received one after the other,
    // in seconds; empty when fewer than two samples carry a received time.
    std::optional<double> longest_interval_s;
    int stretches = 0;        // unbroken stretches of consecutive sample numbers
    int longest_stretch = 0;  // samples in the longest one
    int crc_errors = 0;       // CRC_ERROR lines
    int in_progress_lines = 0;    // "Measurement in progress" lines
    int in_progress_samples = 0;  // samples printed while a measurement was still in progress
    QuantityFigures pressure;
    QuantityFigures temperature;
};

// A logging run's samples, one at a time. A run holds at most 2000 samples,
// so keeping its values (for the Allan deviation) is bounded.
class RunAccumulator {
public:
    RunAccumulator();

    // Takes the next sample of the run. Returns false, and takes nothing,
    // when its number is not above the last one taken or not below 2000.
    bool add_sample(const ReportSample &sample);
    // Counts a retry line printed during the run.
    void add_line(reading::RetryLine line);

    int samples() const { return static_cast<int>(points_.size()); }
    // The samples taken, in order.
    const std::vector<ReportSample> &points() const { return points_; }

    // The run's figures; finished says that all 2000 samples were due. A run
    // with no samples gives zeros throughout.
    RunFigures figures(bool finished) const;

private:
    // Mean, variance and the least-squares line against the time in hours,
    // updated one sample at a time without cancellation.
    struct Moments {
        void add(double hours, double value);
        int64_t n = 0;
        double mean_t = 0;
        double mean_v = 0;
        double m2_t = 0;   // sum of squared deviations of the time
        double m2_v = 0;   // ... of the value
        double c_tv = 0;   // sum of products of the deviations
        double lowest = 0;
        double highest = 0;
    };

    QuantityFigures quantity(const Moments &moments, double ReportSample::*value) const;

    std::vector<ReportSample> points_;
    Moments pressure_;
    Moments temperature_;
    int crc_errors_ = 0;
    int in_progress_lines_ = 0;
    int in_progress_samples_ = 0;
};

}  // namespace sensorlog::report
