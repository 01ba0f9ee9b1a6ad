#pragma once

// A success value or an error, returned instead of thrown so that failures
// stay ordinary values across layers. The error is an `Error` (a message)
// unless a layer needs to say more: it then names its own type, which must
// carry a `message` too.

#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace vistamat {

struct Error {
    std::string message;
};

// Asking a success for its error, or a failure for its value, is a
// programming error. It is checked in every build and thrown as such, so
// that a task doing it is reported and restarted like any other that
// throws, rather than reading what is not there.
[[noreturn]] inline void misused_result(const char* what) { throw std::logic_error(what); }

template <class T, class E = Error>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & {
        if (!ok()) misused_result("Result::value() on a failure");
        return std::get<0>(state_);
    }
    const T& value() const& {
        if (!ok()) misused_result("Result::value() on a failure");
        return std::get<0>(state_);
    }
    T&& value() && {
        if (!ok()) misused_result("Result::value() on a failure");
        return std::get<0>(std::move(state_));
    }
    bool has_value() const { return ok(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }

    const std::string& error() const { return failure().message; }
    const E& failure() const {
        if (ok()) misused_result("Result::failure() on a success");
        return std::get<1>(state_);
    }

private:
    std::variant<T, E> state_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
public:
    Result() = default;
    Result(E error) : error_(std::move(error)) {}

    bool ok() const { return !error_; }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { return failure().message; }
    const E& failure() const {
        if (ok()) misused_result("Result::failure() on a success");
        return *error_;
    }

private:
    std::optional<E> error_;
};

}  // namespace vistamat
