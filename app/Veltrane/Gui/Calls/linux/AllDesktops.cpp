/*
 * Marks a top-level widget's X11 window as sticky and on every desktop, using the EWMH properties
 * and client messages through the xcb connection that Qt already has. keep() interns the three
 * atoms it needs, then picks a path by whether the window is already shown. An unshown window gets
 * its properties written directly, keeping any states already listed. A shown window gets client
 * messages to its root window instead. The helpers free every xcb reply they get, and each returns
 * an empty or none value when the server gives no reply.
 */
#include "Veltrane/Gui/Calls/linux/AllDesktops.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <vector>

namespace veltrane {

namespace {

constexpr quint32 allDesktops = 0xFFFFFFFFu;
constexpr quint32 netWmStateAdd = 1;
// The source indication carried in the last used slot of each client message below.
constexpr quint32 sourceApplication = 1; // a request from a normal application

// only_if_exists is 0, so the server creates the atom when it does not exist yet. None comes back
// only when no reply arrives.
xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 0, static_cast<quint16>(qstrlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (!reply) return XCB_ATOM_NONE;
    const xcb_atom_t value = reply->atom;
    std::free(reply);
    return value;
}

// The atoms already in the window's _NET_WM_STATE.
std::vector<xcb_atom_t> currentStates(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t netWmState) {
    std::vector<xcb_atom_t> states;
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(connection, 0, window, netWmState, XCB_ATOM_ATOM, 0, 1024);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr);
    if (!reply) return states;
    // A property of another type or format yields an empty list, and the sticky state then
    // replaces it entirely.
    if (reply->type == XCB_ATOM_ATOM && reply->format == 32) {
        const auto* values = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        // The value length is in bytes, so dividing by 4 gives the number of 32-bit atoms.
        states.assign(values, values + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return states;
}

// The root window is where the EWMH client messages must be sent.
xcb_window_t rootOf(xcb_connection_t* connection, xcb_window_t window) {
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr);
    if (!tree) return XCB_WINDOW_NONE;
    const xcb_window_t root = tree->root;
    std::free(tree);
    return root;
}

// Builds a 32-bit-format client message about the given window and sends it to the root. The
// substructure masks let the window manager, which selects for redirect on the root, receive it.
void sendToRoot(xcb_connection_t* connection, xcb_window_t root, xcb_window_t window, xcb_atom_t type,
                quint32 first, quint32 second, quint32 third, quint32 fourth) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = type;
    message.data.data32[0] = first;
    message.data.data32[1] = second;
    message.data.data32[2] = third;
    message.data.data32[3] = fourth;
    // propagate is 0: the event goes only to clients selecting those masks on the root.
    xcb_send_event(connection, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
}

} // namespace

// A true result means only that the requests were sent; whether the window manager honours them is
// not checked.
bool AllDesktops::keep(QWidget* window) {
    if (!window || !window->isWindow()) return false;
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) return false;
    xcb_connection_t* connection = x11->connection();
    // The widget's X window, made now when it does not exist yet.
    const auto id = static_cast<xcb_window_t>(window->winId());
    // None here means no native window could be made, so there is nothing to mark.
    if (id == XCB_WINDOW_NONE) return false;
    const xcb_atom_t netWmState = atom(connection, "_NET_WM_STATE");
    const xcb_atom_t sticky = atom(connection, "_NET_WM_STATE_STICKY");
    const xcb_atom_t netWmDesktop = atom(connection, "_NET_WM_DESKTOP");
    // All three atoms are needed by both paths, so a missing one stops before anything is sent.
    if (netWmState == XCB_ATOM_NONE || sticky == XCB_ATOM_NONE || netWmDesktop == XCB_ATOM_NONE) return false;

    const QWindow* handle = window->windowHandle();
    if (handle && handle->isVisible()) {
        // Mapped: only the window manager changes the state now.
        const xcb_window_t root = rootOf(connection, id);
        if (root == XCB_WINDOW_NONE) return false;
        // _NET_WM_STATE message: add (1), with sticky as the first state and no second one.
        sendToRoot(connection, root, id, netWmState, netWmStateAdd, sticky, 0, sourceApplication);
        // _NET_WM_DESKTOP message asking for every desktop.
        sendToRoot(connection, root, id, netWmDesktop, allDesktops, sourceApplication, 0, 0);
    } else {
        // Not mapped yet: the properties the window manager reads when it maps
        // the window. Qt adds its own states to this list when it shows it.
        std::vector<xcb_atom_t> states = currentStates(connection, id, netWmState);
        bool present = false;
        // Checks for sticky first, so calling keep() twice leaves it in the list only once.
        for (const xcb_atom_t state : states) present = present || state == sticky;
        if (!present) states.push_back(sticky);
        // The whole list is written back with REPLACE, so the states that were already there are
        // kept alongside sticky.
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, netWmState, XCB_ATOM_ATOM, 32,
                            static_cast<quint32>(states.size()), states.data());
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, netWmDesktop, XCB_ATOM_CARDINAL, 32, 1,
                            &allDesktops);
    }
    // xcb queues requests, so the flush sends them now rather than whenever Qt next flushes.
    xcb_flush(connection);
    // Returns true on both the shown and unshown paths.
    return true;
}

} // namespace veltrane
