/*
 * Turns a PageContent into the text of one whole HTML document. page_html writes the head, then
 * the state, summary, picture, report, event tables and last samples, in that order, into a single
 * string stream that it lends to the helpers. Nothing is kept between calls, so each call writes
 * the page anew from the content alone. Field texts are escaped with html_ascii_text at the point
 * where they are written, while the report section comes in as finished HTML and is copied as it
 * stands.
 */
#include "tools/log/following/page.h"

#include <array>
#include <sstream>

#include "tools/log/reading/lines.h"
#include "tools/log/text/html.h"

namespace sensorlog::following {
namespace {

// The state line says "reloads every minute" in fixed words, so a change here needs a change there
// too.
constexpr int RELOAD_SECONDS = 60;

// Packs three bytes into 24 bits and writes them as four 6-bit letters: "Man" becomes "TWFu". A
// rest of two bytes gives three letters and one '=' ("Ma" is "TWE="), a rest of one gives two
// letters and two '=' ("M" is "TQ=="). Empty input gives an empty string.
std::string base64(const std::string &bytes) {
    static const char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // The exact final length, with the rest rounded up to a full group: 4 bytes give (4 + 2) / 3 *
    // 4 = 8 letters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // The test adds to i instead of taking 2 from the size, which is unsigned and would wrap
    // around for fewer than two bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        // Each byte passes through unsigned char first: where char is signed, a byte of 0x80 or
        // more would otherwise extend its sign over the bits of its neighbours.
        auto n = static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << 16 |
                 static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                 static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 2]));
        for (int shift : {18, 12, 6, 0}) out += ALPHABET[(n >> shift) & 63];
    }
    std::size_t left = bytes.size() - i;
    if (left > 0) {
        unsigned n = static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << 16;
        if (left == 2) n |= static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        out += ALPHABET[(n >> 18) & 63];
        out += ALPHABET[(n >> 12) & 63];
        out += left == 2 ? ALPHABET[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

const char *state_colour(State state) {
    // With no default here, a compiler can warn when a new State has no colour; the return below
    // the switch covers a value outside the list.
    switch (state) {
    case State::running: return "#2b8a3e";
    case State::stalled: return "#e67700";
    case State::adapter_lost: return "#c92a2a";
    case State::ended: return "#495057";
    case State::waiting: return "#1f5fbf";
    }
    return "#495057";
}

// Samples that were in the log before following began have no time, and their cells show the dash.
std::string time_or_dash(const std::optional<text::WallTime> &time) { return time ? text::iso_time(*time) : "-"; }

// An event as a sentence for people.
std::string described(const Event &event) {
    // Escapes a field for output. Tests for an empty or equal field below use the raw event.field
    // instead.
    auto f = [&event](const char *name) { return text::html_ascii_text(event.field(name)); };
    switch (event.kind) {
    case EventKind::run_started:
        return "run " + f("run") + " began on " + f("port") + ", sensor " + f("rom") + ", first sample " +
               f("first_sample");
    case EventKind::samples_missing:
        // Compared as texts. A gap of one sample reads "run 3: sample 17", a longer one "run 3:
        // samples 17 to 19 (3)".
        if (event.field("first") == event.field("last")) return "run " + f("run") + ": sample " + f("first");
        return "run " + f("run") + ": samples " + f("first") + " to " + f("last") + " (" + f("count") + ")";
    case EventKind::adapter_lost:
        // An adapter can be lost outside a run; the run field is then empty and the sentence
        // leaves out run and sample.
        if (event.field("run").empty()) return "adapter lost on " + f("port");
        return "adapter lost on " + f("port") + " in run " + f("run") + ": sample " + f("sample") + " not read" +
               (event.field("reason").empty() ? "" : ", " + f("reason"));
    case EventKind::adapter_back:
        // The brackets round each choice are needed, since + binds tighter than ?: and would
        // otherwise draw the text before it into the condition.
        return "adapter back on " + f("port") + (event.field("run").empty() ? "" : " in run " + f("run") + " at sample " + f("sample")) +
               " after " + (event.field("away").empty() ? "?" : f("away")) + ", " + f("samples_in_outage") +
               " samples in the outage";
    case EventKind::stalled: return "no line since " + f("since");
    case EventKind::lines_again: return "lines again after " + f("after");
    case EventKind::run_ended:
        return "run " + f("run") + " ended: " + f("received") + " received, " + f("missing") + " missing";
    case EventKind::limit_failed:
        return "run " + f("run") + " did not meet " + f("limit") + ": " + f("figure") + ", allowed " + f("allowed");
    // Kinds without a sentence of their own leave the switch and are told below as the event's
    // name followed by name=value pairs, so a new kind still shows up in the table.
    default: break;
    }
    std::string text = text::html_ascii_text(event_name(event.kind));
    for (const EventField &field : event.fields) text += " " + text::html_ascii_text(field.name + "=" + field.value);
    return text;
}

void write_style(std::ostream &out) {
    out << "<style>\n"
           "body{font-family:sans-serif;margin:1.5em;color:#212529}\n"
           ".state{display:inline-block;padding:.2em .8em;border-radius:.4em;color:#fff;font-weight:bold}\n"
           "table{border-collapse:collapse;margin:.5em 0}\n"
           "td,th{border:1px solid #ced4da;padding:.15em .6em;text-align:right}\n"
           "th{background:#f1f3f5}\n"
           "td.text{text-align:left}\n"
           "img{max-width:100%;border:1px solid #ced4da}\n"
           ".note{color:#868e96}\n"
           "</style>\n";
}

void write_summary(std::ostream &out, const PageContent &page) {
    out << "<table id=\"summary\">\n";
    // Writes the value unescaped so that entities such as &deg; work; callers escape log text
    // before they pass it.
    auto row = [&out](const std::string &name, const std::string &value) {
        out << "<tr><th>" << name << "</th><td class=\"text\">" << value << "</td></tr>\n";
    };
    if (page.last) {
        const SampleRecord &last = *page.last;
        row("run", std::to_string(last.run));
        row("sample", std::to_string(last.number) + " of " + std::to_string(reading::LAST_SAMPLE));
        row("last values", text::html_ascii_text(last.pressure_text) + " hPa, " + text::html_ascii_text(last.temperature_text) +
                               " &deg;C");
        row("last sample received", time_or_dash(last.received));
        row("sensor", text::html_ascii_text(last.rom.empty() ? "-" : last.rom) + " on " +
                          text::html_ascii_text(last.port.empty() ? "-" : last.port));
    } else {
        row("run", "no logging sample yet");
    }
    // The counts are written whether or not there is a last sample, so the table shows zeros from
    // the start.
    row("runs", std::to_string(page.runs));
    row("samples", std::to_string(page.samples));
    row("missing", std::to_string(page.missing));
    row("adapter outages", std::to_string(page.outages));
    row("stalls", std::to_string(page.stalls));
    out << "</table>\n";
}

void write_event_table(std::ostream &out, const char *id, const char *title, const std::deque<Event> &events,
                       long left_out) {
    out << "<h2>" << title << "</h2>\n";
    if (events.empty()) {
        out << "<p class=\"note\">none yet</p>\n";
        return;
    }
    // Reached only when the table has rows, as an empty list has returned above.
    if (left_out > 0) out << "<p class=\"note\">" << left_out << " earlier ones are in events.txt</p>\n";
    out << "<table id=\"" << id << "\">\n<tr><th>time (UTC)</th><th>what</th></tr>\n";
    // The deque holds the oldest event first; walking it backwards puts the newest at the top.
    for (auto it = events.rbegin(); it != events.rend(); ++it)
        out << "<tr class=\"" << event_name(it->kind) << "\"><td>" << time_or_dash(it->time)
            << "</td><td class=\"text\">" << described(*it) << "</td></tr>\n";
    out << "</table>\n";
}

void write_recent(std::ostream &out, const PageContent &page) {
    out << "<h2>Last samples</h2>\n";
    if (page.recent.empty()) {
        out << "<p class=\"note\">none yet</p>\n";
        return;
    }
    out << "<table id=\"samples\">\n<tr><th>received (UTC)</th><th>run</th><th>sample</th><th>pressure "
           "(hPa)</th><th>temperature (&deg;C)</th><th>status</th></tr>\n";
    // Newest first, as in the event tables.
    for (auto it = page.recent.rbegin(); it != page.recent.rend(); ++it)
        out << "<tr><td>" << time_or_dash(it->received) << "</td><td>" << it->run << "</td><td>" << it->number
            << "</td><td>" << text::html_ascii_text(it->pressure_text) << "</td><td>" << text::html_ascii_text(it->temperature_text)
            << "</td><td class=\"text\">" << text::html_ascii_text(it->status) << "</td></tr>\n";
    out << "</table>\n";
}

}  // namespace

std::string page_html(const PageContent &page) {
    std::ostringstream out;
    // An ended page is final: it carries no refresh tag, so a browser that has loaded it stops
    // asking for it again.
    bool ended = page.state == State::ended;
    out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    if (!ended) out << "<meta http-equiv=\"refresh\" content=\"" << RELOAD_SECONDS << "\">\n";
    out << "<title>sensortest: " << text::html_ascii_text(page.log_name) << " (" << state_name(page.state) << ")</title>\n";
    write_style(out);
    out << "</head>\n<body>\n";
    out << "<h1>sensortest run: " << text::html_ascii_text(page.log_name) << "</h1>\n";
    out << "<p>state: <span class=\"state\" id=\"state\" style=\"background:" << state_colour(page.state) << "\">"
        << state_name(page.state) << "</span> &nbsp; updated " << text::iso_time(page.updated)
        << (ended ? "" : ", reloads every minute") << "</p>\n";
    write_summary(out, page);
    out << "<h2>Picture</h2>\n";
    // Note and picture are independent. An older picture can stand under a note that says why it
    // is not fresh; a note without a picture stands alone; only when both are empty does "no
    // picture yet" appear.
    if (!page.picture_note.empty()) out << "<p class=\"note\">" << text::html_ascii_text(page.picture_note) << "</p>\n";
    if (!page.picture_png.empty())
        out << "<img id=\"picture\" alt=\"pressure and temperature over time\" src=\"data:image/png;base64,"
            << base64(page.picture_png) << "\">\n";
    else if (page.picture_note.empty())
        out << "<p class=\"note\">no picture yet</p>\n";
    if (page.old_samples > 0)
        out << "<p class=\"note\">" << page.old_samples
            << " samples were in the log before following began: they are in the table, but their time is not "
               "known, so they are not in the picture.</p>\n";
    out << "<h2>Report</h2>\n<div id=\"report\">\n";
    // Inserted without escaping because it is HTML already, so whoever fills report_section must
    // have escaped the log's text in it.
    if (page.report_section.empty())
        out << "<p class=\"note\">no logging sample yet</p>\n";
    else
        out << page.report_section;
    out << "</div>\n";
    write_event_table(out, "events", "Runs, outages and stalls", page.events, page.events_left_out);
    write_event_table(out, "missing", "Missing samples", page.gaps, page.gaps_left_out);
    write_recent(out, page);
    out << "</body>\n</html>\n";
    return out.str();
}

}  // namespace sensorlog::following
