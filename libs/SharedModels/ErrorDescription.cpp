/*
 * Rethrows a caught error so that the handler for its type words it.
 */
#include "SharedModels/ErrorDescription.h"

#include "SharedModels/NetworkError.h"
#include "SharedModels/SarnoltError.h"

namespace veltrane {

QString errorDescription(const std::exception_ptr& error, SarnoltWording wording) {
    // No error, no text: an empty string.
    if (!error) return QString();
    try {
        std::rethrow_exception(error);
    } catch (const SarnoltError& e) {
        return wording == SarnoltWording::textualForm ? e.textualForm() : e.description();
    } catch (const NetworkError& e) {
        return e.description();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace veltrane
