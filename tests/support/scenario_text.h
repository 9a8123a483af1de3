// Pieces of network descriptions and of expected program output, shared by
// the end-to-end tests.
#pragma once

#include <string>

namespace scenario {

inline const std::string QUICK = "[sim]\nbus_time = false\n";

inline std::string exit_after(int openings) {
    return QUICK + "exit_after_openings = " + std::to_string(openings) + "\n";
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

}  // namespace scenario
