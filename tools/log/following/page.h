// The page of a followed log: one self-contained HTML file (its picture
// inside it, no script, nothing fetched from anywhere) that reloads itself
// every minute.
#pragma once

#include <deque>
#include <optional>
#include <string>

#include "tools/log/following/events.h"

namespace sensorlog::following {

// Rows of the last samples the page shows, and the notable events it lists.
constexpr std::size_t PAGE_SAMPLES = 20;
constexpr std::size_t PAGE_EVENTS = 50;

struct PageContent {
    std::string log_name;
    State state = State::waiting;
    text::WallTime updated;
    std::optional<SampleRecord> last;       // the latest sample
    int runs = 0;
    long samples = 0;
    long missing = 0;                       // over everything watched
    int outages = 0;
    int stalls = 0;
    long old_samples = 0;                   // in the table, but with no time, so not in the picture
    std::deque<SampleRecord> recent;        // the last PAGE_SAMPLES, oldest first
    std::deque<Event> events;               // the last PAGE_EVENTS others (runs, outages, stalls...), oldest first
    long events_left_out = 0;               // events before those
    std::deque<Event> gaps;                 // the last PAGE_EVENTS samples-missing events, oldest first
    long gaps_left_out = 0;
    std::string picture_png;                // the picture's bytes; empty: none yet
    std::string picture_note;               // why the picture is not fresh, when it is not
    std::string report_section;             // the runs' figures and verdicts as HTML; empty: no sample yet
};

std::string page_html(const PageContent &page);

}  // namespace sensorlog::following
