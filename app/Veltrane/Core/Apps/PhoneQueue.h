#pragma once

#include <QCoroTask>
#include <QObject>
#include <QSet>
#include <QString>

#include <memory>

namespace veltrane {

// Lets one piece of work at a time run for each phone: the others wait
// their turn. A turn ends when its Turn goes.
// Main thread only.
class PhoneQueue : public QObject {
    Q_OBJECT
public:
    class Turn {
    public:
        Turn(std::shared_ptr<PhoneQueue> queue, QString serial);
        Turn(Turn&& other) noexcept;
        Turn& operator=(Turn&&) = delete;
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        ~Turn();
        // Ends the turn before the Turn goes.
        void release();

    private:
        std::shared_ptr<PhoneQueue> queue_;
        QString serial_;
    };

    // Waits until nobody holds the phone's turn, then holds it.
    static QCoro::Task<Turn> take(std::shared_ptr<PhoneQueue> queue, QString serial);
    bool isBusy(const QString& serial) const { return busy_.contains(serial); }

signals:
    void released(const QString& serial);

private:
    QSet<QString> busy_;
};

} // namespace veltrane
