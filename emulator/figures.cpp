#include "emulator/figures.h"

namespace emulator {

std::string figures_line(const Figures &figures) {
    const struct {
        const char *name;
        int64_t value;
    } fields[] = {
        {"bytes_in", figures.bytes_in},   {"bytes_out", figures.bytes_out},
        {"lost", figures.lost},           {"garbled", figures.garbled},
        {"ignored", figures.ignored},     {"dropped", figures.dropped},
        {"corrupted", figures.corrupted}, {"master_resets", figures.master_resets},
        {"detections", figures.detections}, {"uart_us", figures.uart_us},
        {"wire_us", figures.wire_us},     {"ideal_us", figures.ideal_us},
        {"span_us", figures.span_us},
    };
    std::string line;
    for (const auto &field : fields) {
        if (!line.empty()) line += ' ';
        line += std::string(field.name) + "=" + std::to_string(field.value);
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
