// quenwick FILE…: hands the files to Lumrick Mirror, which asks before it
// sends them to the phone's Download folder.
#include "Quenwick/HandOff.h"

#include <QCoreApplication>
#include <QProcess>

#include <cstdio>

namespace {

void say(const QString& text) { std::fprintf(stderr, "quenwick: %s\n", text.toLocal8Bit().constData()); }

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The arguments as the file manager gave them: bytes, which need not be UTF-8.
    QList<QByteArray> arguments;
    for (int i = 1; i < argc; ++i) arguments << QByteArray(argv[i]);
    const veltrane::HandOff::Paths paths = veltrane::HandOff::paths(arguments);
    for (const QString& skipped : paths.skipped) say(QStringLiteral("skipped ") + skipped);
    // Nothing to send opens nothing.
    if (paths.accepted.isEmpty()) return 0;

    const QString url = veltrane::HandOff::url(paths.accepted).toString(QUrl::FullyEncoded);
    QProcess open;
    open.setProcessChannelMode(QProcess::ForwardedChannels);
    open.start(QStringLiteral("xdg-open"), {url});
    if (!open.waitForStarted()) {
        say(QStringLiteral("cannot run xdg-open: %1").arg(open.errorString()));
        return 1;
    }
    // xdg-open waits for the handler, which hands over and ends at once.
    open.waitForFinished(-1);
    if (open.exitStatus() != QProcess::NormalExit) {
        say(QStringLiteral("xdg-open crashed"));
        return 1;
    }
    if (open.exitCode() != 0) {
        say(QStringLiteral("xdg-open failed with status %1 (is Lumrick Mirror installed and run once?)")
                .arg(open.exitCode()));
        return 1;
    }
    return 0;
}
