// Runs the adapter emulator on a network description for a test: its
// terminals are reached through links COMn in a scratch folder, which the
// serial driver finds through ONEWIRE_COMn.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

class EmulatorRun {
public:
    // Starts the emulator on the description (empty: its default network),
    // under the time-faking preload too when faketime, and waits until it is
    // ready.
    explicit EmulatorRun(const std::string &description, bool faketime = false);
    ~EmulatorRun();
    EmulatorRun(const EmulatorRun &) = delete;
    EmulatorRun &operator=(const EmulatorRun &) = delete;

    bool ready() const { return ready_; }
    // ONEWIRE_COM1 to ONEWIRE_COM20: the adapters' ports on links in the
    // scratch folder, the others none, so that no port of the machine is tried.
    std::map<std::string, std::string> environment() const;
    std::string link(int port) const;
    const std::string &dir() const { return dir_; }
    // Stops it and returns its figures file: lines "COMn total ..." and
    // "COMn session K ...".
    std::string stop();

private:
    std::string dir_;
    ChildProcess emulator_;
    bool ready_ = false;
    std::set<int> ports_;  // the ports with an adapter
};

// A figure from a line of the emulator's figures ("name=value"), -1 if absent.
long long figure(const std::string &line, const std::string &name);
// The line of the figures file that starts with prefix ("" if none).
std::string figures_line_of(const std::string &figures, const std::string &prefix);

std::string emulator_path();
std::string serial_program_path();
