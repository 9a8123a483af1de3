// The serial driver's ports: COMn is the device named by the environment
// variable ONEWIRE_COMn, else the system's n-th serial port. A device that
// exists but cannot be opened is reported on standard error, once per port
// and reason, and so is a device named by ONEWIRE_COMn that does not exist,
// a trace file that cannot be opened and a shorted 1-Wire line. A program
// that finds no adapter on COM1 to COM20, with no ONEWIRE_COMn set, is told
// once how COM ports are mapped to devices.
//
// A port's line is kept between sessions while its chip is in step: the
// device stays open, held for this program, and the next session on the port
// takes it up again.
#pragma once

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "core/line.h"
#include "serial/port/port.h"
#include "serial/serial_line.h"
#include "serial/port/trace.h"

namespace serial {

// ONEWIRE_COMn=none: COMn has no device, and the system's port is not tried.
constexpr const char *NO_DEVICE = "none";
// The device of COM port n; empty when it has none.
std::string device_path(int port);
// The host rate ONEWIRE_BAUD chooses, or 0 (the driver chooses it for the
// link) when it is unset; a value other than the four rates is named on
// diagnostics (once: told is set) and left to the driver too.
int chosen_rate(std::FILE *diagnostics, bool &told);

class SerialPorts : public core::Ports {
public:
    using Opener = std::function<OpenResult(const std::string &path)>;
    // opener opens a device (tests give a fake); diagnostics takes the lines
    // about devices that cannot be opened.
    explicit SerialPorts(Opener opener = open_port, std::FILE *diagnostics = stderr);

    std::unique_ptr<core::Line> open(int port) override;
    void release(int port, std::unique_ptr<core::Line> line) override;
    int default_port() const override { return 1; }

private:
    std::unique_ptr<Port> open_device(int port, const std::string &path);
    std::shared_ptr<TraceFile> trace_file();
    void tell(int port, const std::string &path, const OpenResult &result);
    void tell_once(int port, const std::string &reason, const std::string &text);
    // Port's attempt ended without an adapter.
    void no_adapter_on(int port);

    Opener opener_;
    std::FILE *diagnostics_;
    std::set<std::pair<int, std::string>> told_;  // ports and reasons already reported
    bool told_rate_ = false;                       // an ONEWIRE_BAUD that is no rate was named
    std::set<int> opened_;                        // ports whose device was opened once
    bool adapter_found_ = false;                  // a chip answered on some port
    std::map<int, std::unique_ptr<core::Line>> idle_;  // lines in step between sessions
    std::map<int, std::shared_ptr<Listing>> listings_;  // what each port's searches found
    std::shared_ptr<TraceFile> trace_;
    std::string trace_path_;
};

}  // namespace serial
