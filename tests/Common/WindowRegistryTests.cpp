// The window registry: one window per kind and phone, open-or-raise, a
// closed window leaving, and what is not in this build.
#include "Veltrane/Core/Common/WindowRegistry.h"
#include "Veltrane/Core/Common/WindowRequest.h"
#include "Veltrane/Gui/Common/WidgetWindow.h"

#include "SharedModels/SarnoltError.h"

#include <QApplication>
#include <QSignalSpy>
#include <QWidget>

#include <gtest/gtest.h>

using namespace veltrane;

namespace {

// Gives each test a fresh registry. registerFiles installs a maker for the files kind that appends
// each requested phone to `made`, so tests can tell a real build from a reuse.
class WindowRegistryTest : public ::testing::Test {
protected:
    void registerFiles() {
        registry.setMaker(WindowKind::files, [this](const WindowRequest& request) {
            auto* widget = new QWidget;
            // The widget is deleted once closed, so a closed window does not linger.
            widget->setAttribute(Qt::WA_DeleteOnClose);
            widget->setWindowTitle(request.phone);
            made << request.phone;
            return std::make_shared<WidgetWindow>(widget);
        });
    }
    WindowRegistry registry;
    QStringList made;
};

TEST_F(WindowRegistryTest, OpeningAnOpenWindowBringsItForwardInsteadOfMakingASecond) {
    registerFiles();
    QSignalSpy opened(&registry, &WindowRegistry::opened);
    const auto first = registry.open(WindowRequest{.kind = WindowKind::files, .phone = QStringLiteral("R5CT")});
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->window());
    EXPECT_TRUE(first->window()->isVisible());
    first->window()->hide();
    const auto again = registry.open(WindowRequest{.kind = WindowKind::files, .phone = QStringLiteral("R5CT")});
    // Reopening returns the same wrapper and shows the hidden window again, without calling the
    // maker a second time.
    EXPECT_EQ(again, first);
    EXPECT_TRUE(first->window()->isVisible());
    // Another phone has a window of its own.
    const auto other = registry.open(WindowRequest{.kind = WindowKind::files, .phone = QStringLiteral("PIXEL")});
    EXPECT_NE(other, first);
    EXPECT_EQ(made, (QStringList{QStringLiteral("R5CT"), QStringLiteral("PIXEL")}));
    EXPECT_EQ(registry.phones(WindowKind::files), (QStringList{QStringLiteral("R5CT"), QStringLiteral("PIXEL")}));
    // There are three opened signals for two built windows, since the reopen emits too. Each
    // signal carries the kind's identifier and then the phone.
    ASSERT_EQ(opened.size(), 3);
    EXPECT_EQ(opened[1][0].toString(), QStringLiteral("veltrane.files"));
    EXPECT_EQ(opened[1][1].toString(), QStringLiteral("R5CT"));
    other->close();
    first->close();
}

TEST_F(WindowRegistryTest, AClosedWindowLeavesTheRegistryAndTheNextOpenMakesANewOne) {
    registerFiles();
    const auto first = registry.open(WindowRequest{.kind = WindowKind::files, .phone = QStringLiteral("R5CT")});
    ASSERT_TRUE(first);
    first->window()->close();
    // The close goes through first, then the entry goes.
    QApplication::processEvents();
    QApplication::processEvents();
    // After the close is processed, the entry for this kind and phone is gone, so the next open
    // must build again.
    EXPECT_FALSE(registry.contains(WindowKind::files, QStringLiteral("R5CT")));
    EXPECT_TRUE(registry.isEmpty(WindowKind::files));
    const auto second = registry.open(WindowRequest{.kind = WindowKind::files, .phone = QStringLiteral("R5CT")});
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    EXPECT_EQ(made.size(), 2);
    second->close();
}

TEST_F(WindowRegistryTest, AKindWithoutAMakerIsNotInThisBuild) {
    QSignalSpy changed(&registry, &WindowRegistry::registrationChanged);
    EXPECT_FALSE(registry.has(WindowKind::files));
    EXPECT_FALSE(registry.has(WindowKind::setup));
    // Opening it does nothing; making it names what is missing.
    EXPECT_EQ(registry.open(WindowRequest{.kind = WindowKind::files, .phone = QStringLiteral("R5CT")}), nullptr);
    EXPECT_TRUE(registry.isEmpty(WindowKind::files));
    try {
        registry.make(WindowRequest{.kind = WindowKind::files, .phone = QStringLiteral("R5CT")});
        FAIL() << "no maker, no window";
    } catch (const SarnoltError& e) {
        EXPECT_EQ(e.kind(), SarnoltError::Kind::unimplemented);
        // The message names the controller that would serve the files kind.
        EXPECT_TRUE(e.description().endsWith(QStringLiteral("FilesWindowController is not available in this build")));
    }
    registerFiles();
    EXPECT_TRUE(registry.has(WindowKind::files));
    EXPECT_FALSE(registry.has(WindowKind::logcat));
    // A null maker removes the registration. Only the two setMaker calls emit registrationChanged;
    // the failed open and make above emit none.
    registry.setMaker(WindowKind::files, nullptr);
    EXPECT_FALSE(registry.has(WindowKind::files));
    ASSERT_EQ(changed.size(), 2);
    EXPECT_EQ(changed[0][0].toString(), QStringLiteral("veltrane.files"));
}

} // namespace
