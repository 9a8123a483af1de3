// Which driver calls a stand-in driver makes fail, and the failures it made.
// A test owns one and hands it to the stand-in.
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <string>

class CallFaults {
public:
    // Makes call number n (1-based, counted from now) fail, once or, with
    // persistent, from then on.
    void fail_call(long n, bool persistent = false) {
        fail_at_ = count_ + n;
        persistent_ = persistent;
    }
    // Makes every call fail with the given probability (seeded), once armed.
    void fail_randomly(double probability, uint64_t seed) {
        probability_ = probability;
        armed_ = false;
        random_.seed(seed);
    }
    // Random failures start here (the stand-in arms them once the program
    // has found its adapter).
    void arm_random() {
        if (probability_ > 0.0) armed_ = true;
    }
    void stop() {
        fail_at_ = 0;
        probability_ = 0.0;
        armed_ = false;
    }

    // Counts one call of the named function; true when it is to fail.
    bool failing(const char *name) {
        ++count_;
        bool fail = fail_at_ > 0 && (count_ == fail_at_ || (persistent_ && count_ > fail_at_));
        if (armed_ && std::uniform_real_distribution<double>(0.0, 1.0)(random_) < probability_) fail = true;
        if (fail) ++fired_[name];
        return fail;
    }

    // Calls made to fail, by function name, and in all.
    const std::map<std::string, long> &fired() const { return fired_; }
    long fired_total() const {
        long total = 0;
        for (const auto &entry : fired_) total += entry.second;
        return total;
    }

private:
    long count_ = 0;
    long fail_at_ = 0;
    bool persistent_ = false;
    double probability_ = 0.0;
    bool armed_ = false;
    std::mt19937_64 random_;
    std::map<std::string, long> fired_;
};
