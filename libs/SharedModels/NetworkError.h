#pragma once

#include <QAbstractSocket>
#include <QString>

#include <exception>
#include <string>

namespace veltrane {

// A socket failure passed on unchanged: the socket's own error code and text,
// so that callers can tell a refused connection from other failures.
class NetworkError : public std::exception {
public:
    NetworkError(QAbstractSocket::SocketError code, QString text);

    QAbstractSocket::SocketError code() const { return code_; }
    const QString& text() const { return text_; }
    bool isConnectionRefused() const { return code_ == QAbstractSocket::ConnectionRefusedError; }

    QString description() const { return text_; }
    const char* what() const noexcept override { return what_.c_str(); }

private:
    QAbstractSocket::SocketError code_;
    QString text_;
    std::string what_;
};

} // namespace veltrane
