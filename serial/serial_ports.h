// The serial driver's ports: COMn is the device named by the environment
// variable ONEWIRE_COMn, else the system's n-th serial port. Only the serial
// port type opens. A device that exists but cannot be opened is reported on
// standard error, once per port and reason.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "core/line.h"
#include "serial/port.h"

namespace serial {

// The device of COM port n.
std::string device_path(int port);
// The host rate ONEWIRE_BAUD chooses (the default when it is unset); an
// unknown value is named on diagnostics and the default used.
int chosen_rate(std::FILE *diagnostics);

class SerialPorts : public onewire::Ports {
public:
    using Opener = std::function<OpenResult(const std::string &path)>;
    // opener opens a device (tests give a fake); diagnostics takes the lines
    // about devices that cannot be opened.
    explicit SerialPorts(Opener opener = open_port, std::FILE *diagnostics = stderr);

    std::unique_ptr<onewire::Line> open(int port, int type) override;
    int default_port() const override { return 1; }

private:
    void tell(int port, const std::string &path, const OpenResult &result);

    Opener opener_;
    std::FILE *diagnostics_;
    std::set<std::pair<int, std::string>> told_;  // ports and reasons already reported
};

}  // namespace serial
