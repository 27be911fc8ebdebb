#pragma once

#include <QString>

#include <exception>

namespace veltrane {

// The text a log line or a wrapping error shows for a caught error: a
// SarnoltError's or NetworkError's description, another exception's what().
QString errorDescription(const std::exception_ptr& error);

} // namespace veltrane
