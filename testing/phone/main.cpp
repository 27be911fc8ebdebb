// test-phone: runs one emulated phone by hand, e.g.
//   test-phone --address 127.0.0.2 --port 5555 --files /tmp/phone
//   adb connect 127.0.0.2:5555
// With --mirror, the phone also runs the mirror server (a moving synthetic
// picture, a tone, and every control message it receives written to a file),
// so the program can be tried by hand without a real phone. It always has a
// few sample apps to list and start. With --list-delay, folder listings
// answer late, as on a slow phone.
#include "phone/MirrorServer.h"
#include "phone/PhonePackages.h"
#include "phone/PhoneHotspot.h"
#include "phone/PhoneLogcat.h"
#include "phone/TestPhone.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QTimer>
#include <QMap>
#include <QSocketNotifier>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <memory>

namespace {

int signalPipe[2] = {-1, -1};

// Runs inside the signal handler, so it only writes one byte to the pair's write end; the quit
// itself happens later in the event loop, when the notifier sees the byte. The result of the write
// is ignored.
void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

} // namespace

// Every option is checked before anything starts: a bad fault name, address, port or delay prints
// a message and exits with 2, a failed socketpair exits with 1, an exception while running prints
// its text and exits with 1, and otherwise the status of the event loop is returned.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("test-phone"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("An emulated Android phone for adb connect."));
    parser.addHelpOption();
    const QCommandLineOption addressOption(QStringLiteral("address"), QStringLiteral("Loopback address to listen on."),
                                           QStringLiteral("address"), QStringLiteral("127.0.0.2"));
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port to listen on (0: any)."),
                                        QStringLiteral("port"), QStringLiteral("5555"));
    const QCommandLineOption filesOption(QStringLiteral("files"),
                                         QStringLiteral("Folder that stands for the phone's file system."),
                                         QStringLiteral("folder"));
    const QCommandLineOption faultOption(
        QStringLiteral("fault"),
        QStringLiteral("Answer garbage: bad-magic, oversized-length, close-mid-reply or drop-connection."),
        QStringLiteral("fault"));
    // Only takes effect together with --fault; it is passed to setFault along with the fault, and
    // an unset prefix is passed as empty text.
    const QCommandLineOption faultPrefixOption(QStringLiteral("fault-prefix"),
                                               QStringLiteral("Only for services starting with this text."),
                                               QStringLiteral("prefix"));
    const QCommandLineOption mirrorOption(
        QStringLiteral("mirror"),
        QStringLiteral("Run the mirror server and write the control messages it receives to this file."),
        QStringLiteral("control-log"));
    // A slow phone, so that a listing can be seen to arrive while something
    // else is on the screen.
    const QCommandLineOption listDelayOption(QStringLiteral("list-delay"),
                                             QStringLiteral("Answer every folder listing this many ms late."),
                                             QStringLiteral("ms"), QStringLiteral("0"));
    const QCommandLineOption sendDelayOption(QStringLiteral("send-delay"),
                                             QStringLiteral("Answer every upload this many ms after its last byte."),
                                             QStringLiteral("ms"), QStringLiteral("0"));
    const QCommandLineOption chunkDelayOption(QStringLiteral("send-chunk-delay"),
                                              QStringLiteral("Take each chunk of an upload this many ms after the one before."),
                                              QStringLiteral("ms"), QStringLiteral("0"));
    const QCommandLineOption keepPartialOption(QStringLiteral("keep-partial-uploads"),
                                               QStringLiteral("Write uploads under their own name; a cut one leaves its part."));
    // QCommandLineParser lists options in --help in the order they are added here, not the order
    // they are declared above.
    parser.addOption(chunkDelayOption);
    parser.addOption(keepPartialOption);
    parser.addOption(mirrorOption);
    parser.addOption(listDelayOption);
    parser.addOption(sendDelayOption);
    parser.addOption(addressOption);
    parser.addOption(portOption);
    parser.addOption(filesOption);
    parser.addOption(faultOption);
    parser.addOption(faultPrefixOption);
    parser.process(app);

    using Fault = veltrane::test::TestPhone::Fault;
    // Maps each --fault name to its TestPhone fault; a name missing from this map is refused
    // before the phone is built, so faults.value below never falls back to a default.
    const QMap<QString, Fault> faults{{QStringLiteral("bad-magic"), Fault::badMagic},
                                      {QStringLiteral("oversized-length"), Fault::oversizedLength},
                                      {QStringLiteral("close-mid-reply"), Fault::closeMidReply},
                                      {QStringLiteral("drop-connection"), Fault::dropConnection}};
    const QString faultName = parser.value(faultOption);
    // An empty name means --fault was not given and no fault is set.
    if (!faultName.isEmpty() && !faults.contains(faultName)) {
        std::fprintf(stderr, "test-phone: unknown fault: %s\n", qPrintable(faultName));
        return 2;
    }

    veltrane::test::TestPhone::Options options;
    // QHostAddress gives a null address for text it cannot parse, such as a host name, which is
    // how a bad --address is caught.
    options.address = QHostAddress(parser.value(addressOption));
    if (options.address.isNull()) {
        std::fprintf(stderr, "test-phone: not an address: %s\n", qPrintable(parser.value(addressOption)));
        return 2;
    }
    bool ok = false;
    // toUInt refuses negative numbers and text, but accepts values above the range of a port:
    // "70000" parses with ok set, so the upper bound has to be checked separately. 0 is allowed
    // and asks for any free port.
    const uint port = parser.value(portOption).toUInt(&ok);
    if (!ok || port > 65535) {
        std::fprintf(stderr, "test-phone: not a port: %s\n", qPrintable(parser.value(portOption)));
        return 2;
    }
    options.port = static_cast<quint16>(port);
    options.filesRoot = parser.value(filesOption);
    // The same ok flag is reused for each conversion; each toInt call overwrites it, so it is
    // checked straight after its own call.
    const int listDelayMs = parser.value(listDelayOption).toInt(&ok);
    if (!ok || listDelayMs < 0) {
        std::fprintf(stderr, "test-phone: not a delay: %s\n", qPrintable(parser.value(listDelayOption)));
        return 2;
    }
    const int sendDelayMs = parser.value(sendDelayOption).toInt(&ok);
    if (!ok || sendDelayMs < 0) {
        std::fprintf(stderr, "test-phone: not a delay: %s\n", qPrintable(parser.value(sendDelayOption)));
        return 2;
    }

    const int chunkDelayMs = parser.value(chunkDelayOption).toInt(&ok);
    if (!ok || chunkDelayMs < 0) {
        std::fprintf(stderr, "test-phone: not a delay: %s\n", qPrintable(parser.value(chunkDelayOption)));
        return 2;
    }
    const bool keepPartial = parser.isSet(keepPartialOption);

    // The pair is created before the handlers are installed, so a signal can never arrive while
    // signalPipe still holds -1. Only one direction of the pair is used: the handler writes to [1]
    // and the notifier reads [0].
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0) return 1;
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    // Quitting makes app.exec return, so phone.stop and the destructors of the services and timers
    // below still run after Ctrl-C or a SIGTERM.
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    ::signal(SIGINT, onSignal);
    ::signal(SIGTERM, onSignal);

    try {
        veltrane::test::TestPhone phone(options);
        // faults.value is only reached with a name already found in the map.
        if (!faultName.isEmpty()) phone.setFault(faults.value(faultName), parser.value(faultPrefixOption));
        // The switches are only replaced when some option differs from its default, and they start
        // from the phone's current switches, so any fields not set here keep their values.
        if (listDelayMs > 0 || sendDelayMs > 0 || chunkDelayMs > 0 || keepPartial) {
            veltrane::test::SyncSwitches switches = phone.syncSwitches();
            switches.listDelayMs = listDelayMs;
            switches.sendDelayMs = sendDelayMs;
            switches.sendChunkDelayMs = chunkDelayMs;
            switches.keepPartialUploads = keepPartial;
            phone.setSyncSwitches(switches);
        }
        phone.start();
        // A few everyday apps, so the app launcher has something to show.
        veltrane::test::PhonePackages packages(phone);
        // Inside this loop, app names each sample app and hides the QCoreApplication; the connects
        // below use the outer app again.
        for (const auto& app : veltrane::test::PhonePackages::sampleApps()) packages.addApp(app);
        veltrane::test::PhoneHotspot hotspot(phone);
        // A live log for the logcat viewer: some history, then a line now and then.
        veltrane::test::PhoneLogcat logcat(phone);
        QList<QByteArray> history;
        // 120 lines of history, numbered 0 to 119 and handed to the logcat service before the live
        // lines begin.
        for (int i = 0; i < 120; ++i) history.append(veltrane::test::PhoneLogcat::sampleLine(i));
        logcat.setHistory(history);
        QTimer logTicker;
        // The counter is captured by reference, like logcat, and both live until app.exec returns,
        // which is as long as the timer can fire.
        int logged = 0;
        QObject::connect(&logTicker, &QTimer::timeout, &app,
                         [&logcat, &logged] { logcat.log(veltrane::test::PhoneLogcat::sampleLine(logged++)); });
        // A new line every 400 ms while the event loop runs.
        logTicker.start(400);
        // mirror stays null without --mirror. The timer is declared outside the if, so it lives as
        // long as the lambda that reads mirror, and it is only started once mirror has been set,
        // so the lambda never dereferences a null pointer.
        std::unique_ptr<veltrane::test::MirrorServer> mirror;
        QTimer controlLogTimer;
        if (parser.isSet(mirrorOption)) {
            mirror = std::make_unique<veltrane::test::MirrorServer>(phone);
            const QString logPath = parser.value(mirrorOption);
            // The log is rewritten from the servers' records a few times a second.
            QObject::connect(&controlLogTimer, &QTimer::timeout, &app, [&mirror, logPath] {
                QByteArray text;
                for (const auto& run : mirror->runs()) {
                    // Each run starts with a "# server <scid>" line, followed by one line for each
                    // control message in the order received.
                    text += "# server " + run.scid.toUtf8() + '\n';
                    for (const QString& line : run.control) text += line.toUtf8() + '\n';
                }
                QFile file(logPath);
                if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(text);
            });
            controlLogTimer.start(250);
            std::printf("test-phone: mirror server installed, control messages in %s\n", qPrintable(logPath));
        }
        std::printf("test-phone: %s (%s) listening on %s, files in %s\n", qPrintable(phone.profile().model),
                    qPrintable(phone.profile().product), qPrintable(phone.endpoint()), qPrintable(phone.filesRoot()));
        // Flushed so that a caller reading stdout through a pipe sees the listening line before
        // the event loop blocks.
        std::fflush(stdout);
        const int status = app.exec();
        // Reached only after quit, that is, after a signal.
        phone.stop();
        return status;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "test-phone: %s\n", error.what());
        return 1;
    }
}
