/*
 * Gathers one run's samples and retry lines and works out its figures on request. Each accepted
 * sample is stored and also fed to two sets of running moments: mean, deviation and drift come
 * from the moments, while gaps, stretches, intervals and the Allan deviation are worked out anew
 * from the stored samples. Asking for figures changes no state, so it can be done in the middle of
 * a run. The later steps rely on the strictly rising sample numbers that add_sample enforces.
 */
#include "tools/log/report/figures.h"

#include <algorithm>
#include <cmath>

#include "tools/log/report/allan.h"
#include "tools/log/reading/parser.h"

namespace sensorlog::report {
namespace {

constexpr double MINUTES_PER_HOUR = 60;
// The Allan deviation is given up to a third of the run's span.
constexpr int ALLAN_SPAN_SHARE = 3;

// Time comes from the sample number, not from received times: sample 90 lies at 1.5 hours.
double hours_of(int sample_number) { return sample_number / MINUTES_PER_HOUR; }

// The run's samples cut at every missing number.
std::vector<Stretch> stretches_of(const std::vector<ReportSample> &points, double ReportSample::*value) {
    std::vector<Stretch> stretches;
    for (std::size_t i = 0; i < points.size(); i++) {
        // The first sample opens a stretch, so back() below has one to return. Numbers 5, 6, 9
        // give the stretches {5, 6} and {9}.
        if (i == 0 || points[i].number != points[i - 1].number + 1) stretches.emplace_back();
        stretches.back().push_back(points[i].*value);
    }
    return stretches;
}

// The gaps of a run: missing numbers before the first sample, between two
// samples and, when the run is finished, after the last.
void count_gaps(const std::vector<ReportSample> &points, int due, RunFigures &figures) {
    auto gap = [&figures](int from, int to) {  // the missing numbers from to to - 1
        // Strictly greater, so the first of equally long gaps is kept, and an empty range leaves
        // longest_gap_from at -1.
        if (to - from > figures.longest_gap_samples) {
            figures.longest_gap_samples = to - from;
            figures.longest_gap_from = from;
        }
    };
    // With samples 2, 3, 7 and due 10 the gaps are 0 to 1, 4 to 6 and 8 to 9; the longest is 3
    // samples from number 4.
    int expected = 0;
    for (const ReportSample &point : points) {
        gap(expected, point.number);
        expected = point.number + 1;
    }
    // In an unfinished run due is the last number plus one, which equals expected, so this adds no
    // gap.
    gap(expected, due);
}

void count_stretches(const std::vector<ReportSample> &points, RunFigures &figures) {
    int length = 0;
    for (std::size_t i = 0; i < points.size(); i++) {
        bool starts = i == 0 || points[i].number != points[i - 1].number + 1;
        if (starts) {
            figures.stretches++;
            length = 0;
        }
        length++;
        figures.longest_stretch = std::max(figures.longest_stretch, length);
    }
}

void longest_interval(const std::vector<ReportSample> &points, RunFigures &figures) {
    for (std::size_t i = 1; i < points.size(); i++) {
        // Both neighbours need a received time; a sample without one is not bridged.
        if (!points[i].received_s || !points[i - 1].received_s) continue;
        double interval = *points[i].received_s - *points[i - 1].received_s;
        if (!figures.longest_interval_s || interval > *figures.longest_interval_s) figures.longest_interval_s = interval;
    }
}

}  // namespace

void RunAccumulator::Moments::add(double hours, double value) {
    n++;
    if (n == 1) {
        lowest = highest = value;
    } else {
        lowest = std::min(lowest, value);
        highest = std::max(highest, value);
    }
    // Welford's updates, for the two variables and their co-moment.
    auto count = static_cast<double>(n);
    // The deviations are taken before the means move, and the sums below multiply them by the
    // deviations from the moved means. Values 1 and 3 give dv = 2, a mean of 2 and m2_v = 2 * (3 -
    // 2) = 2, as (1 - 2)^2 + (3 - 2)^2 does. Reordering these lines breaks the sums.
    double dt = hours - mean_t;
    double dv = value - mean_v;
    mean_t += dt / count;
    mean_v += dv / count;
    m2_t += dt * (hours - mean_t);
    m2_v += dv * (value - mean_v);
    c_tv += dt * (value - mean_v);
}

RunAccumulator::RunAccumulator() { points_.reserve(reading::SAMPLES_PER_RUN); }

bool RunAccumulator::add_sample(const ReportSample &sample) {
    if (sample.number < 0 || sample.number >= reading::SAMPLES_PER_RUN) return false;
    // A repeated number is refused and the first sample stays. Both checks come before any change,
    // so the stored points and the moments stay in step.
    if (!points_.empty() && sample.number <= points_.back().number) return false;
    points_.push_back(sample);
    pressure_.add(hours_of(sample.number), sample.pressure);
    temperature_.add(hours_of(sample.number), sample.temperature);
    if (sample.in_progress) in_progress_samples_++;
    return true;
}

void RunAccumulator::add_line(reading::RetryLine line) {
    if (line == reading::RetryLine::CrcError) {
        crc_errors_++;
    } else {
        in_progress_lines_++;
    }
}

QuantityFigures RunAccumulator::quantity(const Moments &moments, double ReportSample::*value) const {
    QuantityFigures q;
    // Also guards front() and back() below, which need a stored sample.
    if (moments.n == 0) return q;
    q.lowest = moments.lowest;
    q.highest = moments.highest;
    q.mean = moments.mean_v;
    auto n = static_cast<double>(moments.n);
    if (moments.n >= 2) {
        q.stddev = std::sqrt(moments.m2_v / (n - 1));
        double slope = moments.c_tv / moments.m2_t;  // the times differ, so m2_t > 0
        q.drift_per_hour = slope;
        if (moments.n >= 3) {
            // Rounding can push the residual of a nearly straight line just below zero, and its
            // square root would then be NaN.
            double residual = std::max(0.0, moments.m2_v - slope * moments.c_tv);
            q.drift_error_per_hour = std::sqrt(residual / (n - 2) / moments.m2_t);
        }
    }
    // Numbers 10 to 99 span 90 minutes, so averaging times go up to 30: 1, 2, 4, 8 and 16. A span
    // below 3 gives no Allan points.
    int span = points_.back().number - points_.front().number + 1;
    q.allan = allan_deviation(stretches_of(points_, value), span / ALLAN_SPAN_SHARE);
    return q;
}

RunFigures RunAccumulator::figures(bool finished) const {
    RunFigures figures;
    figures.finished = finished;
    figures.crc_errors = crc_errors_;
    figures.in_progress_lines = in_progress_lines_;
    figures.in_progress_samples = in_progress_samples_;
    // Without samples just the finished flag and the line counts are filled in.
    if (points_.empty()) return figures;
    figures.first_sample = points_.front().number;
    figures.last_sample = points_.back().number;
    // Samples after the last one received count as missing only in a finished run. With 95 samples
    // up to number 99, an unfinished run has 100 due and 5 missing; a finished one has 1905
    // missing.
    figures.due = finished ? reading::SAMPLES_PER_RUN : figures.last_sample + 1;
    figures.received = samples();
    figures.missing = figures.due - figures.received;
    figures.missing_share = static_cast<double>(figures.missing) / figures.due;
    count_gaps(points_, figures.due, figures);
    count_stretches(points_, figures);
    longest_interval(points_, figures);
    figures.pressure = quantity(pressure_, &ReportSample::pressure);
    figures.temperature = quantity(temperature_, &ReportSample::temperature);
    return figures;
}

}  // namespace sensorlog::report
