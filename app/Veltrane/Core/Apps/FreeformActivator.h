#pragma once

#include "Veltrane/Core/Coordinator/FusionSeams.h"

#include "ADBKit/ADBClient.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <memory>

namespace veltrane {

class PhoneQueue;
class PhoneStateLedger;

// Switches on the four global settings that let Android run apps in
// resizable windows on a virtual display, journals how to put each back in
// the phone-state ledger first, and puts them back when the phone's last app
// window has closed. Android 14 (SDK 34) or later only. One operation at a
// time. Main thread only.
class FreeformActivator : public FreeformActivation {
public:
    // Without a ledger nothing is journaled; the token alone puts the
    // settings back.
    FreeformActivator(ADBClient adb, PhoneStateLedger* ledger);

    // The settings, in the order they are read, journaled, written and put back.
    static const QStringList& settingKeys();
    // The ledger's key of a setting: "global.<key>".
    static QString ledgerKey(const QString& key);
    // Puts a setting back to its earlier value (quoted for the phone's
    // shell), or deletes it when it had none ("null" or empty).
    static QString restoreCommand(const QString& key, const QString& original);
    // The SDK level in getprop's answer: a decimal number with an optional
    // sign after trimming; 0 for anything else, or one too large for 64 bits.
    static qint64 parseSDK(const QString& output);

    // Throws SarnoltError unimplemented for a phone below SDK 34, and what
    // the phone or the ledger throws (nothing is changed before the last
    // read and the last journal entry succeeded).
    QCoro::Task<ActivationToken> activate(QString serial) override;
    // Puts each setting back through the ledger's entry when there is one
    // (it holds the value from before any activation and is cleared only
    // when its command succeeded), else from the token. Never throws.
    QCoro::Task<void> deactivate(ActivationToken token) override;

private:
    QCoro::Task<qint64> readSDK(QString serial);

    ADBClient adb_;
    PhoneStateLedger* ledger_;
    std::shared_ptr<PhoneQueue> queue_;
};

} // namespace veltrane
