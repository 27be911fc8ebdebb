#pragma once

#include <QString>

#include <exception>

namespace veltrane {

// How a SarnoltError is worded: its description, the text the user sees
// ("Mirror connection error: …"), or its textual form, the case name and
// message as status lines and the support report quote it.
enum class SarnoltWording { description, textualForm };

// The text a log line, a status line or a wrapping error shows for a caught
// error: a SarnoltError as asked, a NetworkError's description, another
// exception's what().
QString errorDescription(const std::exception_ptr& error, SarnoltWording wording = SarnoltWording::description);

} // namespace veltrane
