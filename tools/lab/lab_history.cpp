/*
 * Turns the runs of a sensor into text, either as an aligned table or as one JSON object a line.
 * Both forms keep the order of the runs they are given and differ in how they show a missing
 * value: the table puts a dash or a word, the JSON a null.
 */
#include "tools/lab/lab_history.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

namespace sensorlab {
namespace {

// Must match the titles in history_table and the values in row_of, which stand in the same order.
constexpr std::size_t COLUMNS = 8;
using Row = std::array<std::string, COLUMNS>;

std::string count_text(const std::optional<long long> &count) { return count ? std::to_string(*count) : "-"; }

// An empty end means that the run still goes on. Without a verdict, a running run shows a dash and
// an ended one "no limit failed".
Row row_of(const RunRow &run) {
    return {run.started,
            run.ended.empty() ? "running" : run.ended,
            run.bench,
            std::to_string(run.run),
            run.port.empty() ? "-" : run.port,
            count_text(run.received),
            count_text(run.missing),
            run.verdict.empty() ? (run.ended.empty() ? "-" : "no limit failed") : run.verdict};
}

}  // namespace

std::string history_table(const std::vector<RunRow> &runs) {
    std::vector<Row> rows = {{"started", "ended", "bench", "run", "port", "received", "missing", "verdict"}};
    for (const RunRow &run : runs) rows.push_back(row_of(run));
    // The titles count too, so a column is never narrower than its title and the subtraction below
    // cannot go under zero.
    std::array<std::size_t, COLUMNS> widths{};
    for (const Row &row : rows)
        for (std::size_t i = 0; i < COLUMNS; i++) widths[i] = std::max(widths[i], row[i].size());
    std::string text;
    for (const Row &row : rows) {
        std::string line;
        for (std::size_t i = 0; i < COLUMNS; i++) {
            line += row[i];
            // Pads to the widest cell plus two: in a column 7 wide, a cell of 3 gets 6 spaces. The
            // last column gets none, so lines have no trailing blanks.
            if (i + 1 < COLUMNS) line += std::string(widths[i] - row[i].size() + 2, ' ');
        }
        text += line + "\n";
    }
    return text;
}

std::string history_json(const std::vector<RunRow> &runs) {
    std::string text;
    for (const RunRow &run : runs) {
        nlohmann::ordered_json object;
        auto text_or_null = [](const std::string &value) {
            return value.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(value);
        };
        auto count_or_null = [](const std::optional<long long> &value) {
            return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json();
        };
        object["sensor"] = run.sensor;
        object["bench"] = run.bench;
        object["run"] = run.run;
        object["port"] = text_or_null(run.port);
        object["started"] = run.started;
        object["ended"] = text_or_null(run.ended);
        object["received"] = count_or_null(run.received);
        object["missing"] = count_or_null(run.missing);
        object["verdict"] = text_or_null(run.verdict);
        // Parsed without exceptions: figures that are not JSON, an empty text included, become
        // null instead of ending the listing.
        nlohmann::ordered_json figures = nlohmann::ordered_json::parse(run.figures, nullptr, false);
        object["figures"] = figures.is_discarded() ? nlohmann::ordered_json() : figures;
        text += object.dump() + "\n";
    }
    return text;
}

}  // namespace sensorlab
