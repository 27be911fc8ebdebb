#pragma once

#include <QString>

#include <exception>
#include <string>

namespace veltrane {

// Why moving a USB phone to Wi-Fi did not work; its description is what the
// pairing window shows.
class WirelessSetupError : public std::exception {
public:
    enum class Kind { noWiFiAddress, connectFailed };

    static WirelessSetupError noWiFiAddress() { return WirelessSetupError(Kind::noWiFiAddress, QString()); }
    static WirelessSetupError connectFailed(QString detail) {
        return WirelessSetupError(Kind::connectFailed, std::move(detail));
    }

    Kind kind() const { return kind_; }
    const QString& detail() const { return detail_; }
    QString errorDescription() const;
    const char* what() const noexcept override { return what_.c_str(); }

private:
    WirelessSetupError(Kind kind, QString detail);
    Kind kind_;
    QString detail_;
    std::string what_;
};

} // namespace veltrane
