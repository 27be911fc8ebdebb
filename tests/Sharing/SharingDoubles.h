/*
 * Test doubles for the sharing code. RecordingPrompt passes its preset `answer` to every
 * confirmation's callback before `confirm` returns, and logs each confirmation and message.
 * recordingEnvironment builds a FileSender environment over two lists the caller owns.
 * RecordingThumbnails keeps each photo it is given to present.
 */
#pragma once

#include "Veltrane/Core/Sharing/FileSender.h"
#include "Veltrane/Core/Sharing/PhotoThumbnailPresenter.h"
#include "Veltrane/Core/Sharing/SendPrompt.h"

#include <QList>
#include <QString>

#include <optional>

namespace veltrane::test {

// Answers the send question at once as the test says, and keeps every
// question and message.
class RecordingPrompt final : public SendPrompt {
public:
    struct Message {
        QString title;
        QString text;
        bool warning = false;
    };

    void confirm(const Confirmation& confirmation, std::function<void(std::optional<int> phone)> done) override {
        asked.append(confirmation);
        done(answer);
    }
    void inform(const QString& title, const QString& text, bool warning) override {
        messages.append({title, text, warning});
    }

    std::optional<int> answer = 0;
    QList<Confirmation> asked;
    QList<Message> messages;
};

struct Notice {
    QString title;
    QString body;
    QString serial;
};

// A sender over the prompt whose notifications land in `notices`.
inline FileSender::Environment recordingEnvironment(QList<Device>& phones, QList<Notice>& notices) {
    FileSender::Environment environment;
    environment.onlinePhones = [&phones] { return phones; };
    environment.notify = [&notices](const QString& title, const QString& body, const QString& serial) {
        notices.append({title, body, serial});
    };
    return environment;
}

class RecordingThumbnails final : public PhotoThumbnailPresenter {
public:
    void present(const Photo& photo) override { shown.append(photo); }
    QList<Photo> shown;
};

} // namespace veltrane::test
