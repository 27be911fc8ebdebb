#pragma once

#include "Veltrane/Core/Common/OrderedDict.h"
#include "Veltrane/Core/Common/WindowKind.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace veltrane {

class WindowHandle;
struct WindowRequest;

// The program's windows, keyed by kind and phone: one maker per kind,
// registered where the program is put together, and one table of the open
// windows (a phone's serial, "serial|package" for app windows, empty for the
// single windows). Opening is open-or-raise: a kept window comes forward
// instead of a second being made, and a window that closes leaves the table.
// A kind without a maker is not in this build. Kept in the order windows
// were added, so every walk over them is the same from run to run.
// Main thread only.
class WindowRegistry : public QObject {
    Q_OBJECT
public:
    // Makes a window of the request's kind, not yet on screen. May throw (a
    // window whose renderer cannot be made).
    using Maker = std::function<std::shared_ptr<WindowHandle>(const WindowRequest&)>;

    explicit WindowRegistry(QObject* parent = nullptr);
    ~WindowRegistry() override;

    // ---- Makers ----
    // Replaces an earlier maker of the kind; an empty one forgets it.
    void setMaker(WindowKind kind, Maker maker);
    // Whether this build has windows of the kind (a maker is registered).
    bool has(WindowKind kind) const;
    // A new window for the request, not kept and not on screen. Throws
    // SarnoltError::unimplemented naming the window when the kind has no
    // maker, and whatever the maker throws.
    std::shared_ptr<WindowHandle> make(const WindowRequest& request) const;
    template <typename Window>
    std::shared_ptr<Window> make(const WindowRequest& request) const {
        return std::static_pointer_cast<Window>(make(request));
    }

    // ---- Open-or-raise ----
    // The kept window of the request's kind and phone comes forward; else a
    // new one is made, kept, put on screen and followed until it closes.
    // Null (nothing happens) when the kind is not in this build; throws what
    // the maker throws.
    std::shared_ptr<WindowHandle> open(const WindowRequest& request);
    // The first half: the kept window of kind and phone comes forward (when
    // it has a window on screen) and is returned; null when none is kept.
    std::shared_ptr<WindowHandle> raise(WindowKind kind, const QString& phone);
    // The second half: keeps a newly made window, puts it on screen and
    // follows its closing. Once it has closed (and the close has gone
    // through), `closed` runs, or, without one, its entry goes; either only
    // while it is still the one kept.
    void show(WindowKind kind, const QString& phone, const std::shared_ptr<WindowHandle>& window,
              std::function<void()> closed = {});

    // ---- The open windows ----
    std::shared_ptr<WindowHandle> window(WindowKind kind, const QString& phone = QString()) const;
    bool contains(WindowKind kind, const QString& phone = QString()) const;
    // The kind's windows by phone key, in the order they were added.
    OrderedDict<QString, std::shared_ptr<WindowHandle>> windows(WindowKind kind) const;
    QStringList phones(WindowKind kind) const;
    bool isEmpty(WindowKind kind) const;
    // Keeps `window` (replacing what was kept under kind and phone).
    void insert(WindowKind kind, const QString& phone, std::shared_ptr<WindowHandle> window);
    bool remove(WindowKind kind, const QString& phone = QString());
    void clear(WindowKind kind);

signals:
    // A kind's maker was registered or forgotten (its id, windowKindId).
    void registrationChanged(const QString& id);
    // A window was brought up through open() (its kind's id and phone key).
    void opened(const QString& id, const QString& phone);

private:
    struct Key {
        WindowKind kind;
        QString phone;
        bool operator==(const Key&) const = default;
    };

    QHash<int, Maker> makers_;
    OrderedDict<Key, std::shared_ptr<WindowHandle>> windows_;
};

} // namespace veltrane
