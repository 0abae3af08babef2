// The error value every module boundary carries: the exact text a page, a caller or a test
// sees. Failures travel as values (std::expected), never as exceptions across a boundary.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace corvane {

struct Error {
    std::string message;
    friend bool operator==(const Error&, const Error&) = default;
};

template <class T = void>
using Expected = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected<Error>(Error{std::move(message)});
}

}  // namespace corvane
