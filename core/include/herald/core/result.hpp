#pragma once

#include <string>
#include <utility>

#include <tl/expected.hpp>

namespace herald {

// The broad kinds of failure that callers branch on; the message says the rest for the log.
enum class ErrorCode {
    Io,
    Parse,
    Network,
    Unsupported,
    NotFound,
    Invalid,
    Internal,
};

struct Error {
    ErrorCode code = ErrorCode::Internal;
    std::string message;
};

template <class T>
using Result = tl::expected<T, Error>;

// Builds the unexpected side of a Result in one expression: `return fail(ErrorCode::Io, "...")`.
inline tl::unexpected<Error> fail(ErrorCode code, std::string message)
{
    return tl::unexpected<Error>(Error {code, std::move(message)});
}

} // namespace herald
