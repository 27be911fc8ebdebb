#pragma once

#include "ADBKit/PhoneLedger.h"
#include "ADBKit/PhoneStateLedger.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace veltrane {

// Phone settings changed while a phone is mirrored, and undone afterwards:
// the screen kept on, sensor rotation off, the media volume. Each change
// reads the current value, records in the ledger the command that puts it
// back, and only then makes the change; when the current value cannot be
// read, nothing is changed. Each undo runs the recorded command and drops the
// record only when the command succeeded on the phone.
//
// Every operation works on `ledger` (the program's shared one) and sends its
// commands through the ledger's shell function; the ledger outlives the
// operation. Nothing is reported: a failed step is absorbed.
//
// Each operation runs within the phone's turn at the ledger: given one (the
// caller holds it until the operation ends, and may run several in it, as
// a read and the change that depends on it), or taking one of its own.
class PhoneChanges {
public:
    PhoneChanges() = delete;
    using Turn = PhoneStateLedger::Turn;

    static QCoro::Task<void> holdAwake(QString serial, PhoneStateLedger& ledger = PhoneLedger::shared());
    static QCoro::Task<void> holdAwake(const Turn& turn, PhoneStateLedger& ledger = PhoneLedger::shared());
    static QCoro::Task<void> releaseAwake(QString serial, PhoneStateLedger& ledger = PhoneLedger::shared());
    static QCoro::Task<void> releaseAwake(const Turn& turn, PhoneStateLedger& ledger = PhoneLedger::shared());
    static QCoro::Task<void> suppressSensorRotation(QString serial, PhoneStateLedger& ledger = PhoneLedger::shared());
    static QCoro::Task<void> suppressSensorRotation(const Turn& turn, PhoneStateLedger& ledger = PhoneLedger::shared());
    static QCoro::Task<void> restoreSensorRotation(QString serial, PhoneStateLedger& ledger = PhoneLedger::shared());
    static QCoro::Task<void> restoreSensorRotation(const Turn& turn, PhoneStateLedger& ledger = PhoneLedger::shared());
    // The media volume (stream 3), or nothing when it cannot be read.
    static QCoro::Task<std::optional<qint64>> mediaVolume(QString serial,
                                                          PhoneStateLedger& ledger = PhoneLedger::shared());
    static QCoro::Task<std::optional<qint64>> mediaVolume(const Turn& turn,
                                                          PhoneStateLedger& ledger = PhoneLedger::shared());
    // Sets the media volume to `level`; with `remember`, first records that
    // level as the one to restore. A level read to be remembered is read in
    // the same turn.
    static QCoro::Task<void> setMediaVolume(QString serial, qint64 level, std::optional<qint64> remember,
                                            PhoneStateLedger& ledger = PhoneLedger::shared());
    static QCoro::Task<void> setMediaVolume(const Turn& turn, qint64 level, std::optional<qint64> remember,
                                            PhoneStateLedger& ledger = PhoneLedger::shared());
    static QCoro::Task<void> restoreMediaVolume(QString serial, PhoneStateLedger& ledger = PhoneLedger::shared());
    static QCoro::Task<void> restoreMediaVolume(const Turn& turn, PhoneStateLedger& ledger = PhoneLedger::shared());
    // The three undos of a mirror session in one turn: the media volume,
    // keep-awake, sensor rotation.
    static QCoro::Task<void> restoreAll(const Turn& turn, PhoneStateLedger& ledger = PhoneLedger::shared());

    // The number in the reply of a "cmd media_session volume" query.
    static std::optional<qint64> parseVolume(const QString& text);
};

} // namespace veltrane
