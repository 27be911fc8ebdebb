#pragma once

#include <QString>

class QWidget;

namespace veltrane {

// A numbered instruction of the pairing tabs: the number on an accent-tinted
// circle beside the text, whose **bold** spans are shown bold.
struct PairingStepRow {
    static QWidget* make(int number, const QString& text, QWidget* parent);
};

} // namespace veltrane
