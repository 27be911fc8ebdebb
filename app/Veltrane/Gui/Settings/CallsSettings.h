#pragma once

#include "Veltrane/Core/Calls/CallsBackend.h"

#include <QString>
#include <QWidget>

class QLineEdit;
class QVBoxLayout;

namespace veltrane {

class UserDefaults;

// The Calls tab: the call controls switch, speakerphone, the hands-free
// status with its buttons, the dial row and the two simulated calls.
class CallsSettings : public QWidget {
    Q_OBJECT
public:
    static inline const QString sampleCaller = QStringLiteral("Alex Sample");

    CallsSettings(UserDefaults& defaults, CallsBackend* backend, QWidget* parent = nullptr);
    void rebuild();

private:
    UserDefaults& defaults_;
    CallsBackend* backend_;
    QVBoxLayout* below_ = nullptr;
    QWidget* belowBox_ = nullptr;
    QString number_;
};

} // namespace veltrane
