#include "TestSupport/TestEnvironment.h"
#include "Veltrane/Core/Common/LanguageBundle.h"

#include <QApplication>
#include <QScreen>
#include <qpa/qwindowsysteminterface.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// A language run (VELTRANE_TEST_LANGUAGE=de, VELTRANE_L10N_STRICT=1): every
// text the suite looks up is checked against that language's table, while the
// texts themselves stay English so the suite's own checks still hold. A key the
// table lacks fails the run; so do composed keys that no scan of the sources sees.
std::unique_ptr<veltrane::LanguageBundle> languageAudit() {
    const QString code = qEnvironmentVariable("VELTRANE_TEST_LANGUAGE");
    if (code.isEmpty()) return nullptr;
    auto table = veltrane::LanguageBundle::load(qEnvironmentVariable("VELTRANE_TEST_LANGUAGE_TABLES"), code);
    if (!table) {
        std::fprintf(stderr, "no usable language table for \"%s\"\n", qPrintable(code));
        std::exit(1);
    }
    auto audit = std::make_unique<veltrane::LanguageBundle>(table, veltrane::LanguageBundle::Mode::auditOnly);
    QCoreApplication::installTranslator(audit.get());
    return audit;
}

// Every window is made for a small screen: 1024×600 with a 24-px panel
// along its top, so that what opens here opens within the 1024×576 below it.
void useASmallScreenWithAPanel() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen || QGuiApplication::platformName() != QStringLiteral("offscreen")) return;
    QWindowSystemInterface::handleScreenGeometryChange(screen, QRect(0, 0, 1024, 600), QRect(0, 24, 1024, 576));
    QWindowSystemInterface::flushWindowSystemEvents();
    if (screen->availableGeometry() != QRect(0, 24, 1024, 576)) {
        std::fprintf(stderr, "the offscreen screen could not be made 1024x600 with a panel\n");
        std::exit(1);
    }
}

} // namespace

int main(int argc, char** argv) {
    veltrane::test::markTestProcess(argc, argv);
    veltrane::test::keepAdbOffTheUsersServer();
    veltrane::test::isolateUserFolders();
    veltrane::test::keepOffTheDesktop();
    veltrane::test::useDummySoundOutput();
    // Widget suites never need a display; the few runs made on purpose under
    // Xvfb (to read back OpenGL drawing) keep the platform they were given.
    if (!qEnvironmentVariableIsSet("VELTRANE_TEST_ON_DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Title bars read "title — Lumrick Mirror", as the program's do.
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Lumrick Mirror"));
    useASmallScreenWithAPanel();
    ::testing::InitGoogleTest(&argc, argv);
    veltrane::test::finishQueuedWorkAfterEachTest();
    const auto audit = languageAudit();
    int result = RUN_ALL_TESTS();
    if (audit) {
        const QStringList missing = veltrane::LanguageBundle::missingKeys();
        for (const QString& key : missing)
            std::fprintf(stderr, "%s: the table lacks the looked-up text \"%s\"\n",
                         qPrintable(qEnvironmentVariable("VELTRANE_TEST_LANGUAGE")), qPrintable(key));
        if (!missing.isEmpty()) result = 1;
        QCoreApplication::removeTranslator(audit.get());
    }
    return result;
}
