// A deterministic fault trigger: fires on listed occurrences (1-based) and,
// independently, with a probability drawn from a seeded generator.
#pragma once

#include <cstdint>
#include <random>
#include <set>

namespace devices {

struct FaultRule {
    std::set<int64_t> occurrences;
    double probability = 0.0;

    bool active() const { return !occurrences.empty() || probability > 0.0; }
};

class FaultTrigger {
public:
    FaultTrigger() = default;
    FaultTrigger(FaultRule rule, uint64_t seed) : rule_(std::move(rule)), random_(seed) {}

    // Counts one more occurrence; true when this one is to fail.
    bool next() {
        ++count_;
        bool fire = rule_.occurrences.count(count_) > 0;
        if (rule_.probability > 0.0 && std::uniform_real_distribution<double>(0.0, 1.0)(random_) < rule_.probability)
            fire = true;
        if (fire) ++fired_;
        return fire;
    }
    int64_t fired() const { return fired_; }

private:
    FaultRule rule_;
    std::mt19937_64 random_{0};
    int64_t count_ = 0;
    int64_t fired_ = 0;
};

}  // namespace devices
