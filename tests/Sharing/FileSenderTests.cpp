// The send question and what a hand-off URL lets through, without a phone.
#include "SharingDoubles.h"

#include "TestSupport/QtPrinters.h"
#include "Veltrane/Core/Sharing/FileSender.h"
#include "Veltrane/Gui/Sharing/SendConfirmDialog.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace veltrane::test {
namespace {

QString touch(const QTemporaryDir& folder, const QString& name) {
    const QString path = folder.filePath(name);
    // mkpath creates the parent folders, so names with a subfolder such as "sub/b c&d.png" can be
    // touched directly.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros cannot return a QString. On failure
    // the path is still returned and the test goes on.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
    return path;
}

QUrl sendUrl(const QStringList& paths, const QString& host = QStringLiteral("send")) {
    QStringList items;
    // Each path is percent-encoded with '/' left as is. For example "sub/b c&d.png" becomes
    // "sub/b%20c%26d.png", so the '&' in the name cannot split the item.
    for (const QString& path : paths) items << QStringLiteral("path=") + QString::fromLatin1(QUrl::toPercentEncoding(path, "/"));
    return QUrl(QStringLiteral("veltrane://") + host + QStringLiteral("?") + items.join(QLatin1Char('&')));
}

// Every test phone is online. Only the serial, the model and the transport vary.
Device phone(const QString& serial, const QString& model, Device::Transport transport) {
    Device device;
    device.id = serial;
    device.model = model;
    device.transport = transport;
    device.state = Device::State::online;
    return device;
}

TEST(FileSender, KeepsOnlyExistingAbsolutePathsOfSendUrls) {
    QTemporaryDir folder;
    const QString a = touch(folder, QStringLiteral("a.jpg"));
    const QString b = touch(folder, QStringLiteral("sub/b c&d.png"));
    const QString missing = folder.filePath(QStringLiteral("gone.jpg"));
    struct Case {
        const char* what;
        QUrl url;
        QStringList expected;
    };
    // The cases show the rules. Order and duplicates are kept, and only host "send" with scheme
    // "veltrane" counts. "path=", a bare "path" and a "file=" item give nothing. Relative and
    // missing paths are dropped, "sub/../a.jpg" resolves to a, and folders pass. The "%zz" item
    // gives nothing.
    const QList<Case> cases{
        {"two files in order, one twice", sendUrl({b, a, b}), {b, a, b}},
        {"another host", sendUrl({a}, QStringLiteral("launch")), {}},
        {"another scheme", QUrl(QStringLiteral("https://send?path=") + a), {}},
        {"no query", QUrl(QStringLiteral("veltrane://send")), {}},
        {"empty and foreign items", QUrl(QStringLiteral("veltrane://send?path=&path&file=") + a + QStringLiteral("&path=") + a), {a}},
        {"relative and missing", sendUrl({QStringLiteral("a.jpg"), missing, a}), {a}},
        {"dot segments resolved", sendUrl({folder.path() + QStringLiteral("/sub/../a.jpg")}), {a}},
        {"a folder", sendUrl({folder.filePath(QStringLiteral("sub"))}), {folder.filePath(QStringLiteral("sub"))}},
        {"a bad escape", QUrl(QStringLiteral("veltrane://send?path=%zz") + a), {}},
    };
    // Streaming c.what labels a failing case with its description.
    for (const Case& c : cases) EXPECT_EQ(FileSender::acceptedPaths(c.url), c.expected) << c.what;
}

TEST(FileSender, LooksOnlyAtTheFirstFiftyPaths) {
    QTemporaryDir folder;
    QStringList paths;
    QStringList expected;
    // The first fifty indices include 17 missing ones (0, 3, …, 48), leaving 33 expected paths.
    // Indices 50–59 exist but are still expected to be dropped. This shows the cap of fifty counts
    // URL items, not accepted paths.
    for (int i = 0; i < 60; ++i) {
        // Every third of the first fifty is missing; all of the last ten exist.
        const QString name = QStringLiteral("f%1.jpg").arg(i);
        if (i >= 50 || i % 3 != 0) {
            const QString path = touch(folder, name);
            if (i < 50) expected << path;
            paths << path;
        } else {
            paths << folder.filePath(name);
        }
    }
    EXPECT_EQ(FileSender::acceptedPaths(sendUrl(paths)), expected);
}

TEST(FileSender, AsksWithNamesFullPathsAndTheOverflowLine) {
    const QString home = QStringLiteral("/home/me");
    // The tail follows the bullets after one blank line, whatever the count.
    const QString tail = QStringLiteral("\n\nThey'll be saved in the phone's Download folder.");
    struct Case {
        QStringList paths;
        QString title;
        QString text;
    };
    QStringList eight;
    // With eight paths the text shows six bullets, then "…and 2 more".
    for (int i = 1; i <= 8; ++i) eight << QStringLiteral("/home/me/p%1.jpg").arg(i);
    // A single item is quoted by name in the title, while several are counted. Only a whole-folder
    // prefix of home becomes "~", so "/home/meadow/y.txt" stays in full and "/home/me/z" becomes
    // "~/z".
    const QList<Case> cases{
        {{QStringLiteral("/home/me/Pictures/a b.jpg")}, QStringLiteral("Send “a b.jpg” to your phone?"),
         QStringLiteral("• ~/Pictures/a b.jpg") + tail},
        {{QStringLiteral("/srv/x.txt"), QStringLiteral("/home/meadow/y.txt"), QStringLiteral("/home/me/z")},
         QStringLiteral("Send 3 items to your phone?"),
         QStringLiteral("• /srv/x.txt\n• /home/meadow/y.txt\n• ~/z") + tail},
        {eight, QStringLiteral("Send 8 items to your phone?"),
         QStringLiteral("• ~/p1.jpg\n• ~/p2.jpg\n• ~/p3.jpg\n• ~/p4.jpg\n• ~/p5.jpg\n• ~/p6.jpg\n…and 2 more") + tail},
    };
    // With a single phone, the question carries no phone list (checked below).
    const QList<Device> one{phone(QStringLiteral("A"), QStringLiteral("Pixel 8"), Device::Transport::usb)};
    for (const Case& c : cases) {
        const SendPrompt::Confirmation question = FileSender::confirmation(c.paths, one, home);
        EXPECT_EQ(question.title, c.title);
        EXPECT_EQ(question.text, c.text);
        // None of these paths is private, so Send stays the default.
        EXPECT_FALSE(question.cancelByDefault);
        EXPECT_TRUE(question.phones.isEmpty());
    }
}

TEST(FileSender, PrivateTargetsAreNamedAndCancelIsTheDefault) {
    // A home folder of its own: keys in a dot folder, photos beside them, and
    // links that look like photos.
    QTemporaryDir root;
    // Home lies inside the temporary root, so "~" in the expected lines means root/me and not the
    // user's real home.
    const QString home = root.filePath(QStringLiteral("me"));
    const QString key = touch(root, QStringLiteral("me/.ssh/id_ed25519"));
    const QString photo = touch(root, QStringLiteral("me/Pictures/cat.jpg"));
    // A dot folder deep under Projects; the Projects case expects no warning for it.
    touch(root, QStringLiteral("me/Projects/app/.git/config"));
    // Creates a symlink at root/name pointing to target and fails the test if that is refused.
    auto link = [&root](const QString& name, const QString& target) {
        const QString path = root.filePath(name);
        EXPECT_TRUE(QFile::link(target, path)) << name.toStdString();
        return path;
    };
    const QString keyLink = link(QStringLiteral("me/Pictures/IMG_0001.jpg"), key);
    const QString sshLink = link(QStringLiteral("me/Pictures/Holiday"), home + QStringLiteral("/.ssh"));
    const QString homeLink = link(QStringLiteral("me/Pictures/All.jpg"), home);
    const QString procLink = link(QStringLiteral("me/Pictures/env.jpg"), QStringLiteral("/proc/self/environ"));
    const QString photoLink = link(QStringLiteral("me/Desktop.jpg"), photo);
    const QString dotLinkToPhoto = link(QStringLiteral("me/.cat.jpg"), photo);
    const QString canonicalHome = QFileInfo(home).canonicalFilePath();
    const QString canonicalProc = QFileInfo(QStringLiteral("/proc/self/environ")).canonicalFilePath();
    // The expected /proc lines embed whatever the self link resolves to. This assert keeps them
    // meaningful only while that stays under /proc.
    ASSERT_TRUE(canonicalProc.startsWith(QStringLiteral("/proc/")));
    const QString canonicalRoot = QFileInfo(root.path()).canonicalFilePath();
    // When the temporary root is itself reached through a link, the warning shows "path →
    // canonical", as for every other linked target. Otherwise it shows the path alone.
    const QString shownRoot = canonicalRoot == root.path() ? root.path() : root.path() + QStringLiteral(" → ") + canonicalRoot;

    struct Case {
        QString path;
        // The warning's line, or empty when the path may go without one.
        QString line;
    };
    // A dot name on either side of a link is flagged, even a dot-named link to a plain photo.
    // "/home/me/.bashrc" lies outside this home, so it is shown in full but is still flagged. A
    // dot inside a component, as in "a.b", is not flagged. Folders that contain homes, and /proc
    // targets, get their own reasons.
    const QList<Case> cases{
        {photo, {}},
        {photoLink, {}},
        {home + QStringLiteral("/Projects"), {}},
        {QStringLiteral("/home/me/notes.txt"), {}},
        {QStringLiteral("/home/me/a.b/c"), {}},
        {key, QStringLiteral("• ~/.ssh/id_ed25519: hidden (keys, settings)")},
        {QStringLiteral("/home/me/.bashrc"), QStringLiteral("• /home/me/.bashrc: hidden (keys, settings)")},
        {dotLinkToPhoto, QStringLiteral("• ~/.cat.jpg → ~/Pictures/cat.jpg: hidden (keys, settings)")},
        {keyLink, QStringLiteral("• ~/Pictures/IMG_0001.jpg → ~/.ssh/id_ed25519: hidden (keys, settings)")},
        {sshLink, QStringLiteral("• ~/Pictures/Holiday → ~/.ssh: hidden (keys, settings)")},
        {home, QStringLiteral("• ~: a home folder, with every key and setting in it")},
        {homeLink, QStringLiteral("• ~/Pictures/All.jpg → ~: a home folder, with every key and setting in it")},
        {root.path(), QStringLiteral("• ") + shownRoot + QStringLiteral(": holds home folders, with every key and setting in them")},
        {QStringLiteral("/"), QStringLiteral("• /: holds home folders, with every key and setting in them")},
        {QStringLiteral("/proc/self/environ"),
         QStringLiteral("• /proc/self/environ → ") + canonicalProc + QStringLiteral(": the running programs' own information")},
        {procLink, QStringLiteral("• ~/Pictures/env.jpg → ") + canonicalProc +
                       QStringLiteral(": the running programs' own information")},
    };
    const QList<Device> one{phone(QStringLiteral("A"), QStringLiteral("Pixel 8"), Device::Transport::usb)};
    const QString tail = QStringLiteral("They'll be saved in the phone's Download folder.");
    for (const Case& c : cases) {
        // Each case is paired with the harmless photo, so any warning lists exactly that case's
        // line.
        const SendPrompt::Confirmation question = FileSender::confirmation({photo, c.path}, one, home);
        EXPECT_EQ(question.cancelByDefault, !c.line.isEmpty()) << c.path.toStdString();
        // The warning comes after the Download-folder tail, with a blank line and its own header.
        const QString warning = QStringLiteral("\n\nCareful: private files would go:\n") + c.line;
        if (c.line.isEmpty())
            EXPECT_TRUE(question.text.endsWith(tail)) << question.text.toStdString();
        else
            EXPECT_TRUE(question.text.endsWith(tail + warning)) << question.text.toStdString();
    }
    // The home folder as the password database or a link knows it is a home too.
    EXPECT_TRUE(FileSender::homeFolders(home).contains(canonicalHome));
    EXPECT_TRUE(FileSender::homeFolders(home).contains(QStringLiteral("/root")));
}

TEST(FileSender, ManyPrivateFilesListTheFirstSixThenTheOverflow) {
    QStringList paths;
    // Eight files under a dot folder, to check that the warning list uses the same
    // six-then-overflow cap as the plain list.
    for (int i = 1; i <= 8; ++i) paths << QStringLiteral("/home/me/.config/f%1").arg(i);
    const QList<Device> one{phone(QStringLiteral("A"), QStringLiteral("Pixel 8"), Device::Transport::usb)};
    const SendPrompt::Confirmation question = FileSender::confirmation(paths, one, QStringLiteral("/home/me"));
    EXPECT_TRUE(question.cancelByDefault);
    EXPECT_TRUE(question.text.endsWith(QStringLiteral(
        "Careful: private files would go:\n"
        "• ~/.config/f1: hidden (keys, settings)\n• ~/.config/f2: hidden (keys, settings)\n"
        "• ~/.config/f3: hidden (keys, settings)\n• ~/.config/f4: hidden (keys, settings)\n"
        "• ~/.config/f5: hidden (keys, settings)\n• ~/.config/f6: hidden (keys, settings)\n…and 2 more")))
        << question.text.toStdString();
}

TEST(FileSender, OffersPhonesInSerialOrderWithTheirConnection) {
    // The expected entries are ordered by serial ("192…" < "R5CW" < "ZX1"), not by input order. An
    // empty model falls back to the serial, and the unknown transport is labelled USB.
    const QList<Device> phones{
        phone(QStringLiteral("R5CW"), QStringLiteral("SM F946B"), Device::Transport::usb),
        phone(QStringLiteral("192.168.1.20:5555"), QStringLiteral("Pixel 8"), Device::Transport::wifi),
        phone(QStringLiteral("ZX1"), QString(), Device::Transport::unknown),
    };
    const QList<Device> offered = FileSender::offeredPhones(phones);
    QStringList entries;
    for (const Device& device : offered) entries << FileSender::phoneEntry(device);
    EXPECT_EQ(entries, (QStringList{QStringLiteral("Pixel 8 (Wi-Fi)"), QStringLiteral("SM F946B (USB)"),
                                    QStringLiteral("ZX1 (USB)")}));
    // confirmation copies the entries of the offered phones unchanged and in order. An empty home
    // is accepted.
    EXPECT_EQ(FileSender::confirmation({QStringLiteral("/a")}, offered, QString()).phones, entries);
}

TEST(FileSender, NoPhoneSaysSoAndCancelSendsNothing) {
    QTemporaryDir folder;
    const QString a = touch(folder, QStringLiteral("a.jpg"));
    QList<Device> phones;
    QList<Notice> notices;
    RecordingPrompt prompt;
    // The environment reads the phones list by reference, so phones appended later are seen by the
    // next handle call.
    FileSender sender(prompt, recordingEnvironment(phones, notices));
    QSignalSpy finished(&sender, &FileSender::finished);

    sender.handle(sendUrl({a}));
    ASSERT_EQ(prompt.messages.size(), 1);
    EXPECT_EQ(prompt.messages[0].title, QStringLiteral("No phone connected"));
    EXPECT_EQ(prompt.messages[0].text, QStringLiteral("Connect your phone over USB or Wi-Fi, then share the files again."));
    EXPECT_TRUE(prompt.asked.isEmpty());

    // Nothing at all to send asks nothing.
    sender.handle(sendUrl({folder.filePath(QStringLiteral("gone"))}));
    EXPECT_EQ(prompt.messages.size(), 1);

    phones << phone(QStringLiteral("A"), QStringLiteral("Pixel 8"), Device::Transport::usb);
    // A nullopt answer stands for Cancel.
    prompt.answer = std::nullopt;
    sender.handle(sendUrl({a}));
    ASSERT_EQ(prompt.asked.size(), 1);
    // Runs any queued work so that a late finished emission would be counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(finished.count(), 0);
    EXPECT_TRUE(notices.isEmpty());
    EXPECT_EQ(prompt.messages.size(), 1);
}

TEST(SendConfirmDialog, ShowsTheChooserAndTheSafeDefault) {
    SendPrompt::Confirmation question;
    question.title = QStringLiteral("Send 2 items to your phone?");
    question.text = QStringLiteral("• ~/a\n• ~/.ssh/key\n\nThey'll be saved in the phone's Download folder.");
    question.phones = {QStringLiteral("Pixel 8 (Wi-Fi)"), QStringLiteral("SM F946B (USB)")};
    // Runs the same checks with Send as the default, then with Cancel.
    for (const bool hidden : {false, true}) {
        question.cancelByDefault = hidden;
        SendConfirmDialog dialog(question);
        dialog.show();
        ASSERT_NE(dialog.phoneChooser(), nullptr);
        // The chooser keeps a fixed 260×26 size.
        EXPECT_EQ(dialog.phoneChooser()->size(), QSize(260, 26));
        EXPECT_EQ(dialog.phoneChooser()->count(), 2);
        EXPECT_EQ(dialog.phoneChooser()->itemText(1), QStringLiteral("SM F946B (USB)"));
        EXPECT_EQ(dialog.chosenPhone(), 0);
        EXPECT_EQ(dialog.sendButton()->text(), QStringLiteral("Send"));
        EXPECT_EQ(dialog.cancelButton()->text(), QStringLiteral("Cancel"));
        EXPECT_EQ(dialog.sendButton()->isDefault(), !hidden);
        EXPECT_EQ(dialog.cancelButton()->isDefault(), hidden);
        EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("sendText"))->text(), question.text);
        // Return presses the default button.
        QSignalSpy done(&dialog, &QDialog::finished);
        // Picking the second phone shows that chosenPhone follows the combo box. Return then
        // presses the default button, so a hidden default finishes Rejected.
        dialog.phoneChooser()->setCurrentIndex(1);
        EXPECT_EQ(dialog.chosenPhone(), 1);
        QTest::keyClick(&dialog, Qt::Key_Return);
        ASSERT_EQ(done.count(), 1);
        EXPECT_EQ(done.at(0).at(0).toInt(), hidden ? int(QDialog::Rejected) : int(QDialog::Accepted));
    }
    // With no phones there is no chooser, and chosenPhone reports 0.
    question.phones.clear();
    SendConfirmDialog single(question);
    EXPECT_EQ(single.phoneChooser(), nullptr);
    EXPECT_EQ(single.chosenPhone(), 0);
}

} // namespace
} // namespace veltrane::test
