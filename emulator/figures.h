// The emulator's figures of one session (from a master reset to the next) or
// of all: one table of fields, from which the figures' record, their sum and
// their text are all made.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace emulator {

// Every figure, in the order they are printed: its name, and what it counts.
#define EMULATOR_FIGURES(FIGURE)                                                                                     \
    FIGURE(bytes_in, "bytes the host sent")                                                                          \
    FIGURE(bytes_out, "reply bytes the chip sent")                                                                   \
    FIGURE(lost, "bytes that arrived while the chip's buffer was full")                                              \
    FIGURE(garbled, "bytes sent at another rate than the chip's")                                                    \
    FIGURE(ignored, "bytes the chip did nothing with (not calibrated, no command, not answering)")                   \
    FIGURE(dropped, "reply bytes a fault dropped")                                                                   \
    FIGURE(corrupted, "reply bytes a fault corrupted")                                                               \
    FIGURE(master_resets, "master resets")                                                                           \
    FIGURE(detections, "calibrations, each one opening of the adapter")                                              \
    FIGURE(power_ups, "times the port's lines rose again and powered the chip up")                                   \
    FIGURE(uart_us, "modelled UART time of every byte, both ways")                                                   \
    FIGURE(wire_us, "modelled 1-Wire time of what the chip did")                                                     \
    FIGURE(ideal_us, "the same bytes from a host that sends each as early as the buffer allows, no waits")           \
    FIGURE(span_us, "from the first byte written to the last reply or byte")

struct Figures {
#define EMULATOR_FIGURE_MEMBER(name, counts) int64_t name = 0;
    EMULATOR_FIGURES(EMULATOR_FIGURE_MEMBER)
#undef EMULATOR_FIGURE_MEMBER

    void add(const Figures &other);
};

// Every figure with its name, in the order they are printed.
struct FigureField {
    const char *name;
    int64_t Figures::*value;
};
#define EMULATOR_FIGURE_FIELD(name, counts) FigureField{#name, &Figures::name},
inline constexpr FigureField FIGURE_FIELDS[] = {EMULATOR_FIGURES(EMULATOR_FIGURE_FIELD)};
#undef EMULATOR_FIGURE_FIELD

// "bytes_in=N bytes_out=N ..." with every figure, in a fixed order.
std::string figures_line(const Figures &figures);
// "COMn total <figures>", then with_sessions a line
// "COMn session K <figures>" for every session (K = 1 from the first master
// reset on; 0 for what came before it, shown only when there was any).
std::string chip_report(int port, const Figures &totals, const std::vector<Figures> &sessions, bool with_sessions);

}  // namespace emulator
