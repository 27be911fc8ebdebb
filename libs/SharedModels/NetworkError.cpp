/*
 * Builds the error, keeping the text as a std::string so what() has a lasting pointer.
 */
#include "SharedModels/NetworkError.h"

namespace veltrane {

NetworkError::NetworkError(QAbstractSocket::SocketError code, QString text)
    : code_(code), text_(std::move(text)), what_(text_.toStdString()) {}

} // namespace veltrane
