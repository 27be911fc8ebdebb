#include "Veltrane/Core/Mirror/PhoneCommands.h"

#include "SharedModels/ShellQuote.h"

namespace veltrane {

QString typePinCommand(const QString& pin) {
    return QStringLiteral("input text ") + shellQuote(pin) + QStringLiteral(" && input keyevent 66");
}

QString mediaStoreLookupCommand(const QString& storePath) {
    // The path is an SQL literal inside one shell word: quotes doubled for
    // SQL, the whole clause quoted for the shell.
    QString literal = storePath;
    literal.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QStringLiteral("content query --uri content://media/external/file --projection _id --where ") +
           shellQuote(QStringLiteral("_data='") + literal + QLatin1Char('\''));
}

QString shareCommand(const QString& mime, const QString& address, const std::optional<QString>& package) {
    QString command = QStringLiteral("am start -a android.intent.action.SEND -t ") + shellQuote(mime) +
                      QStringLiteral(" --eu android.intent.extra.STREAM ") + shellQuote(address) +
                      QStringLiteral(" --grant-read-uri-permission");
    if (package) command += QStringLiteral(" -p ") + shellQuote(*package);
    return command;
}

} // namespace veltrane
