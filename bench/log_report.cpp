// What the report of a log costs: one whole logging run of 2000 samples, and
// a log of 100 runs, each read, given its figures and limits, and written
// as text, JSON and the page.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>

#include "tools/log/report/limits.h"
#include "tools/log/report/report.h"
#include "tools/log/report/runs.h"

namespace {

const char LIMITS[] = "[run]\nmissing_percent_max = 1\nlongest_gap_samples_max = 3\n"
                      "[pressure]\nrange = [1040, 1060]\nadev_1min_max = 0.1\ndrift_per_hour_max = 0.2\n"
                      "[temperature]\nrange = [15, 30]\nadev_1min_max = 0.05\n";

// Logging runs as the program prints them: a slow swing with noise, and
// now and then a sample lost to five CRC_ERROR lines.
std::string log_of(int runs) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> noise(-12, 12);
    std::uniform_int_distribution<int> lost(0, 99);
    std::string log = "ERROR com1\nERROR com2\now found on com3\n82060504030201A2\n";
    char line[128];
    for (int run = 0; run < runs; run++) {
        log += "ow found on com3\n82060504030201A2\n";
        for (int i = 0; i < 2000; i++) {
            if (lost(random) == 0) {
                log += "CRC_ERROR\nCRC_ERROR\nCRC_ERROR\nCRC_ERROR\nCRC_ERROR\n";
                continue;
            }
            double swing = std::sin(i / 600.0);
            std::snprintf(line, sizeof line, "Oversembling on, Multimess, Continuously, %.2f hPa, %.2f \xC2\xB0" "C  (%d)\n",
                          1051.16 + 2.5 * swing + noise(random) / 100.0, 21.5 + 3 * swing + noise(random) / 100.0, i);
            log += line;
        }
    }
    return log;
}

void report_of(benchmark::State &state) {
    std::string log = log_of(static_cast<int>(state.range(0)));
    auto limits = sensorlog::report::parse_limits(LIMITS, "limits.toml");
    if (!limits) {
        state.SkipWithError(limits.reason().c_str());
        return;
    }
    std::size_t written = 0;
    for (auto _ : state) {
        sensorlog::report::ReportLog read = sensorlog::report::read_report_log(log);
        sensorlog::report::LogReport report = sensorlog::report::make_report(read, &*limits, "bench.log");
        written += sensorlog::report::report_text(report).size() + sensorlog::report::report_json(report).size() +
                   sensorlog::report::report_html(report).size();
        benchmark::DoNotOptimize(written);
    }
    state.counters["runs"] = static_cast<double>(state.range(0));
    state.counters["log_MiB"] = static_cast<double>(log.size()) / (1 << 20);
}
BENCHMARK(report_of)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond);

// The figures alone, as a follower asks for them after every sample.
void figures_of_a_run(benchmark::State &state) {
    sensorlog::report::RunAccumulator run;
    std::mt19937 random(3);
    std::normal_distribution<double> noise(0, 0.05);
    for (int i = 0; i < 2000; i++) run.add_sample({i, 1051 + noise(random), 21.5 + noise(random), {}, false});
    for (auto _ : state) benchmark::DoNotOptimize(run.figures(true));
}
BENCHMARK(figures_of_a_run)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
