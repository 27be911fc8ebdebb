#pragma once

#include <QString>

#include <optional>

namespace veltrane {

// Finds a one-time sign-in code in a notification's text. Pure.
struct OTPDetector {
    static std::optional<QString> detect(const QString& text);
    static bool isValid(const QString& code);
};

} // namespace veltrane
