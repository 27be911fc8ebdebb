// quenwick's hand-off URL: what it takes of its arguments and that the
// program reads every path back unchanged.
#include "Quenwick/HandOff.h"
#include "Veltrane/App/UrlRouter.h"
#include "Veltrane/Core/Sharing/FileSender.h"

#include "SharedModels/ByteName.h"
#include "TestSupport/QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <fstream>

namespace veltrane::test {
namespace {

// Paths as quenwick gets them: bytes (here UTF-8).
QList<QByteArray> bytesOf(const QStringList& paths) {
    // Each path is converted to UTF-8 on its own and the order is kept; an empty list gives an
    // empty list.
    QList<QByteArray> bytes;
    for (const QString& path : paths) bytes << path.toUtf8();
    return bytes;
}

// Every "path" item as the program's router decodes it.
QStringList readBack(const QUrl& url) {
    // The router gets the URL as text, as the single-instance hand-off carries it.
    const QUrl received(url.toString(QUrl::FullyEncoded), QUrl::TolerantMode);
    // The query is decoded fully, so an escaped "&" or "=" inside a path comes back as that
    // character and does not split the item. Every item named "path" is kept, in URL order.
    QStringList paths;
    for (const auto& [name, value] : QUrlQuery(received).queryItems(QUrl::FullyDecoded))
        if (name == QLatin1String("path")) paths << value;
    // The router's single-item lookup must agree with the first path collected. With no "path"
    // item, paths.value(0) is an empty QString, so both sides must be empty.
    EXPECT_EQ(UrlRouter::item(received, QStringLiteral("path")), paths.value(0));
    return paths;
}

// Every case is a character that could break a query URL: "&" and "=" split items, "+" can decode
// as a space, "#" starts a fragment, and "%41" or "%zz" must not be decoded a second time. The
// last path looks like a second path item.
TEST(Quenwick, PathsComeBackUnchangedThroughTheRouter) {
    const QStringList paths{
        QStringLiteral("/home/me/Notes May.txt"),
        QStringLiteral("/home/me/Fotos/Grüße 東京.jpg"),
        QStringLiteral("/tmp/a&b=c.png"),
        QStringLiteral("/tmp/1+1 #2 100%.pdf"),
        QStringLiteral("/tmp/%41%zz?x;y,'q\".bin"),
        QStringLiteral("/tmp/path=/x&path=/etc/passwd"),
    };
    for (const QString& path : paths) {
        SCOPED_TRACE(path.toStdString());
        // One path on its own must come back as a one-element list.
        const QUrl url = HandOff::url({path.toUtf8()});
        EXPECT_EQ(url.scheme(), QStringLiteral("veltrane"));
        EXPECT_EQ(url.host(), QStringLiteral("send"));
        EXPECT_EQ(readBack(url), QStringList{path});
    }
    // All six paths in one URL must come back in their original order, with none merged or split.
    EXPECT_EQ(readBack(HandOff::url(bytesOf(paths))), paths);
}

// A name that is not UTF-8 crosses as its bytes and the receiver finds the
// very file, whether given as a path or as a file URL.
TEST(Quenwick, ANameThatIsNotUtf8ReachesTheReceiverAsItsOwnFile) {
    QTemporaryDir folder;
    // Byte 0xff is not valid UTF-8, so this name has no exact QString form. The folder part is
    // converted with QFile::encodeName, so the whole path is in the bytes the file system uses.
    const QByteArray path = QFile::encodeName(folder.path()) + "/a\xff b&c.jpg";
    {
        // std::ofstream takes the raw bytes, so a file with exactly this name exists while the
        // test runs.
        std::ofstream file(path.toStdString());
        file << "x";
    }
    // Every byte except "/" is percent-encoded, so 0xff travels as %FF, the space as %20 and "&"
    // as %26.
    const QByteArray asUrl = "file://" + path.toPercentEncoding("/");
    // The plain path and its file-URL form must both be accepted, and both must come out as the
    // same original bytes.
    const HandOff::Paths paths = HandOff::paths({path, asUrl});
    ASSERT_EQ(paths.accepted, (QList<QByteArray>{path, path}));
    // The URL is sent through its encoded text, as it is in readBack.
    const QUrl received(HandOff::url(paths.accepted).toString(QUrl::FullyEncoded), QUrl::TolerantMode);
    // FileSender must rebuild the same QString that nameFromBytes makes from those bytes, once for
    // each argument.
    EXPECT_EQ(FileSender::acceptedPaths(received), (QStringList{nameFromBytes(path), nameFromBytes(path)}));
}

TEST(Quenwick, TakesAbsolutePathsAndLocalFileUrlsInOrder) {
    // When `taken` is empty, the argument must be skipped.
    struct Case {
        QString argument;
        std::optional<QString> taken;
    };
    // Only absolute paths and file URLs whose host is empty or "localhost" are accepted, and %20
    // is decoded to a space. Relative names, other schemes, a file URL for another host and an
    // empty argument are all skipped.
    const QList<Case> cases{
        {QStringLiteral("/home/me/a.jpg"), QStringLiteral("/home/me/a.jpg")},
        {QStringLiteral("file:///home/me/b%20c.jpg"), QStringLiteral("/home/me/b c.jpg")},
        {QStringLiteral("file://localhost/home/me/d.jpg"), QStringLiteral("/home/me/d.jpg")},
        {QStringLiteral("relative/e.jpg"), std::nullopt},
        {QStringLiteral("e.jpg"), std::nullopt},
        {QStringLiteral("https://host/home/me/.ssh/id_ed25519"), std::nullopt},
        {QStringLiteral("ftp://host/home/me/f.jpg"), std::nullopt},
        {QStringLiteral("file://otherhost/home/me/g.jpg"), std::nullopt},
        {QStringLiteral("smb://nas/share/h.jpg"), std::nullopt},
        {QString(), std::nullopt},
    };
    QStringList arguments;
    QStringList expected;
    // Each argument is tested alone and is also added to one combined run, so the same rules must
    // hold in order.
    for (const Case& c : cases) {
        arguments << c.argument;
        if (c.taken) expected << *c.taken;
        const HandOff::Paths one = HandOff::paths({c.argument.toUtf8()});
        // An accepted argument must produce exactly its decoded path as UTF-8 bytes; a skipped one
        // must produce nothing.
        EXPECT_EQ(one.accepted, c.taken ? QList<QByteArray>{c.taken->toUtf8()} : QList<QByteArray>()) << c.argument.toStdString();
        // Each rejected argument adds exactly one entry to `skipped`.
        EXPECT_EQ(one.skipped.size(), c.taken ? 0 : 1) << c.argument.toStdString();
    }
    const HandOff::Paths all = HandOff::paths(bytesOf(arguments));
    EXPECT_EQ(all.accepted, bytesOf(expected));
    // Seven of the ten cases are rejected. The three accepted paths keep the order of their
    // arguments.
    EXPECT_EQ(all.skipped.size(), 7);
}

TEST(Quenwick, SixtyFilesBecomeFiftyAndTheReceiverKeepsFifty) {
    QStringList arguments;
    // The paths run from "/tmp/file 0.jpg" to "/tmp/file 59.jpg".
    for (int i = 0; i < 60; ++i) arguments << QStringLiteral("/tmp/file %1.jpg").arg(i);
    const HandOff::Paths paths = HandOff::paths(bytesOf(arguments));
    // The first 50 arguments are kept in order, and the last 10 are counted as skipped rather than
    // dropped silently.
    EXPECT_EQ(paths.accepted, bytesOf(arguments.mid(0, 50)));
    EXPECT_EQ(paths.skipped.size(), 10);
    // The receiver must read back all 50 paths from one URL.
    EXPECT_EQ(readBack(HandOff::url(paths.accepted)), arguments.mid(0, 50));
}

TEST(Quenwick, DesktopEntryValidates) {
    const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    // The test is skipped, not failed, on machines that do not have the validator.
    if (validator.isEmpty()) GTEST_SKIP() << "desktop-file-validate is not installed (desktop-file-utils)";
    QProcess process;
    process.start(validator, {QStringLiteral(QUENWICK_DESKTOP_FILE)});
    ASSERT_TRUE(process.waitForFinished(30000));
    const QString output = QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
    EXPECT_EQ(process.exitCode(), 0) << output.toStdString();
    // A zero exit code is not enough: the validator must also print nothing, not even a hint.
    EXPECT_TRUE(output.trimmed().isEmpty()) << output.toStdString();

    QFile file(QStringLiteral(QUENWICK_DESKTOP_FILE));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    // Each of these lines must appear exactly as written. In the desktop-entry standard, %F passes
    // a list of local files.
    for (const char* line : {"Name=Send to Phone", "Exec=quenwick %F", "NoDisplay=true"})
        EXPECT_TRUE(lines.contains(QString::fromLatin1(line))) << line;
}

// On a desktop without a file manager or viewer, xdg-open gives a folder or a
// file to whatever entry claims its type: never to the one that sends it away.
TEST(Quenwick, TheSendEntryNeverOpensAFolderOrAFile) {
    const QString xdgMime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (xdgMime.isEmpty()) GTEST_SKIP() << "xdg-mime is not installed (xdg-utils)";
    // The temporary folder stands in for HOME, so the lookup sees only the entries placed here.
    QTemporaryDir home;
    const QString applications = home.filePath(QStringLiteral("data/applications"));
    ASSERT_TRUE(QDir().mkpath(applications));
    ASSERT_TRUE(QFile::copy(QStringLiteral(QUENWICK_DESKTOP_FILE), applications + QStringLiteral("/quenwick.desktop")));
    // A viewer of another type beside it shows that the lookup finds claims.
    QFile viewer(applications + QStringLiteral("/viewer.desktop"));
    ASSERT_TRUE(viewer.open(QIODevice::WriteOnly));
    // The viewer claims a made-up MIME type. Finding it proves that xdg-mime really reads this
    // folder, so the empty answers below mean something.
    viewer.write("[Desktop Entry]\nType=Application\nName=Viewer\nExec=viewer %f\nMimeType=application/x-veltrane-test;\n");
    viewer.close();

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Removing these variables leaves xdg-mime no desktop session to detect, so it has to use its
    // generic desktop-file lookup.
    for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "KDE_SESSION_VERSION",
                             "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID", "DISPLAY", "WAYLAND_DISPLAY",
                             "XDG_MENU_PREFIX"})
        environment.remove(QString::fromLatin1(name));
    // The session bus points at a socket that does not exist, so no bus service can answer the
    // query.
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + home.filePath(QStringLiteral("no-bus")));
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    // The system-wide data and config folders point at paths that do not exist, so only the
    // temporary home is searched.
    environment.insert(QStringLiteral("XDG_DATA_DIRS"), home.filePath(QStringLiteral("none")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_CONFIG_DIRS"), home.filePath(QStringLiteral("none")));
    // The lambda returns the trimmed name of the default entry for a type; empty means no entry
    // claims that type.
    const auto handler = [&](const QString& type) {
        QProcess query;
        query.setProcessEnvironment(environment);
        query.start(xdgMime, {QStringLiteral("query"), QStringLiteral("default"), type});
        EXPECT_TRUE(query.waitForFinished(30000));
        return QString::fromUtf8(query.readAllStandardOutput()).trimmed();
    };
    // This check is fatal because, if the lookup cannot find the viewer, the checks below would
    // prove nothing.
    ASSERT_EQ(handler(QStringLiteral("application/x-veltrane-test")), QStringLiteral("viewer.desktop"));
    // None of these common folder and file types may have a default handler. This means the send
    // entry claims none of them.
    for (const char* type : {"inode/directory", "application/octet-stream", "text/plain", "image/jpeg", "image/png",
                             "application/pdf", "video/mp4", "application/zip"})
        EXPECT_EQ(handler(QString::fromLatin1(type)), QString()) << type;
}

TEST(Quenwick, TheHandlerEntryQuotesThePathOnlyWhereItMust) {
    // The lambda returns the first "Exec=" line of the generated entry, or an empty string if
    // there is none.
    const auto execLine = [](const QString& executable) {
        for (const QString& line : UrlRouter::handlerDesktopEntry(executable).split(QLatin1Char('\n')))
            if (line.startsWith(QStringLiteral("Exec="))) return line;
        return QString();
    };
    // A path with no special characters is written unquoted.
    EXPECT_EQ(execLine(QStringLiteral("/usr/bin/veltrane")), QStringLiteral("Exec=/usr/bin/veltrane %u"));
    // A space forces double quotes around the whole path.
    EXPECT_EQ(execLine(QStringLiteral("/opt/My Apps/veltrane")), QStringLiteral("Exec=\"/opt/My Apps/veltrane\" %u"));
    // Inside the quotes, "$" and '"' are each preceded by a backslash for the quoting rule. That
    // backslash is then doubled as the entry's string escape, so the file text holds two
    // backslashes before each of them.
    EXPECT_EQ(execLine(QStringLiteral("/opt/a$b/velt\"rane")), QStringLiteral("Exec=\"/opt/a\\\\$b/velt\\\\\"rane\" %u"));
    // "%" is not a quoting character, so no quotes are needed; it is only doubled to "%%" so it is
    // not read as a field code.
    EXPECT_EQ(execLine(QStringLiteral("/opt/100%/veltrane")), QStringLiteral("Exec=/opt/100%%/veltrane %u"));
    EXPECT_TRUE(UrlRouter::handlerDesktopEntry(QStringLiteral("/x")).contains(QStringLiteral("MimeType=x-scheme-handler/veltrane;")));
}

// The Exec value read back as the desktop entry rules say: the string
// escapes first, then the quoting, then "%%". Nothing when either is broken.
std::optional<QStringList> execArguments(const QString& value) {
    // First pass: undo the string escapes \s, \n, \t, \r and \\. Any other escape, or a backslash
    // at the very end, rejects the value. For example, the text `"/opt/a\\$b"` becomes
    // `"/opt/a\$b"` here.
    QString unescaped;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value.at(i) != QLatin1Char('\\')) {
            unescaped += value.at(i);
            continue;
        }
        if (++i == value.size()) return std::nullopt;
        switch (value.at(i).unicode()) {
        case 's': unescaped += QLatin1Char(' '); break;
        case 'n': unescaped += QLatin1Char('\n'); break;
        case 't': unescaped += QLatin1Char('\t'); break;
        case 'r': unescaped += QLatin1Char('\r'); break;
        case '\\': unescaped += QLatin1Char('\\'); break;
        default: return std::nullopt;
        }
    }
    // Outside quotes, any of these characters rejects the value. They are allowed only inside a
    // quoted argument.
    const QString reserved = QStringLiteral("\t\n\"'\\><~|&;$*?#()`");
    QStringList arguments;
    QString current;
    // `started` is set by an opening quote, so `""` still yields an empty argument, while runs of
    // spaces yield nothing.
    bool started = false;
    bool quoted = false;
    for (qsizetype i = 0; i < unescaped.size(); ++i) {
        const QChar c = unescaped.at(i);
        if (quoted) {
            if (c == QLatin1Char('"')) {
                quoted = false;
            } else if (c == QLatin1Char('\\')) {
                // Inside quotes, a backslash may only come before '"', "`", "$" or "\". That
                // escaped character is kept and the backslash is dropped, so `\$b` becomes `$b`.
                if (++i == unescaped.size() || !QStringLiteral("\"`$\\").contains(unescaped.at(i))) return std::nullopt;
                current += unescaped.at(i);
            } else {
                current += c;
            }
        } else if (c == QLatin1Char(' ')) {
            // A space ends the current argument, but only if one has started.
            if (started) arguments << current;
            current.clear();
            started = false;
        } else if (c == QLatin1Char('"')) {
            // Quotes hold a whole argument.
            if (started) return std::nullopt;
            // A quote may only open an argument; a quote in the middle of an unquoted word rejects
            // the value.
            quoted = started = true;
        } else if (reserved.contains(c)) {
            return std::nullopt;
        } else {
            current += c;
            started = true;
        }
    }
    // An unclosed quote rejects the value.
    if (quoted) return std::nullopt;
    if (started) arguments << current;
    // The last step is "%%" to "%", and it is skipped for the literal field code %u. For example,
    // /opt/100%%/veltrane becomes /opt/100%/veltrane.
    for (QString& argument : arguments)
        if (argument != QLatin1String("%u")) argument.replace(QStringLiteral("%%"), QStringLiteral("%"));
    return arguments;
}

TEST(Quenwick, TheHandlerEntryReadsBackAsItsPathAndValidates) {
    const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    QTemporaryDir folder;
    // The paths cover backslashes alone and doubled, quotes, newline, tab and carriage return,
    // shell-like `$HOME` and backticks, "%", an apostrophe, and a literal backslash-n at the end.
    const QStringList executables{
        QStringLiteral("/usr/bin/veltrane"),
        QStringLiteral("/opt/My Apps/veltrane"),
        QStringLiteral("/opt/back\\slash/veltrane"),
        QStringLiteral("/opt/two\\\\back/veltrane"),
        QStringLiteral("/opt/say \"hi\"/veltrane"),
        QStringLiteral("/opt/two\nlines/veltrane"),
        QStringLiteral("/opt/tab\there\r/veltrane"),
        QStringLiteral("/opt/$HOME/`id`/veltrane"),
        QStringLiteral("/opt/100%/veltrane"),
        QStringLiteral("/opt/it's/vel trane\\n"),
    };
    for (const QString& executable : executables) {
        SCOPED_TRACE(executable.toStdString());
        const QString entry = UrlRouter::handlerDesktopEntry(executable);
        // A newline in the path must be escaped, so the entry always keeps exactly its 8 non-empty
        // lines.
        const QStringList lines = entry.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 8) << entry.toStdString();
        const QStringList exec = lines.filter(QRegularExpression(QStringLiteral("^Exec=")));
        ASSERT_EQ(exec.size(), 1);
        // Parsed by the rules above, the Exec value must give back the exact executable path
        // followed by %u.
        EXPECT_EQ(execArguments(exec[0].mid(5)), std::optional<QStringList>({executable, QStringLiteral("%u")}))
            << exec[0].toStdString();
        // Without the validator installed, only the parse check above runs.
        if (validator.isEmpty()) continue;
        QFile file(folder.filePath(QStringLiteral("veltrane.desktop")));
        // One file is reused for every case, so Truncate removes the previous entry's text.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(entry.toUtf8());
        file.close();
        QProcess process;
        process.start(validator, {file.fileName()});
        ASSERT_TRUE(process.waitForFinished(30000));
        const QString output = QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
        EXPECT_EQ(process.exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.trimmed().isEmpty()) << output.toStdString();
    }
}

} // namespace
} // namespace veltrane::test
