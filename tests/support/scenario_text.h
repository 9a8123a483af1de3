// Pieces of network descriptions and of expected program output, shared by
// the end-to-end tests.
#pragma once

#include <initializer_list>
#include <optional>
#include <regex>
#include <string>

namespace scenario {

inline const std::string QUICK = "[sim]\nbus_time = false\n";

inline std::string exit_after(int openings) {
    return QUICK + "exit_after_openings = " + std::to_string(openings) + "\n";
}

// A key of [sim], after QUICK or exit_after(): the program's waits and the
// devices' clock on the simulated clock, which a whole logging run (33 hours
// 20 minutes) takes no time on.
inline const std::string VIRTUAL_TIME = "time = \"virtual\"\n";

// The same description in virtual time (the adapter emulator, which reads it
// too, keeps the machine's clock).
inline std::string in_virtual_time(const std::string &config) {
    const std::string sim = "[sim]\n";
    if (config.rfind(sim, 0) == 0) return sim + VIRTUAL_TIME + config.substr(sim.size());
    return sim + VIRTUAL_TIME + config;
}

inline std::string adapter_on(int port, const std::string &extra = "") {
    return "[[adapter]]\nport = " + std::to_string(port) + "\n" + extra;
}

inline std::string sensor_device(const std::string &rom, int pressure, int temperature,
                                 const std::string &extra = "") {
    return "[[adapter.device]]\nrom = \"" + rom + "\"\npressure = " + std::to_string(pressure) +
           "\ntemperature = " + std::to_string(temperature) + "\n" + extra;
}

inline std::string plain_device(const std::string &rom, const std::string &extra = "") {
    return "[[adapter.device]]\nrom = \"" + rom + "\"\nkind = \"plain\"\n" + extra;
}

inline std::string errors_up_to(int last) {
    std::string text;
    for (int i = 1; i <= last; i++) text += "ERROR com" + std::to_string(i) + "\n";
    return text;
}

inline std::string repeat(const std::string &text, int times) {
    std::string all;
    for (int i = 0; i < times; i++) all += text;
    return all;
}

// The simulated sensor's default calibration coefficients, as printed.
inline const std::string CALIBRATION =
    "ac1 408\nac2 -72\nac3 -14383\nac4 33741\nac5 40125\nac6 23153\nb1 6190\nb2 4\nmb -32768\nmc -8711\nmd 2868\n";

// Whether `line` is a logging sample of sensor_device(rom, 101325, 215) with
// one of `numbers`. A fault placed by the number of its reply byte lands a
// little earlier when a busy machine makes an earlier call retry: on the
// selection before the logging mode is written. That failure is not examined,
// so the run goes on in the one-shot mode, whose status has no bits set, and
// the line then has no status texts.
inline bool is_logging_sample(const std::string &line, std::initializer_list<int> numbers) {
    const std::string values = "1051.09 hPa, 21.50 \xC2\xB0" "C  (";
    for (int number : numbers)
        for (const std::string &status : {std::string("Oversembling on, Multimess, Continuously, "), std::string()})
            if (line == status + values + std::to_string(number) + ")") return true;
    return false;
}

// The two lines the program writes on standard error for a stretch of
// logging samples on COM com that could not be read: from sample first (for
// reason) up to sample again, the first read again.
inline std::string outage_lines(int com, int first, const std::string &reason, int again) {
    const std::string port = "sensortest: com" + std::to_string(com) + ": ";
    int lost = again - first;
    return port + "sample " + std::to_string(first) + " was not read: " + reason + "\n" + port +
           "samples are read again from sample " + std::to_string(again) + "; " + std::to_string(lost) +
           (lost == 1 ? " was" : " were") + " lost\n";
}

// The stretch that standard error names, when it holds the two lines of one
// and nothing else: its first sample, its reason and the sample read again.
// Check the text with outage_lines.
struct Outage {
    int first;
    std::string reason;
    int again;
};
inline std::optional<Outage> outage_in(const std::string &err) {
    static const std::regex two_lines(
        "sensortest: com[0-9]+: sample ([0-9]+) was not read: ([^\n]*)\n"
        "sensortest: com[0-9]+: samples are read again from sample ([0-9]+); [^\n]*\n");
    std::smatch match;
    if (!std::regex_match(err, match, two_lines)) return std::nullopt;
    return Outage{std::stoi(match[1]), match[2], std::stoi(match[3])};
}

}  // namespace scenario
