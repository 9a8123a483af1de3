// gnuplot drawing one picture in the background while following goes on:
// started with its script, asked now and then whether it is done, killed
// when it takes longer than its time. One child at a time.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace sensorlog {

// How long one picture may take before gnuplot is taken for hanging.
constexpr std::chrono::seconds PLOT_TIME_LIMIT{60};

class PlotChild {
public:
    using Clock = std::chrono::steady_clock;

    PlotChild() = default;
    ~PlotChild();
    PlotChild(const PlotChild &) = delete;
    PlotChild &operator=(const PlotChild &) = delete;

    // Starts gnuplot_path with script on its standard input, the picture it
    // writes on its standard output going to png_path.tmp; the reason when it
    // cannot be started, else "".
    std::string start(const std::string &gnuplot_path, const std::string &script, const std::string &png_path);
    bool running() const { return pid_ > 0; }
    // Once it has ended: "" when the picture was drawn (and renamed to
    // png_path), else what went wrong; nothing while it still runs within
    // its time. Past its time it is killed.
    std::optional<std::string> check();
    // Waits for it (up to its time) and gives what check gives.
    std::string finish();

private:
    std::string ended(int status);

    int pid_ = -1;
    int output_fd_ = -1;
    std::string png_path_;
    Clock::time_point deadline_;
};

}  // namespace sensorlog
