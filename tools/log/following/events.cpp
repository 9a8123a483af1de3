/*
 * Holds the one table of event kinds, with the printed name and typed fields of each, and answers
 * every question about names and types from it. Lookups go through declaration_of to a kind's row,
 * and then through matches when a field name has to be compared with a declared one, since a
 * declared name may hold a numbered part. The table is built at its first use and not changed
 * afterwards, so the references and pointers handed out stay good. The rest turns a state into its
 * name and an event into its one line of text, quoting values where a reader could not otherwise
 * split the line.
 */
#include "tools/log/following/events.h"

namespace sensorlog::following {

namespace {

using T = FieldType;

// One row of the table. The order of fields is the order event_fields gives, and the first field
// whose name matches decides the type.
struct KindDeclaration {
    EventKind kind;
    const char *name;
    std::vector<FieldDeclaration> fields;
};

// Every kind with its name and its fields. A kind that comes in two forms
// (an outage between runs, or inside one) declares the fields of both.
const std::vector<KindDeclaration> &declared_kinds() {
    // A function-local static is built once, at the first call, so code running before main can
    // use it too. The order of the rows is also the order event_kinds returns, so a new kind goes
    // in at its place in the enumeration.
    static const std::vector<KindDeclaration> kinds = {
        {EventKind::waiting, "waiting", {{"log", T::text}}},
        {EventKind::following, "following", {{"log", T::text}}},
        {EventKind::run_started,
         "run-started",
         {{"run", T::integer}, {"port", T::text}, {"rom", T::text}, {"first_sample", T::integer}}},
        {EventKind::samples_missing,
         "samples-missing",
         {{"run", T::integer}, {"first", T::integer}, {"last", T::integer}, {"count", T::integer}}},
        {EventKind::adapter_lost,
         "adapter-lost",
         {{"port", T::text}, {"run", T::integer}, {"sample", T::integer}, {"reason", T::text}}},
        {EventKind::adapter_back,
         "adapter-back",
         {{"port", T::text},
          {"run", T::integer},
          {"sample", T::integer},
          {"away", T::duration},
          {"error_lines", T::integer},
          {"samples_in_outage", T::integer}}},
        {EventKind::stalled, "stalled", {{"since", T::time}, {"for", T::duration}}},
        {EventKind::lines_again, "lines-again", {{"after", T::duration}}},
        // Its own fields, its lowest, highest and mean pressure and
        // temperature (FollowedRuns), the report's figures
        // (report::figure_fields) and the run's record (report::record_fields).
        {EventKind::run_ended,
         "run-ended",
         {
          {"run", T::integer},
          {"complete", T::yes_no},
          {"first_sample", T::integer},
          {"last_sample", T::integer},
          {"received", T::integer},
          {"missing", T::integer},
          {"pressure_lowest", T::number},
          {"pressure_highest", T::number},
          {"pressure_mean", T::number},
          {"temperature_lowest", T::number},
          {"temperature_highest", T::number},
          {"temperature_mean", T::number},
          {"missing_percent", T::number},
          {"longest_gap_samples", T::integer},
          {"longest_gap_minutes", T::number},
          {"stretches", T::integer},
          {"longest_stretch", T::integer},
          {"crc_errors", T::integer},
          {"in_progress_lines", T::integer},
          {"pressure_stddev", T::number},
          {"pressure_drift_per_hour", T::number},
          {"pressure_drift_error_per_hour", T::number},
          {"pressure_adev_Nmin", T::number},
          {"pressure_adev_Nmin_terms", T::integer},
          {"temperature_stddev", T::number},
          {"temperature_drift_per_hour", T::number},
          {"temperature_drift_error_per_hour", T::number},
          {"temperature_adev_Nmin", T::number},
          {"temperature_adev_Nmin_terms", T::integer},
          {"sensor", T::text},
          {"port", T::text},
          {"started", T::time},
          {"ended", T::time},
          {"outages", T::integer},
          {"outage_N_lost", T::time},
          {"outage_N_back", T::time},
          {"outage_N_from_sample", T::integer},
          {"outage_N_samples_lost", T::integer},
          {"outage_N_reason", T::text},
         }},
        {EventKind::limit_failed,
         "limit-failed",
         {{"run", T::integer}, {"limit", T::text}, {"figure", T::text}, {"allowed", T::text}}},
        {EventKind::log_replaced, "log-replaced", {{"lines_read", T::integer}}},
        {EventKind::log_truncated, "log-truncated", {{"lines_read", T::integer}}},
        {EventKind::line_cut, "line-cut", {{"line", T::integer}, {"length_kept", T::integer}}},
        {EventKind::write_failed, "write-failed", {{"file", T::text}, {"reason", T::text}}},
        {EventKind::picture_failed, "picture-failed", {{"reason", T::text}}},
        {EventKind::page_failed, "page-failed", {{"file", T::text}, {"reason", T::text}}},
        {EventKind::follower_restarted,
         "follower-restarted",
         {{"lines", T::integer}, {"samples", T::integer}, {"runs", T::integer}, {"log", T::text}, {"from", T::text}}},
        {EventKind::messages_dropped, "messages-dropped", {{"broker", T::text}, {"count", T::integer}}},
        {EventKind::log_ended,
         "log-ended",
         {{"lines", T::integer},
          {"runs", T::integer},
          {"samples", T::integer},
          {"missing", T::integer},
          {"outages", T::integer},
          {"stalls", T::integer},
          {"cut_lines", T::integer},
          {"restarts", T::integer},
          {"runs_failed", T::integer}}},
    };
    return kinds;
}

// Returns a reference into the static table, which is why event_name and event_fields can pass on
// parts of it without copying.
const KindDeclaration &declaration_of(EventKind kind) {
    for (const KindDeclaration &declared : declared_kinds())
        if (declared.kind == kind) return declared;
    return declared_kinds().front();  // every kind is in the table: a test checks it
}

// Compares with the ASCII digits directly: std::isdigit depends on the locale and is undefined for
// a negative char.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether name is the declared one, each "N" of it standing for one or more digits.
bool matches(std::string_view declared, std::string_view name) {
    // Position in name of the first character not yet matched; declared is walked one character at
    // a time beside it.
    std::size_t at = 0;
    for (char c : declared) {
        if (c != 'N') {
            if (at >= name.size() || name[at] != c) return false;
            at++;
            continue;
        }
        // Takes the whole run of digits at once: for "pressure_adev_Nmin" and
        // "pressure_adev_10min", N takes "10" and the walk goes on at "min". As nothing is given
        // back, a declared name must not have a digit right after its N.
        std::size_t digits = at;
        while (digits < name.size() && is_digit(name[digits])) digits++;
        // N needs at least one digit, so "outage__lost" does not match "outage_N_lost".
        if (digits == at) return false;
        at = digits;
    }
    // The whole name must be used up, or "runs" would match the declared "run".
    return at == name.size();
}

std::optional<FieldType> declared_type(const KindDeclaration &declared, std::string_view name) {
    for (const FieldDeclaration &field : declared.fields)
        if (matches(field.name, name)) return field.type;
    return std::nullopt;
}

}  // namespace

const char *event_name(EventKind kind) { return declaration_of(kind).name; }

const std::vector<FieldDeclaration> &event_fields(EventKind kind) { return declaration_of(kind).fields; }

// Gathered from the table rather than listed again, so a row added there shows up here with no
// second edit.
const std::vector<EventKind> &event_kinds() {
    static const std::vector<EventKind> kinds = [] {
        std::vector<EventKind> all;
        for (const KindDeclaration &declared : declared_kinds()) all.push_back(declared.kind);
        return all;
    }();
    return kinds;
}

// The event's own kind is asked first and the other kinds in table order after it, so a field that
// a kind carries undeclared still gets a type if some other kind declares its name.
std::optional<FieldType> field_type(EventKind kind, std::string_view name) {
    if (auto type = declared_type(declaration_of(kind), name)) return type;
    for (const KindDeclaration &declared : declared_kinds())
        if (auto type = declared_type(declared, name)) return type;
    return std::nullopt;
}

// Looks only at the event's own kind, unlike field_type: a name that another kind declares is
// still reported here. A name the event carries twice is listed twice.
std::vector<std::string> undeclared_fields(const Event &event) {
    std::vector<std::string> names;
    for (const EventField &field : event.fields)
        if (!declared_type(declaration_of(event.kind), field.name)) names.push_back(field.name);
    return names;
}

// The switch has no default, so a compiler that warns of unhandled enumerators points here when a
// state is added.
const char *state_name(State state) {
    switch (state) {
    case State::waiting: return "waiting";
    case State::running: return "running";
    case State::stalled: return "stalled";
    case State::adapter_lost: return "adapter-lost";
    case State::ended: return "ended";
    }
    // Reached only by a value that is none of the enumerators.
    return "unknown";
}

namespace {

// Makes a value into one token of the event line, so that the line can be split at spaces outside
// quotes.
std::string shown_value(const std::string &value) {
    // An empty value is quoted as well, and shows as name="" rather than as a bare name=. A
    // backslash alone does not cause quoting: a\b goes out as it is, so escapes count only inside
    // quotes.
    if (!value.empty() && value.find_first_of(" \"") == std::string::npos) return value;
    std::string quoted = "\"";
    for (char c : value) {
        // The backslash is escaped along with the quote; otherwise a value ending in a backslash
        // would seem to escape the closing quote.
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + '"';
}

}  // namespace

// A picture_failed event with no time and the reason "disk full" gives: - picture-failed
// reason="disk full". No line end is added; that is left to the caller.
std::string event_line(const Event &event) {
    std::string line = event.time ? text::iso_time(*event.time) : std::string("-");
    line += ' ';
    line += event_name(event.kind);
    for (const EventField &field : event.fields) line += ' ' + field.name + '=' + shown_value(field.value);
    return line;
}

}  // namespace sensorlog::following
