/*
 * Turns rows read from the database into whole HTML pages held in strings, and puts a finished
 * page on disk. Both page builders take the same opening from page_head, add one table row for
 * each input row and close the tags themselves. The index links to a sensor's page by the name
 * sensor_page_name gives, so whoever writes that page must use the same function for its file. The
 * builders touch no files; only write_page does, and it reports trouble through its result.
 */
#include "tools/lab/lab_page.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/lab/lab_message.h"
#include "tools/log/text/html.h"

namespace sensorlab {
namespace {

using sensorlog::text::html_text;

// A page that reloads itself every 30 s; everything in it from a message is escaped.
std::string page_head(const std::string &title) {
    // The body is left open here; index_page and sensor_page each close it after their table.
    return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
           "<meta http-equiv=\"refresh\" content=\"30\"><title>" +
           html_text(title) +
           "</title><style>body{font-family:sans-serif;margin:1em}table{border-collapse:collapse}"
           "td,th{border:1px solid #bbb;padding:2px 6px;text-align:left}th{background:#eee}"
           ".trouble{color:#fff;background:#b00;padding:4px}</style></head><body>\n<h1>" +
           html_text(title) + "</h1>\n";
}

// Escapes its argument, so callers pass plain text. A cell that holds markup, such as a link, has
// to be put together by hand with its parts escaped one by one.
std::string cell(const std::string &text) { return "<td>" + html_text(text) + "</td>"; }

std::string fixed(const std::optional<double> &value) {
    if (!value) return "";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", *value);
    return text;
}

std::string availability_of(const BenchRow &bench) {
    if (!bench.availability.empty()) return bench.availability;
    // A follower without an availability topic says "offline" in its state (its last will).
    if (bench.state.empty()) return "";
    // Any other state that is not empty counts as online, since the last will would have replaced
    // it with "offline".
    return bench.state == "offline" ? "offline" : "online";
}

}  // namespace

std::string sensor_page_name(const std::string &sensor) {
    std::string name = "sensor-";
    // The cast is needed because isalnum is undefined for negative char values. A slash or dot
    // also becomes '_', so "28-0A/1" gives "sensor-28_0A_1.html" and stays a single file name.
    for (char c : sensor) name += (std::isalnum(static_cast<unsigned char>(c)) != 0) ? c : '_';
    return name + ".html";
}

std::string index_page(const std::vector<BenchRow> &benches, const std::string &now, const std::string &trouble) {
    std::string page = page_head("The lab's benches");
    if (!trouble.empty()) page += "<p class=\"trouble\">" + html_text(trouble) + "</p>\n";
    page += "<p>As of " + html_text(now) + ".</p>\n<table><tr><th>bench</th><th>availability</th><th>state</th>"
            "<th>sensor</th><th>run</th><th>sample</th><th>pressure (hPa, measured)</th><th>temperature (°C)</th>"
            "<th>missing</th><th>outages</th><th>verdict so far</th><th>malformed messages</th>"
            "<th>last seen</th></tr>\n";
    for (const BenchRow &bench : benches) {
        page += "<tr>" + cell(bench.bench) + cell(availability_of(bench)) + cell(bench.state);
        if (bench.sensor.empty())
            page += "<td></td>";
        else
            page += "<td><a href=\"" + html_text(sensor_page_name(bench.sensor)) + "\">" + html_text(bench.sensor) +
                    "</a></td>";
        page += cell(bench.run > 0 ? std::to_string(bench.run) : "");
        // -1 stands for no sample yet, while 0 is a run's first sample, hence >= and not >: sample
        // 0 shows "0 of 1999".
        page += cell(bench.sample >= 0 ? std::to_string(bench.sample) + " of " + std::to_string(LAST_SAMPLE) : "");
        page += cell(fixed(bench.pressure_measured_hpa)) + cell(fixed(bench.temperature_c));
        page += cell(std::to_string(bench.missing)) + cell(std::to_string(bench.outages));
        page += cell(bench.verdict.empty() ? "no limit failed" : bench.verdict);
        page += cell(std::to_string(bench.malformed)) + cell(bench.last_seen) + "</tr>\n";
    }
    return page + "</table>\n</body></html>\n";
}

std::string sensor_page(const std::string &sensor, const std::vector<RunRow> &runs, const std::string &now) {
    std::string page = page_head("Sensor " + sensor);
    page += "<p>As of " + html_text(now) + ". <a href=\"index.html\">All benches</a></p>\n"
            "<table><tr><th>bench</th><th>run</th><th>port</th><th>started</th><th>ended</th><th>received</th>"
            "<th>missing</th><th>verdict</th><th>figures</th></tr>\n";
    for (const RunRow &run : runs) {
        page += "<tr>" + cell(run.bench) + cell(std::to_string(run.run)) + cell(run.port) + cell(run.started);
        page += cell(run.ended.empty() ? "running" : run.ended);
        page += cell(run.received ? std::to_string(*run.received) : "");
        page += cell(run.missing ? std::to_string(*run.missing) : "");
        // A verdict is shown as soon as there is one, even during the run. Without one, a running
        // run stays blank, as a limit may still fail, and an ended run reads "no limit failed".
        page += cell(run.verdict.empty() ? (run.ended.empty() ? "" : "no limit failed") : run.verdict);
        page += "<td><details><summary>figures</summary><code>" + html_text(run.figures) +
                "</code></details></td></tr>\n";
    }
    return page + "</table>\n</body></html>\n";
}

outcome::Done write_page(const std::string &dir, const std::string &name, const std::string &text) {
    std::string path = dir + "/" + name;
    std::string temporary = dir + "/." + name + ".new";
    auto cannot_write = [&path](int error) { return outcome::failure("cannot write " + path + ": " + std::strerror(error)); };
    // Made new: a file or link planted at the temporary name is not written through.
    unlink(temporary.c_str());
    // O_EXCL makes the open fail if the name exists again after the unlink. The temporary file
    // lies in the same folder as the page because rename cannot cross file systems.
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return cannot_write(errno);
    std::size_t written = 0;
    // write may take only part of the text, so the loop goes on from the first byte not yet
    // written; a call interrupted by a signal is simply repeated.
    while (written < text.size()) {
        ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of 0 bytes sets no errno, so it is reported as a full disk. The message is
            // built before close and unlink, which could change errno.
            outcome::Failure failure = cannot_write(n < 0 ? errno : ENOSPC);
            ::close(fd);
            unlink(temporary.c_str());
            return failure;
        }
        written += static_cast<std::size_t>(n);
    }
    // close can report a write error that came late, so the rename happens only after it succeeds;
    // until then the old page stays in place.
    if (::close(fd) != 0 || std::rename(temporary.c_str(), path.c_str()) != 0) {
        outcome::Failure failure = cannot_write(errno);
        unlink(temporary.c_str());
        return failure;
    }
    return {};
}

}  // namespace sensorlab
