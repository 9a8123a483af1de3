/*
 * Reads limits from TOML text and judges a run's figures by them. Tables of known figures tie each
 * key to a bound, a unit, decimals, a possible range and a getter; reading a file looks its keys
 * up there and copies what is needed into Limit values. Checking a run calls those getters and
 * compares the results with the bounds. Reading stops at the first mistake and hands its reason
 * back to the caller. The text functions choose enough decimals for a printed figure to be told
 * apart from the limit it is judged by.
 */
#include "tools/log/report/limits.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "toml_text/parse.h"

#include "tools/log/text/figure.h"
#include "tools/log/reading/parser.h"

namespace sensorlog::report {
namespace {

constexpr int LONGEST_ALLAN_LIMIT_MINUTES = 1024;
constexpr double SECONDS_PER_MINUTE = 60;
constexpr double NO_END = std::numeric_limits<double>::infinity();

using toml_text::mistake_at;

int line_of(const toml::node &node) { return static_cast<int>(node.source().begin.line); }

using Getter = std::function<std::optional<FigureSpan>(const RunFigures &)>;

// A single value fills both ends of the span, so check_limits can read high for an upper bound and
// low for a lower one. Integer counts choose this overload too, as the conversion to double ranks
// above the one to optional.
std::optional<FigureSpan> single(double value) { return FigureSpan{value, value, std::nullopt}; }
// An absent figure stays absent and is not judged as 0.
std::optional<FigureSpan> single(const std::optional<double> &value) {
    if (!value) return std::nullopt;
    return single(*value);
}

// What a figure can be: a limit outside it is one no run could meet.
struct Possible {
    double least;
    double most;
};
constexpr Possible ANY = {-NO_END, NO_END};
constexpr Possible NOT_NEGATIVE = {0, NO_END};
constexpr Possible SAMPLE_COUNT = {0, reading::SAMPLES_PER_RUN};
constexpr Possible PERCENT = {0, 100};

// A figure that a limit may name, in one table.
struct KnownFigure {
    // Not owned: the text must outlive the table, as string literals and the static allan_keys do.
    const char *key;
    Bound bound;
    const char *unit;  // "*" stands for the quantity's unit
    // The markers SIGNIFICANT_DECIMALS and ERROR_DECIMALS have to be negative, since own_decimals
    // takes a value from 0 up as a plain count.
    int decimals;      // as Limit::decimals
    Possible possible;
    Getter figure;
};

const std::vector<KnownFigure> &run_figures() {
    static const std::vector<KnownFigure> known = {
        {"samples_min", Bound::AtLeast, "", 0, SAMPLE_COUNT, [](const RunFigures &r) { return single(r.received); }},
        {"missing_max", Bound::AtMost, "", 0, SAMPLE_COUNT, [](const RunFigures &r) { return single(r.missing); }},
        {"missing_percent_max", Bound::AtMost, "%", 2, PERCENT,
         [](const RunFigures &r) { return single(100 * r.missing_share); }},
        {"longest_gap_samples_max", Bound::AtMost, "", 0, SAMPLE_COUNT,
         [](const RunFigures &r) { return single(r.longest_gap_samples); }},
        {"longest_gap_minutes_max", Bound::AtMost, "min", 1, NOT_NEGATIVE,
         [](const RunFigures &r) -> std::optional<FigureSpan> {
             // Without two neighbouring samples that carry received times there is no interval to
             // judge.
             if (!r.longest_interval_s) return std::nullopt;
             // The limit is given in minutes: an interval of 90 seconds is compared as 1.5.
             return single(*r.longest_interval_s / SECONDS_PER_MINUTE);
         }},
        {"crc_errors_max", Bound::AtMost, "", 0, NOT_NEGATIVE,
         [](const RunFigures &r) { return single(r.crc_errors); }},
        {"in_progress_max", Bound::AtMost, "", 0, NOT_NEGATIVE,
         [](const RunFigures &r) { return single(r.in_progress_lines); }},
    };
    return known;
}

using Quantity = const QuantityFigures &(*)(const RunFigures &);
const QuantityFigures &pressure_of(const RunFigures &run) { return run.pressure; }
const QuantityFigures &temperature_of(const RunFigures &run) { return run.temperature; }

// The averaging time must match exactly. One that the run was too short for gives no figure, not
// the nearest one.
std::optional<double> allan_at(const QuantityFigures &figures, int tau_minutes) {
    for (const AllanPoint &point : figures.allan)
        if (point.tau_minutes == tau_minutes) return point.deviation;
    return std::nullopt;
}

// Builds the table for one quantity; the getters keep the accessor by value and apply it to
// whichever run is checked later.
std::vector<KnownFigure> quantity_figures(Quantity of) {
    std::vector<KnownFigure> known = {
        // Values as printed, with two decimals; their mean as the report writes it, with three.
        {"range", Bound::Within, "*", 2, ANY,
         [of](const RunFigures &r) -> std::optional<FigureSpan> {
             // Lowest, highest and mean are 0 in a run without samples, and would otherwise be
             // judged as measured values.
             if (r.received == 0) return std::nullopt;
             return FigureSpan{of(r).lowest, of(r).highest, std::nullopt};
         }},
        {"mean_range", Bound::Within, "*", 3, ANY,
         [of](const RunFigures &r) -> std::optional<FigureSpan> {
             if (r.received == 0) return std::nullopt;
             return single(of(r).mean);
         }},
        {"stddev_max", Bound::AtMost, "*", SIGNIFICANT_DECIMALS, NOT_NEGATIVE,
         [of](const RunFigures &r) { return single(of(r).stddev); }},
        {"drift_per_hour_max", Bound::SizeAtMost, "*/h", ERROR_DECIMALS, NOT_NEGATIVE,
         [of](const RunFigures &r) -> std::optional<FigureSpan> {
             std::optional<FigureSpan> drift = single(of(r).drift_per_hour);
             // The error takes no part in the verdict; own_decimals uses it to choose how many
             // decimals the drift is written with.
             if (drift) drift->error = of(r).drift_error_per_hour;
             return drift;
         }},
    };
    // Static because the table entries keep c_str() pointers into these strings. The list is
    // filled before the first pointer is taken, since a growing vector may move its strings and
    // leave such pointers dangling. Both quantities share the keys.
    static std::vector<std::string> allan_keys;
    if (allan_keys.empty())
        for (int tau = 1; tau <= LONGEST_ALLAN_LIMIT_MINUTES; tau *= 2)
            allan_keys.push_back("adev_" + std::to_string(tau) + "min_max");
    int tau = 1;
    for (const std::string &key : allan_keys) {
        // tau is captured by value, so each getter keeps its own averaging time while the loop
        // doubles the variable.
        known.push_back({key.c_str(), Bound::AtMost, "*", SIGNIFICANT_DECIMALS, NOT_NEGATIVE,
                         [of, tau](const RunFigures &r) { return single(allan_at(of(r), tau)); }});
        tau *= 2;
    }
    return known;
}

std::string known_list(const std::vector<KnownFigure> &known) {
    std::string list;
    for (const KnownFigure &figure : known) {
        std::string key = figure.key;
        // Names the 1 minute key alone; the others of the series are summed up in the closing
        // words below.
        if (key.rfind("adev_", 0) == 0 && key != "adev_1min_max") continue;
        list += (list.empty() ? "" : ", ") + key;
    }
    // The [run] figures have no adev_ key, so their list ends without this addition.
    if (list.find("adev_1min_max") != std::string::npos)
        list += " (and adev_2min_max, adev_4min_max, ... adev_" + std::to_string(LONGEST_ALLAN_LIMIT_MINUTES) +
                "min_max)";
    return list;
}

outcome::Result<double> number_of(const toml::node &node, const std::string &name) {
    // Integers and floating-point numbers are both taken, so 1 and 1.0 set the same limit; strings
    // and booleans are refused.
    if (!node.is_integer() && !node.is_floating_point()) return mistake_at(node, "'" + name + "' must be a number");
    double value = *node.value<double>();
    // TOML can express inf and nan. A comparison with nan is false for every figure, and an upper
    // limit of inf would let each finite figure through.
    if (!std::isfinite(value)) return mistake_at(node, "'" + name + "' must be a finite number");
    return value;
}

std::string given_text(double value) { return text::fixed_text(value, text::given_decimals(value)); }

// Refuses a limit that no run could meet, as its figure can never be on the allowed side of it.
outcome::Done check_possible(const toml::node &node, const std::string &name, const Limit &limit,
                             const Possible &possible) {
    // A limit exactly on the edge is accepted: missing_max = 0 and samples_min = 2000 can be met,
    // while missing_max = -1 and samples_min = 2001 are refused.
    bool at_least = limit.bound == Bound::AtLeast;
    double value = at_least ? limit.low : limit.high;
    if (!at_least && value < possible.least) {
        std::string what = limit.bound == Bound::SizeAtMost ? "a size" : "this figure";
        return mistake_at(node, "'" + name + "' is " + given_text(value) + ", but " + what + " is never below " +
                                    given_text(possible.least) + ": no run could meet it");
    }
    if (at_least && value > possible.most)
        return mistake_at(node, "'" + name + "' is " + given_text(value) + ", but this figure is never above " +
                                    given_text(possible.most) + ": no run could meet it");
    return {};
}

outcome::Done read_bounds(const toml::node &node, const std::string &name, Limit &limit, const Possible &possible) {
    // Needs limit.bound to be set already, as it decides whether one number or a pair is expected.
    // A single number fills just the end that its bound compares.
    if (limit.bound != Bound::Within) {
        outcome::Result<double> value = number_of(node, name);
        if (!value) return outcome::failure(value.reason());
        if (limit.bound == Bound::AtLeast) {
            limit.low = *value;
        } else {
            limit.high = *value;
        }
        return check_possible(node, name, limit, possible);
    }
    const toml::array *pair = node.as_array();
    // as_array gives null for a node that is not an array, so a lone number gets this message too.
    if (pair == nullptr || pair->size() != 2)
        return mistake_at(node, "'" + name + "' must be two numbers, the lowest and the highest allowed: [low, high]");
    outcome::Result<double> low = number_of(*pair->get(0), name);
    if (!low) return outcome::failure(low.reason());
    outcome::Result<double> high = number_of(*pair->get(1), name);
    if (!high) return outcome::failure(high.reason());
    limit.low = *low;
    limit.high = *high;
    // Equal ends are allowed: [5, 5] accepts exactly 5.
    if (limit.low > limit.high) return mistake_at(node, "'" + name + "' must give the lowest allowed first: [low, high]");
    return {};
}

outcome::Done read_table(const toml::table &table, const std::string &table_name, const std::vector<KnownFigure> &known,
                const std::string &quantity_unit, Limits &limits) {
    // Appends each limit as soon as it has been checked, so after a mistake the earlier ones are
    // still in limits; parse_limits then returns the failure in their place.
    for (auto &&[key, node] : table) {
        std::string name(key.str());
        const KnownFigure *figure = nullptr;
        for (const KnownFigure &candidate : known)
            if (name == candidate.key) figure = &candidate;
        if (figure == nullptr) {
            std::string message = "unknown figure '" + name;
            message += "' in [" + table_name;
            message += "]; known: " + known_list(known);
            return mistake_at(node, message);
        }
        Limit limit;
        limit.name = table_name;
        limit.name += "." + name;
        limit.unit = figure->unit;
        if (!limit.unit.empty() && limit.unit[0] == '*') limit.unit = quantity_unit + limit.unit.substr(1);
        limit.bound = figure->bound;
        limit.line = line_of(node);
        limit.decimals = figure->decimals;
        // Copies the getter, so the limit does not depend on the table of known figures.
        limit.figure = figure->figure;
        outcome::Done bounds = read_bounds(node, name, limit, figure->possible);
        if (!bounds) return bounds;
        limits.limits.push_back(std::move(limit));
    }
    return {};
}

outcome::Done read_limits(const toml::table &root, Limits &limits) {
    // Built on the first call and kept, as the getters hold nothing that belongs to a particular
    // file or run.
    static const std::vector<KnownFigure> pressure = quantity_figures(pressure_of);
    static const std::vector<KnownFigure> temperature = quantity_figures(temperature_of);
    for (auto &&[key, node] : root) {
        std::string name(key.str());
        const toml::table *table = node.as_table();
        bool known = name == "run" || name == "pressure" || name == "temperature";
        // Tested before the kind of node, so a figure written outside a table is told which tables
        // exist.
        if (!known)
            return mistake_at(node, "unknown " +
                                        std::string(table != nullptr ? "table [" + name + "]" : "figure '" + name + "'") +
                                        "; limits stand in the tables [run], [pressure] and [temperature]");
        if (table == nullptr) return mistake_at(node, "'" + name + "' must be a table");
        outcome::Done read;
        // The name has passed the check above, so exactly one of these three calls sets read.
        if (name == "run") read = read_table(*table, name, run_figures(), "", limits);
        if (name == "pressure") read = read_table(*table, name, pressure, "hPa", limits);
        // The literal is split because a hex escape takes in every hex digit that follows, and C
        // is one; joined, it would be read as part of the escape.
        if (name == "temperature") read = read_table(*table, name, temperature, "\xC2\xB0" "C", limits);
        if (!read) return read;
    }
    return {};
}

// Sorts the limits into the order of the file: toml++ keeps a table's keys sorted.
void sort_by_line(Limits &limits) {
    // Stable, so limits on the same line, as in an inline table, keep the order in which they were
    // read.
    std::stable_sort(limits.limits.begin(), limits.limits.end(),
                     [](const Limit &a, const Limit &b) { return a.line < b.line; });
}

// The decimals a figure of limit is written with on its own.
int own_decimals(const Limit &limit, const FigureSpan &figure) {
    // Zero or more is a fixed count of decimals. The negative markers fall through to the rules
    // below.
    if (limit.decimals >= 0) return limit.decimals;
    // A drift is written to the precision of its standard error. Without a positive, finite error,
    // as in a run of two samples, the significant digits of the figure itself decide.
    if (limit.decimals == ERROR_DECIMALS && figure.error && *figure.error > 0 && std::isfinite(*figure.error))
        return std::max(0, text::error_decimals(*figure.error));
    // Takes the finer of the two ends, so neither loses digits when they differ in size.
    return std::max(text::significant_decimals(figure.low, text::DEVIATION_DIGITS),
                    text::significant_decimals(figure.high, text::DEVIATION_DIGITS));
}

// More decimals while a figure other than its limit would read as the limit.
int decimals_beside(double figure, double limit, int decimals) {
    // A figure of 1.004 beside a limit of 1 reads 1.00 with two decimals, just like the limit, so
    // it gets a third. Equal values stop at once, and MOST_DECIMALS ends the search for values
    // that differ by less than can be shown.
    while (decimals < text::MOST_DECIMALS && figure != limit && text::fixed_text(figure, decimals) == text::fixed_text(limit, decimals))
        decimals++;
    return decimals;
}

std::string with_unit(const std::string &number, const std::string &unit) {
    if (unit.empty()) return number;
    if (unit == "%") return number + " %";
    return number + " " + unit;
}

}  // namespace

outcome::Result<Limits> parse_limits(const std::string &text, const std::string &source) {
    outcome::Result<toml::table> root = toml_text::parse_table(text, source);
    if (!root) return outcome::failure(root.reason());
    Limits limits;
    limits.source = source;
    // The limits copy their names, units and getters, so nothing in them points into root, which
    // ends with this function.
    outcome::Done read = read_limits(*root, limits);
    if (!read) return outcome::failure(read.reason());
    // Has to follow the reading of all tables, since it puts limits from different tables into one
    // order.
    sort_by_line(limits);
    // A file without a limit would pass every run.
    if (limits.limits.empty())
        return outcome::failure(source +
                                ": no limits in it: a file of limits holds at least one, such as [run] missing_percent_max = 1");
    return limits;
}

outcome::Result<Limits> load_limits(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return outcome::failure(path + ": cannot be read");
    std::ostringstream text;
    // An empty file sets the fail state on text and not on file, so it goes on to parse_limits and
    // is refused there for holding no limits.
    text << file.rdbuf();
    if (file.bad()) return outcome::failure(path + ": cannot be read");
    return parse_limits(text.str(), path);
}

std::vector<Verdict> check_limits(const Limits &limits, const RunFigures &run) {
    std::vector<Verdict> verdicts;
    for (const Limit &limit : limits.limits) {
        Verdict verdict;
        // Points into the caller's Limits, which must outlive the verdicts and keep its vector
        // unchanged.
        verdict.limit = &limit;
        verdict.figure = limit.figure(run);
        // A figure the run cannot give is not compared, and the outcome keeps its initial value.
        if (verdict.figure) {
            const FigureSpan &f = *verdict.figure;
            bool pass = false;
            switch (limit.bound) {
            // The comparisons include the limit itself: a figure equal to it passes.
            case Bound::AtMost: pass = f.high <= limit.high; break;
            case Bound::AtLeast: pass = f.low >= limit.low; break;
            // Judged without its sign, so a drift of -0.5 fails a limit of 0.3 as +0.5 does.
            case Bound::SizeAtMost: pass = std::fabs(f.high) <= limit.high; break;
            case Bound::Within: pass = f.low >= limit.low && f.high <= limit.high; break;
            }
            verdict.outcome = pass ? Outcome::Pass : Outcome::Fail;
        }
        verdicts.push_back(verdict);
    }
    return verdicts;
}

// An unknown outcome counts against the run just as a failed one does. An empty list passes.
bool all_pass(const std::vector<Verdict> &verdicts) {
    for (const Verdict &verdict : verdicts)
        if (verdict.outcome != Outcome::Pass) return false;
    return true;
}

const char *outcome_name(Outcome outcome) {
    switch (outcome) {
    case Outcome::Pass: return "pass";
    case Outcome::Fail: return "FAIL";
    case Outcome::Unknown: break;
    }
    return "unknown";
}

std::string limit_text(const Limit &limit) {
    switch (limit.bound) {
    case Bound::AtMost: return "<= " + with_unit(given_text(limit.high), limit.unit);
    case Bound::AtLeast: return ">= " + with_unit(given_text(limit.low), limit.unit);
    case Bound::SizeAtMost: return "size <= " + with_unit(given_text(limit.high), limit.unit);
    case Bound::Within: break;
    }
    // The unit stands once, after the upper end, as in "within 980 to 1040 hPa".
    return "within " + given_text(limit.low) + " to " + with_unit(given_text(limit.high), limit.unit);
}

std::string verdict_figure_text(const Verdict &verdict) {
    if (!verdict.figure) return "not known";
    const Limit &limit = *verdict.limit;
    const FigureSpan &f = *verdict.figure;
    // Starts from the figure's own decimals; each case below raises them to at least those of the
    // limit, then further while a different figure would read as the limit.
    int decimals = own_decimals(limit, f);
    switch (limit.bound) {
    case Bound::AtMost:
        decimals = decimals_beside(f.high, limit.high, std::max(decimals, text::given_decimals(limit.high)));
        break;
    case Bound::AtLeast:
        decimals = decimals_beside(f.low, limit.low, std::max(decimals, text::given_decimals(limit.low)));
        break;
    case Bound::SizeAtMost:
        // Compares the size, but the text below keeps the sign, so the direction of the drift
        // still shows.
        decimals = decimals_beside(std::fabs(f.high), limit.high, std::max(decimals, text::given_decimals(limit.high)));
        break;
    case Bound::Within:
        decimals = std::max({decimals, text::given_decimals(limit.low), text::given_decimals(limit.high)});
        // The low end is settled first and its decimals are the starting point for the high end,
        // so both ends are printed alike.
        decimals = decimals_beside(f.high, limit.high, decimals_beside(f.low, limit.low, decimals));
        break;
    }
    // Figures with a single value have equal ends and are printed once; so is a range whose lowest
    // and highest are the same.
    if (f.low == f.high) return with_unit(text::fixed_text(f.high, decimals), limit.unit);
    return text::fixed_text(f.low, decimals) + " to " + with_unit(text::fixed_text(f.high, decimals), limit.unit);
}

}  // namespace sensorlog::report
