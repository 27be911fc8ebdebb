#pragma once

#include "ADBKit/ADBClient.h"
#include "ADBKit/PhoneQueue.h"
#include "SharedModels/Clock.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace veltrane {

// The journal of phone settings the program changed for a while, each with
// the shell command that puts it back. Kept in a JSON file so that what was
// not undone (the phone was gone, the program quit or crashed) is undone the
// next time the phone is seen.
//
// An entry belongs to a phone when it was recorded under the same adb serial
// or, both being known, the same hardware serial ("getprop ro.serialno"), so
// a phone that moved from USB to Wi-Fi is still recognised. At most one entry
// per phone and key: the first recorded wins.
//
// Lives on the main thread. Work on one phone's journaled settings goes one
// piece at a time (Turn); across phones it interleaves while it waits.
class PhoneStateLedger {
public:
    struct State;

    // A phone's turn at its journaled settings. A change (read the value,
    // record its restore, make the change), an undo (restore, forget) and
    // the replay of leftovers each hold it from their first step to their
    // last, so none of them sees the phone between another's steps: a value
    // read while an undo is on its way is the program's own, and an entry
    // cleared between a read and its record loses the person's value.
    class Turn {
    public:
        const QString& serial() const { return turn_.serial(); }

    private:
        friend class PhoneStateLedger;
        Turn(PhoneQueue::Turn turn, const State* owner) : turn_(std::move(turn)), owner_(owner) {}
        PhoneQueue::Turn turn_;
        [[maybe_unused]] const State* owner_;
    };

    struct Entry {
        // The adb serial the phone had when the change was recorded.
        QString serial;
        // The phone's own serial; absent when it could not be learned.
        std::optional<QString> hardwareID;
        QString key;
        QString restoreCommand;
        Clock::TimePoint recordedAt;

        bool operator==(const Entry&) const = default;
    };

    // Runs one command on a phone, the serial first: what it left behind,
    // or nothing when it could not be delivered. Called outside the ledger's
    // state; may run several at once.
    using Shell = std::function<QCoro::Task<std::optional<ADBClient::ShellResult>>(QString serial, QString command)>;

    // Loads the journal at `url`. A missing file is an empty journal; a file
    // that cannot be read is moved aside (".damaged") and the journal starts
    // empty. When it cannot be moved, the ledger never writes over it.
    PhoneStateLedger(QString url, Shell shell, Clock& clock = Clock::system());
    PhoneStateLedger(const PhoneStateLedger&) = delete;
    PhoneStateLedger& operator=(const PhoneStateLedger&) = delete;

    // <application support>/Veltrane/phone-state.json; creates nothing.
    // Empty when the user has no data folder: the ledger then refuses every
    // change rather than keep commands in a folder others can write.
    static QString defaultURL();
    // Whether a hardware serial names one phone. Makers ship phones whose
    // "ro.serialno" is a placeholder ("0123456789ABCDEF", "unknown", empty,
    // one character repeated) shared by many; such a phone is known by its
    // adb serial alone.
    static bool isHardwareIdentity(const QString& hardwareID);

    const QString& url() const;
    const Shell& shell() const;

    // Waits for the phone's turn, in the order asked for: the place in line
    // is taken at the call. The operations below that take a Turn run within
    // it (the caller holds it until they end); the others take one of their
    // own.
    QCoro::Task<Turn> turn(QString serial);
    // How many wait for the phone's turn.
    int waiting(const QString& serial) const;

    // Journals a change unless the phone already has an entry for `key`.
    // Without a hardware id (or with an empty one) the phone is asked. The
    // journal's folder is made for the user alone (mode 0700); when it cannot
    // be made, the change is refused: nothing is journaled and this throws
    // std::filesystem::filesystem_error, so the caller leaves the phone alone.
    QCoro::Task<void> record(const Turn& turn, std::optional<QString> hardwareID, QString key, QString restoreCommand);
    QCoro::Task<void> record(QString serial, std::optional<QString> hardwareID, QString key, QString restoreCommand);
    // Removes the phone's entries for `key` (hardware id as given).
    void clear(const QString& serial, const std::optional<QString>& hardwareID, const QString& key);
    // The phone's entries in journal order (hardware id as given).
    QList<Entry> pending(const QString& serial, const std::optional<QString>& hardwareID) const;
    QList<Entry> allPending() const;
    // Runs every restore command of the phone under `serial`; an entry is
    // dropped only when its command succeeded on the phone (exit status 0).
    // Returns how many did.
    QCoro::Task<int> restoreAll(const Turn& turn, std::optional<QString> hardwareID);
    QCoro::Task<int> restoreAll(QString serial, std::optional<QString> hardwareID);
    // Undoes the phone's change under `key`, matching the phone as record()
    // does: runs the first such entry's command and, when it succeeded,
    // clears the phone's entries for the key. False when there was nothing
    // to undo or the command did not succeed (the entry then stays).
    QCoro::Task<bool> restore(const Turn& turn, std::optional<QString> hardwareID, QString key);
    QCoro::Task<bool> restore(QString serial, std::optional<QString> hardwareID, QString key);

private:
    // Operations work on the shared state, so the ledger may go away while
    // one of them waits for the phone.
    std::shared_ptr<State> state_;
};

} // namespace veltrane
