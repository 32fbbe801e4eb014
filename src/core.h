// Shared vocabulary of the module: fallible results and unexpected failures.
#pragma once

#include <expected>
#include <stdexcept>
#include <string>
#include <utility>

namespace vandrels {

// A fallible operation yields its value or the error text that the hook
// reports verbatim.
template <class T>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected<std::string>(std::move(text)); }

// An unexpected failure: a failed terrain query, a broken internal assumption.
// Thrown inside a hook and caught at the boundary of create and call, which
// report their fixed "panicked" texts; it never reaches the engine.
class Panic : public std::runtime_error {
public:
    explicit Panic(const std::string &why) : std::runtime_error(why) {}
};

[[noreturn]] inline void panic(const std::string &why) { throw Panic(why); }

}  // namespace vandrels
