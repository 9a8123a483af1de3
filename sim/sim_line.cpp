#include "sim/sim_line.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>


namespace sim {

void BusTimer::wait(int64_t us) {
    total_us_ += us;
    if (!sleeps_) return;
    // Sleeps run to a deadline that moves by the modelled time, so the few
    // microseconds each sleep oversleeps are taken off the next one instead
    // of adding up; time spent idle between calls is not banked.
    int64_t now = clock_.now_us();
    deadline_us_ = std::max(deadline_us_, now - OVERSLEEP_CREDIT_US) + us;
    if (deadline_us_ > now) clock_.sleep_us(deadline_us_ - now);
}

SimPorts::SimPorts(const devices::NetworkConfig &config, devices::Clock &clock)
    : config_(config), clock_(clock), timer_(clock, config.bus_time) {
    for (const devices::AdapterConfig &adapter : config_.adapters)
        adapters_.push_back(std::make_unique<devices::Adapter>(adapter, clock_));
}

devices::Adapter *SimPorts::adapter_at(int port) {
    for (auto &adapter : adapters_)
        if (adapter->config().port == port) return adapter.get();
    return nullptr;
}

devices::Device *SimPorts::find_device(const devices::Rom &rom) {
    for (auto &adapter : adapters_)
        if (devices::Device *device = adapter->find_device(rom)) return device;
    return nullptr;
}

std::unique_ptr<core::Line> SimPorts::open(int port) {
    if (config_.exit_after_openings > 0 && openings_ >= config_.exit_after_openings) {
        // Once it has found an adapter the program never returns on its own,
        // so ending the process here is the only way such a run can end.
        std::fflush(nullptr);
        std::exit(0);
    }
    ++openings_;
    if (port < 1 || port > 255 || held_.count(port) > 0) return nullptr;
    held_.insert(port);
    return std::make_unique<SimLine>(*this, port, adapter_at(port));
}

SimLine::SimLine(SimPorts &ports, int port, devices::Adapter *adapter)
    : ports_(ports), port_(port), adapter_(adapter) {}

SimLine::~SimLine() { ports_.held_.erase(port_); }

void SimLine::charge(int64_t extra_us) {
    if (waits_held_ > 0) return;
    int64_t slots = adapter_->slots() - charged_slots_;
    int64_t resets = adapter_->resets() - charged_resets_;
    charged_slots_ = adapter_->slots();
    charged_resets_ = adapter_->resets();
    ports_.timer_.wait(slots * SLOT_US + resets * RESET_US + extra_us);
}

bool SimLine::setup() {
    if (attached_) return true;
    // An adapter that is away is not even counted as opened.
    if (adapter_ == nullptr || adapter_->away() || !adapter_->open()) {
        ports_.timer_.wait(DETECT_TIMEOUT_US);
        return false;
    }
    attached_ = true;
    charged_slots_ = adapter_->slots();
    charged_resets_ = adapter_->resets();
    ports_.timer_.wait(SETUP_US);
    return true;
}

core::ResetResult SimLine::reset() {
    if (adapter_->away()) return core::ResetResult::Failed;
    devices::ResetAnswer answer = adapter_->reset();
    charge();
    switch (answer) {
        case devices::ResetAnswer::NoPresence: return core::ResetResult::NoPresence;
        case devices::ResetAnswer::Shorted: return core::ResetResult::Shorted;
        // The simulated line tells a presence alone, alarming or not.
        case devices::ResetAnswer::Presence:
        case devices::ResetAnswer::AlarmingPresence: break;
    }
    return core::ResetResult::Presence;
}

int SimLine::touch_bit(int bit, bool /*pullup_after*/) {
    if (adapter_->away()) return -1;
    int line = adapter_->touch_bit(bit & 1);
    charge();
    return line;
}

int SimLine::touch_block(uint8_t *bytes, int count) {
    if (adapter_->away()) return -1;
    count = adapter_->block_bytes(count);
    for (int i = 0; i < count; i++) bytes[i] = adapter_->touch_byte(bytes[i]);
    charge();
    return count;
}

int SimLine::touch_byte(uint8_t byte, bool pullup_after) {
    OneWait once(*this);
    return core::Line::touch_byte(byte, pullup_after);
}

bool SimLine::send_unaltered(const uint8_t *bytes, int count) {
    OneWait once(*this);
    return core::Line::send_unaltered(bytes, count);
}

bool SimLine::search_pass(const core::Rom &choices, core::SearchPass &pass) {
    OneWait once(*this);
    return core::Line::search_pass(choices, pass);
}

bool SimLine::select(const uint8_t *bytes, int count) {
    OneWait once(*this);
    return core::Line::select(bytes, count);
}

core::StepResult SimLine::search_step(bool reset_first, uint8_t command, const core::Rom &choices,
                                      core::SearchPass &pass) {
    OneWait once(*this);
    return core::Line::search_step(reset_first, command, choices, pass);
}

bool SimLine::set_level(core::Level /*level*/) { return !adapter_->away(); }

bool SimLine::program_pulse() {
    if (adapter_->away() || !adapter_->program_pulse()) return false;
    charge(PROGRAM_PULSE_US);
    return true;
}

bool SimLine::set_speed(core::Speed /*speed*/) { return !adapter_->away(); }

}  // namespace sim
