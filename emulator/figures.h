// The emulator's figures as text: for standard error and the stats file.
#pragma once

#include <string>

#include "emulator/chip.h"

namespace emulator {

// "bytes_in=N bytes_out=N ..." with every figure, in a fixed order.
std::string figures_line(const Figures &figures);
// "COMn total <figures>", then with sessions a line
// "COMn session K <figures>" for every session (K = 1 from the first master
// reset on; 0 for what came before it, shown only when there was any).
std::string chip_report(int port, const Chip &chip, bool sessions);

}  // namespace emulator
