// What a step of the tools, the emulator or a driver library's C++ parts gives
// back: its value, or the reason it failed in words for the user. One shape
// for every failure, so that a caller always asks `if (!done)` and reads
// `done.reason()`; both types are [[nodiscard]], so a failure is never
// dropped unread.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace outcome {

// The reason a step failed.
struct Failure {
    std::string reason;
};

inline Failure failure(std::string reason) { return Failure{std::move(reason)}; }

// A value, or the reason there is none.
template <typename T>
class [[nodiscard]] Result {
public:
    // cppcheck-suppress noExplicitConstructor
    Result(T value) : held_(std::in_place_index<0>, std::move(value)) {}           // NOLINT(google-explicit-constructor)
    // cppcheck-suppress noExplicitConstructor
    Result(Failure failed) : held_(std::in_place_index<1>, std::move(failed)) {}  // NOLINT(google-explicit-constructor)

    [[nodiscard]] bool ok() const { return held_.index() == 0; }
    explicit operator bool() const { return ok(); }

    [[nodiscard]] T &value() { return std::get<0>(held_); }
    [[nodiscard]] const T &value() const { return std::get<0>(held_); }
    T &operator*() { return value(); }
    const T &operator*() const { return value(); }
    T *operator->() { return &value(); }
    const T *operator->() const { return &value(); }

    [[nodiscard]] const std::string &reason() const { return std::get<1>(held_).reason; }

private:
    std::variant<T, Failure> held_;
};

// Done, or the reason it was not.
class [[nodiscard]] Done {
public:
    Done() = default;
    // cppcheck-suppress noExplicitConstructor
    Done(Failure failed) : failed_(std::move(failed)) {}  // NOLINT(google-explicit-constructor)

    [[nodiscard]] bool ok() const { return !failed_.has_value(); }
    explicit operator bool() const { return ok(); }
    [[nodiscard]] const std::string &reason() const { return failed_->reason; }

private:
    std::optional<Failure> failed_;
};

}  // namespace outcome
