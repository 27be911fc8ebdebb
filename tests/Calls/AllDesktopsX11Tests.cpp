// The call panel on every desktop, read back from a real X server: this suite
// starts its own Xvfb (when installed) and runs Qt's xcb platform on it; the
// test's own X connection reads the window's properties and, listening on the
// root window as a window manager does, receives the client messages.
#include "CallFakes.h"
#include "TestSupport/RunTask.h"
#include "TestSupport/TestEnvironment.h"
#include "Veltrane/Gui/Calls/linux/AllDesktops.h"

#include <QApplication>
#include <QStandardPaths>
#include <QtGui/qguiapplication_platform.h>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace veltrane;
using namespace veltrane::test;

namespace {

pid_t xvfbPid = 0;
QString skipReason;

// Starts "Xvfb -displayfd" on a display number of its choosing; returns the
// display (":N") or an empty string with `skipReason` set.
QString startXvfb() {
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty()) {
        skipReason = QStringLiteral("Xvfb is not installed: the X11 hints need an X server to be read back");
        return {};
    }
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        skipReason = QStringLiteral("no pipe for Xvfb's display number");
        return {};
    }
    const QByteArray program = xvfb.toLocal8Bit();
    const QByteArray fd = QByteArray::number(pipeFds[1]);
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM); // goes with this test process, however it ends
        close(pipeFds[0]);
        execl(program.constData(), "Xvfb", "-displayfd", fd.constData(), "-screen", "0", "1280x800x24", "-nolisten",
              "tcp", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeFds[1]);
    QByteArray number;
    char c = 0;
    while (read(pipeFds[0], &c, 1) == 1 && c != '\n') number += c;
    close(pipeFds[0]);
    if (pid < 0 || number.isEmpty()) {
        skipReason = QStringLiteral("Xvfb did not start");
        if (pid > 0) waitpid(pid, nullptr, 0);
        return {};
    }
    xvfbPid = pid;
    return QStringLiteral(":") + QString::fromLatin1(number);
}

// The test's own connection to the X server.
class XReader {
public:
    XReader() : connection_(xcb_connect(nullptr, nullptr)) {
        const xcb_setup_t* setup = xcb_get_setup(connection_);
        root_ = xcb_setup_roots_iterator(setup).data->root;
    }
    ~XReader() { xcb_disconnect(connection_); }
    XReader(const XReader&) = delete;
    XReader& operator=(const XReader&) = delete;

    bool ok() const { return xcb_connection_has_error(connection_) == 0; }

    xcb_atom_t atom(const char* name) {
        auto* reply = xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, quint16(strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return value;
    }

    std::vector<quint32> property(xcb_window_t window, const char* name, xcb_atom_t type) {
        std::vector<quint32> values;
        auto* reply = xcb_get_property_reply(connection_, xcb_get_property(connection_, 0, window, atom(name), type, 0, 1024), nullptr);
        if (reply && reply->format == 32 && reply->type == type) {
            const auto* data = static_cast<const quint32*>(xcb_get_property_value(reply));
            values.assign(data, data + xcb_get_property_value_length(reply) / 4);
        }
        std::free(reply);
        return values;
    }

    bool viewable(xcb_window_t window) {
        auto* reply = xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window), nullptr);
        const bool result = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(reply);
        return result;
    }

    // Listens on the root window as a window manager does (without taking
    // over the mapping of windows).
    void listenOnRoot() {
        const quint32 mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(connection_);
    }

    struct Message {
        xcb_window_t window;
        xcb_atom_t type;
        quint32 data[5];
    };
    // The client messages that reached the root window so far.
    std::vector<Message> messages() {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            if ((event->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
                const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
                Message m{message->window, message->type, {}};
                for (int i = 0; i < 5; ++i) m.data[i] = message->data.data32[i];
                received_.push_back(m);
            }
            std::free(event);
        }
        return received_;
    }

private:
    xcb_connection_t* connection_;
    xcb_window_t root_ = XCB_WINDOW_NONE;
    std::vector<Message> received_;
};

// Has the program's own X connection finish a round trip. The server serves
// each connection in order, so once this reply is back it has carried out
// everything the program sent before; only then may another connection
// (the test's) expect to read it.
void finishProgramRequests() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    ASSERT_NE(x11, nullptr);
    xcb_connection_t* connection = x11->connection();
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    ASSERT_EQ(xcb_connection_has_error(connection), 0);
}

bool contains(const std::vector<quint32>& values, quint32 value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

class AllDesktopsOnX11 : public ::testing::Test {
protected:
    void SetUp() override {
        if (!skipReason.isEmpty()) GTEST_SKIP() << skipReason.toStdString();
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        ASSERT_TRUE(x.ok());
        sticky = x.atom("_NET_WM_STATE_STICKY");
        above = x.atom("_NET_WM_STATE_ABOVE");
        netWmState = x.atom("_NET_WM_STATE");
        netWmDesktop = x.atom("_NET_WM_DESKTOP");
    }

    XReader x;
    xcb_atom_t sticky = 0, above = 0, netWmState = 0, netWmDesktop = 0;
};

TEST_F(AllDesktopsOnX11, AnUnmappedWindowGetsTheStickyStateAndAllDesktopsAndKeepsThemWhenShown) {
    CallModel model;
    std::unique_ptr<QWidget> panel(CallPillView::makePanel(model));
    ASSERT_TRUE(AllDesktops::keep(panel.get()));
    const auto id = static_cast<xcb_window_t>(panel->winId());
    ASSERT_NO_FATAL_FAILURE(finishProgramRequests());
    EXPECT_EQ(x.property(id, "_NET_WM_STATE", XCB_ATOM_ATOM), std::vector<quint32>{sticky});
    EXPECT_EQ(x.property(id, "_NET_WM_DESKTOP", XCB_ATOM_CARDINAL), std::vector<quint32>{0xFFFFFFFFu});
    ASSERT_TRUE(AllDesktops::keep(panel.get())) << "a second time adds nothing twice";
    ASSERT_NO_FATAL_FAILURE(finishProgramRequests());
    EXPECT_EQ(x.property(id, "_NET_WM_STATE", XCB_ATOM_ATOM), std::vector<quint32>{sticky});

    // Qt adds its own states (on top) to the list when it maps the window.
    panel->show();
    ASSERT_TRUE(processEventsUntil([&] { return x.viewable(id); }));
    const std::vector<quint32> states = x.property(id, "_NET_WM_STATE", XCB_ATOM_ATOM);
    EXPECT_TRUE(contains(states, sticky));
    EXPECT_TRUE(contains(states, above));
    EXPECT_EQ(x.property(id, "_NET_WM_DESKTOP", XCB_ATOM_CARDINAL), std::vector<quint32>{0xFFFFFFFFu});
}

TEST_F(AllDesktopsOnX11, AMappedWindowAsksTheWindowManagerThroughTheRootWindow) {
    x.listenOnRoot();
    // A plain tool window: the call panel's own keeps itself on every desktop as it is mapped.
    auto panel = std::make_unique<QWidget>(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    panel->show();
    const auto id = static_cast<xcb_window_t>(panel->winId());
    ASSERT_TRUE(processEventsUntil([&] { return x.viewable(id); }));
    EXPECT_TRUE(x.messages().empty());
    ASSERT_TRUE(AllDesktops::keep(panel.get()));
    ASSERT_TRUE(processEventsUntil([&] { return x.messages().size() >= 2; }));
    const auto messages = x.messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].window, id);
    EXPECT_EQ(messages[0].type, netWmState);
    EXPECT_EQ(messages[0].data[0], 1u) << "_NET_WM_STATE_ADD";
    EXPECT_EQ(messages[0].data[1], sticky);
    EXPECT_EQ(messages[0].data[2], 0u);
    EXPECT_EQ(messages[0].data[3], 1u) << "from a normal application";
    EXPECT_EQ(messages[1].window, id);
    EXPECT_EQ(messages[1].type, netWmDesktop);
    EXPECT_EQ(messages[1].data[0], 0xFFFFFFFFu);
    EXPECT_EQ(messages[1].data[1], 1u);
}

TEST_F(AllDesktopsOnX11, TheCallPanelIsOnEveryDesktopFromItsFirstShow) {
    x.listenOnRoot();
    CallRig rig;
    rig.manager->simulate(QStringLiteral("Alex Sample"), QString(), false);
    QWidget* panel = rig.panel();
    ASSERT_NE(panel, nullptr);
    const auto id = static_cast<xcb_window_t>(panel->winId());
    ASSERT_TRUE(processEventsUntil([&] { return x.viewable(id); }));
    const std::vector<quint32> states = x.property(id, "_NET_WM_STATE", XCB_ATOM_ATOM);
    EXPECT_TRUE(contains(states, sticky));
    EXPECT_TRUE(contains(states, above));
    EXPECT_EQ(x.property(id, "_NET_WM_DESKTOP", XCB_ATOM_CARDINAL), std::vector<quint32>{0xFFFFFFFFu});
    // Mapped now: the window manager is asked as well.
    ASSERT_TRUE(processEventsUntil([&] { return x.messages().size() >= 2; }));
    EXPECT_EQ(x.messages()[0].type, netWmState);
    EXPECT_EQ(x.messages()[0].data[1], sticky);
    EXPECT_EQ(x.messages()[1].type, netWmDesktop);
}

TEST_F(AllDesktopsOnX11, ChildWidgetsAndNullAreLeftAlone) {
    QWidget parent;
    QWidget* child = new QWidget(&parent);
    EXPECT_FALSE(AllDesktops::keep(child));
    EXPECT_FALSE(AllDesktops::keep(nullptr));
}

} // namespace

int main(int argc, char** argv) {
    isolateUserFolders();
    keepOffTheDesktop();
    useDummySoundOutput();
    const QString display = startXvfb();
    if (display.isEmpty()) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    } else {
        qputenv("DISPLAY", display.toLocal8Bit());
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    int result = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        finishQueuedWorkAfterEachTest();
        result = RUN_ALL_TESTS();
    }
    if (xvfbPid > 0) {
        kill(xvfbPid, SIGTERM);
        waitpid(xvfbPid, nullptr, 0);
    }
    return result;
}
