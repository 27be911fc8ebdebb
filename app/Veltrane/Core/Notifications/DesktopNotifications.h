#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace veltrane {

// The desktop's notification service as the presenter uses it: requests
// under identifiers of our own (a later request with the same identifier
// takes the place of the shown one), withdrawal, and the user's responses.
class DesktopNotifications : public QObject {
    Q_OBJECT
public:
    // Action identifiers of responses besides the categories' own actions.
    static inline const QString defaultAction = QStringLiteral("default"); // a click on the notification

    struct Action {
        QString identifier;
        QString title;
        bool textInput = false; // a reply field; the response carries the text
        QString placeholder;    // for a reply field
        QString sendTitle;      // for a reply field
        bool destructive = false;
    };

    struct Request {
        QString identifier;
        QString title;
        QString subtitle; // empty: none
        QString body;
        QString category; // empty: no actions
        QString threadIdentifier;
        QVariantMap userInfo;
        QString imagePath; // empty: no picture
    };

    using QObject::QObject;

    // The actions of each category, replacing earlier ones.
    virtual void setCategories(const QMap<QString, QList<Action>>& categories) = 0;
    // Shows (or replaces) a notification. A service that refuses it or is
    // missing is logged, nothing more.
    virtual void add(const Request& request) = 0;
    // Withdraws shown notifications by identifier.
    virtual void remove(const QStringList& identifiers) = 0;
    // Withdraws every notification of the program.
    virtual void removeAll() = 0;
    // Whether a service answers.
    virtual bool isAvailable() const = 0;

signals:
    // The user acted on a notification: an action of its category, or
    // `defaultAction` for a click. `text` holds a typed reply.
    void responded(const QVariantMap& userInfo, const QString& actionIdentifier, const std::optional<QString>& text);
};

} // namespace veltrane
