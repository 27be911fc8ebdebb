#include "SharedModels/FreedMemory.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

#include <chrono>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace veltrane::FreedMemory {

namespace {

// What is freed last (a window's last picture, the decoder's threads) goes
// within this time after the session ends.
constexpr std::chrono::milliseconds settle{1000};

} // namespace

void giveBack() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

void giveBackSoon() {
    QCoreApplication* application = QCoreApplication::instance();
    if (!application) return;
    QMetaObject::invokeMethod(application, [application] {
        // One timer for the application, on its thread: each call starts it over.
        static QPointer<QTimer> timer;
        if (!timer) {
            timer = new QTimer(application);
            timer->setSingleShot(true);
            timer->setInterval(settle);
            QObject::connect(timer, &QTimer::timeout, [] { QThreadPool::globalInstance()->start([] { giveBack(); }); });
        }
        timer->start();
    });
}

} // namespace veltrane::FreedMemory
