/*
 * Builds a run's record from its lines in log order. add_outage_line passes its time through
 * line_at, then opens or closes the last entry of outages, and end settles one still open. open_
 * is true only while that last entry waits for its return line.
 */
#include "tools/log/reading/run_record.h"

#include <chrono>
#include <cmath>

#include "tools/log/text/iso_time.h"
#include "tools/log/reading/parser.h"

namespace sensorlog::reading {

void RunRecord::line_at(const std::optional<double> &time) {
    // Tested by any_line_, not by started_s, so an unknown first time stays unknown.
    if (!any_line_) started_s = time;
    any_line_ = true;
    ended_s = time;
}

void RunRecord::add_outage_line(const OutageLine &line, const std::optional<double> &time) {
    line_at(time);
    if (line.lost) {
        if (outage_open()) return;  // said once a stretch: a second line adds nothing
        Outage outage;
        outage.from_sample = line.sample;
        outage.lost_s = time;
        outage.reason = line.reason;
        outages.push_back(outage);
        open_ = true;
        return;
    }
    if (!outage_open()) {
        // Read again with no line of the loss before it (following began in between).
        Outage outage;
        // Back at sample 120 with 20 lost gives 100.
        outage.from_sample = line.sample - line.samples_lost;
        outages.push_back(outage);
    }
    Outage &outage = outages.back();
    outage.back_sample = line.sample;
    outage.back_s = time;
    outage.samples_lost = line.samples_lost;
    open_ = false;
}

void RunRecord::end(bool finished) {
    if (!outage_open()) return;
    if (finished) outages.back().samples_lost = SAMPLES_PER_RUN - outages.back().from_sample;
    open_ = false;
}

std::string iso_seconds(const std::optional<double> &seconds) {
    if (!seconds) return "";
    // Rounds to the nearest millisecond: 1.2996 s becomes 1300, not 1299.
    auto ms = std::chrono::milliseconds(std::llround(*seconds * 1000));
    return text::iso_time(text::WallTime(std::chrono::duration_cast<text::WallClock::duration>(ms)));
}

}  // namespace sensorlog::reading
