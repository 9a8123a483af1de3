#include "tools/log/report/allan.h"

#include <cmath>
#include <cstddef>

namespace sensorlog::report {
namespace {

// Sums of squared differences of neighbouring m-sample averages in one
// stretch, and how many there are. The values are taken relative to the
// stretch's first one, so that the running sums stay small beside the
// differences they give.
struct Terms {
    double sum_squares = 0;
    int64_t count = 0;
};

Terms stretch_terms(const Stretch &values, std::size_t m) {
    Terms terms;
    if (values.size() < 2 * m) return terms;
    std::vector<double> prefix(values.size() + 1, 0.0);
    for (std::size_t i = 0; i < values.size(); i++) prefix[i + 1] = prefix[i] + (values[i] - values[0]);
    auto size = static_cast<double>(m);
    for (std::size_t j = 0; j + 2 * m <= values.size(); j++) {
        double first = prefix[j + m] - prefix[j];
        double second = prefix[j + 2 * m] - prefix[j + m];
        double difference = (second - first) / size;
        terms.sum_squares += difference * difference;
        terms.count++;
    }
    return terms;
}

}  // namespace

std::vector<AllanPoint> allan_deviation(const std::vector<Stretch> &stretches, int longest_tau_minutes) {
    std::vector<AllanPoint> points;
    for (int m = 1; m <= longest_tau_minutes; m *= 2) {
        Terms all;
        for (const Stretch &stretch : stretches) {
            Terms terms = stretch_terms(stretch, static_cast<std::size_t>(m));
            all.sum_squares += terms.sum_squares;
            all.count += terms.count;
        }
        if (all.count == 0) continue;
        points.push_back({m, std::sqrt(all.sum_squares / (2.0 * static_cast<double>(all.count))), all.count});
    }
    return points;
}

}  // namespace sensorlog::report
