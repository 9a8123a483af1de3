/*
 * Sums and prints figures by walking the shared field table, so a figure added there appears in
 * totals and text without changes here. The report puts a port's totals first and, on request, its
 * sessions after them.
 */
#include "emulator/figures.h"

namespace emulator {

void Figures::add(const Figures &other) {
    for (const FigureField &field : FIGURE_FIELDS) this->*field.value += other.*field.value;
}

std::string figures_line(const Figures &figures) {
    std::string line;
    for (const FigureField &field : FIGURE_FIELDS) {
        if (!line.empty()) line += ' ';
        line += std::string(field.name) + "=" + std::to_string(figures.*field.value);
    }
    return line;
}

std::string chip_report(int port, const Figures &totals, const std::vector<Figures> &sessions, bool with_sessions) {
    std::string com = "COM" + std::to_string(port);
    std::string report = com + " total " + figures_line(totals) + "\n";
    if (!with_sessions) return report;
    for (size_t k = 0; k < sessions.size(); k++) {
        // Skipping an empty session 0 leaves the numbering alone: the next line is still session
        // 1.
        if (k == 0 && sessions[0].bytes_in == 0) continue;
        report += com + " session " + std::to_string(k) + " " + figures_line(sessions[k]) + "\n";
    }
    return report;
}

}  // namespace emulator
