// gnuplot drawing one picture in the background while following goes on:
// started with its script, asked now and then whether it is done, killed
// when it takes longer than its time. One child at a time.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "outcome/outcome.h"
#include "tools/log/files/output.h"

namespace sensorlog::picture {

// How long one picture may take before gnuplot is taken for hanging.
constexpr std::chrono::seconds PLOT_TIME_LIMIT{60};

// The last bytes of every whole PNG: its end chunk, with its check code. A
// picture cut short (a full disk) lacks them.
constexpr std::string_view PNG_ENDING{"\0\0\0\0IEND\xAE\x42\x60\x82", 12};

class PlotChild {
public:
    using Clock = std::chrono::steady_clock;

    PlotChild();
    ~PlotChild();
    PlotChild(const PlotChild &) = delete;
    PlotChild &operator=(const PlotChild &) = delete;

    // Starts gnuplot_path with script on its standard input, the picture it
    // writes on its standard output going to png_name.tmp, made new in the
    // folder; the reason when it cannot be started.
    outcome::Done start(const std::string &gnuplot_path, const std::string &script, const files::OutputFolder &folder,
                        const std::string &png_name);
    bool running() const;
    // Nothing while it still runs within its time; once it has ended, done
    // when the picture was drawn whole (and renamed to png_name), else what
    // went wrong (the old picture then stays). Past its time it is killed.
    std::optional<outcome::Done> check();
    // Waits for it (up to its time) and gives what check gives.
    outcome::Done finish();

private:
    // The system's handles: of gnuplot while it runs, and of the file its picture goes to.
    struct System;

    // After gnuplot ended (drawn: whether it drew the picture): the picture
    // checked whole and renamed into place, or its file removed; gives
    // drawn's failure or the reason the picture was not kept.
    outcome::Done ended(const outcome::Done &drawn);

    std::unique_ptr<System> system_;
    files::NewFile picture_;
    Clock::time_point deadline_;
};

}  // namespace sensorlog::picture
