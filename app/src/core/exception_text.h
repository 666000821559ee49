#pragma once

#include <QString>

#include <exception>

namespace zorv {

// What a caught failure says, for a log line or a job's failure reason: the exception's own
// message, or "unknown error" for anything that is not a std::exception.
[[nodiscard]] QString exceptionText(const std::exception_ptr &error);

} // namespace zorv
