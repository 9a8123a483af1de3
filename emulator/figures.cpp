#include "emulator/figures.h"

#include <vector>

#include "emulator/chip.h"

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

std::string chip_report(int port, const Chip &chip, bool sessions) {
    std::string com = "COM" + std::to_string(port);
    std::string report = com + " total " + figures_line(chip.totals()) + "\n";
    if (!sessions) return report;
    const std::vector<Figures> &all = chip.sessions();
    for (size_t k = 0; k < all.size(); k++) {
        if (k == 0 && all[0].bytes_in == 0) continue;
        report += com + " session " + std::to_string(k) + " " + figures_line(all[k]) + "\n";
    }
    return report;
}

}  // namespace emulator
