#pragma once

#include <QObject>
#include <QString>

namespace veltrane {

// What an app window knows of its session: the phone's name, the virtual
// display's id and the picture's size ("1600×900"). The window writes it at
// attach time and the resolution again at every new picture size.
class FusionStatusModel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    const QString& deviceName() const { return deviceName_; }
    qint64 displayId() const { return displayId_; }
    const QString& resolution() const { return resolution_; }
    void setDeviceName(const QString& name);
    void setDisplayId(qint64 id);
    void setResolution(const QString& resolution);

signals:
    void changed();

private:
    QString deviceName_;
    qint64 displayId_ = -1;
    QString resolution_;
};

} // namespace veltrane
