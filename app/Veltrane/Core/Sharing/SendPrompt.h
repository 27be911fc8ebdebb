#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace veltrane {

// The questions and reports of a send to the phone, asked by the GUI in
// front of every other window (the program may have been in the background
// when the file manager handed the files over).
class SendPrompt {
public:
    struct Confirmation {
        QString title;
        QString text;
        // "<name> (Wi-Fi|USB)" for each phone to choose from, in order; empty
        // with one phone, which is the target.
        QStringList phones;
        // The files include hidden ones: "Cancel" is the default button.
        bool cancelByDefault = false;
    };

    virtual ~SendPrompt();
    // Asks once; `done` gets the chosen phone's index (0 without a choice),
    // or nothing when the user cancelled or closed the question.
    virtual void confirm(const Confirmation& confirmation, std::function<void(std::optional<int> phone)> done) = 0;
    // A message with one button: no phone, or the files that failed.
    virtual void inform(const QString& title, const QString& text, bool warning) = 0;
};

} // namespace veltrane
