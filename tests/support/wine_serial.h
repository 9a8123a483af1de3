// Windows programs under Wine on this machine's serial devices, for the tests
// of the Windows serial driver. They run in a Wine prefix of their own whose
// COM ports are exactly those a test links, each to a Unix path (a
// pseudo-terminal, or a link the adapter emulator keeps to its terminal).
// Wine's mount manager is kept from running there, as it would add a COM
// port for every serial device of the machine. Tests that use the prefix must
// not run at the same time (ctest's resource lock).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/program_runner.h"
#include "tests/support/windows_text.h"

namespace wine_serial {

// Makes the prefix on first use (under a lock: tests start in parallel) and
// makes sure a Wine server runs for it with its output thrown away: the
// server writes pages of its state when a terminal it holds hangs up, and
// would otherwise write them into the output of the program that started
// it. False when the prefix cannot be made.
bool prepare();

// Removes every COM port of the prefix, then links COMn to path for each
// entry (a path that does not exist gives a port that is absent).
void link_ports(const std::map<int, std::string> &ports);

// The variables a Wine command in the prefix runs with.
const std::map<std::string, std::string> &environment();

// Runs a Windows program of the cross build in the prefix, with ONEWIRE_COM1
// to ONEWIRE_COM20 unset unless options set them.
ProgramRun run(ProgramOptions options, const std::string &executable);

// The cross-built port script (tests/serial/port_windows_script.cpp) run in the
// prefix with its steps as arguments; its lines (in POSIX form) as they come.
class PortScript {
public:
    explicit PortScript(const std::vector<std::string> &steps);
    ~PortScript();
    PortScript(const PortScript &) = delete;
    PortScript &operator=(const PortScript &) = delete;

    // Waits until the script has printed line (true) or ended without it.
    bool wait_for(const std::string &line);
    // Every line, once the script has ended.
    std::vector<std::string> finish();

private:
    std::vector<std::string> lines() const;

    ChildProcess script_;
};

// The folder of the cross-built Windows programs.
std::string windows_bin();

}  // namespace wine_serial
