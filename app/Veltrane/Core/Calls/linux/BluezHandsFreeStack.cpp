/*
 * Implements the hands-free stack over D-Bus, with BlueZ supplying the paired devices and oFono
 * the calls. pairedDevices reads BlueZ's managed objects and records each device's object path in
 * addressByPath_; openConnection and the connect notifications map between path and address
 * through that table, so they only know devices that an earlier pairedDevices call has listed.
 * makeHandsFree hands out an OfonoHandsFree on the same bus. Its connect() finds the phone's hfp
 * modem, subscribes to its signals, then powers the modem and brings it online. oFono's call
 * signals then become the delegate's numeric call-setup and call-active reports.
 */
#include "Veltrane/Core/Calls/linux/BluezHandsFreeStack.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QPointer>

namespace veltrane {

namespace {

using InterfaceMap = QMap<QString, QVariantMap>;
using ManagedObjects = QMap<QDBusObjectPath, InterfaceMap>;
// One (object path, property map) pair, marshalled as a D-Bus structure by the operators below;
// oFono's GetModems reply is read as a list of these.
struct ObjectProperties {
    QDBusObjectPath path;
    QVariantMap properties;
};
using ObjectList = QList<ObjectProperties>;

// Used both to pick device objects out of BlueZ's managed objects and to filter the
// PropertiesChanged signals.
const QString device1 = QStringLiteral("org.bluez.Device1");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

} // namespace
} // namespace veltrane

// Q_DECLARE_METATYPE has to stand at global scope, which is why both namespaces are closed and
// reopened around it.
Q_DECLARE_METATYPE(veltrane::ObjectProperties)

namespace veltrane {
namespace {

// The path must go before the property map, in the same order as in the reader below, or
// demarshalling the reply fails.
QDBusArgument& operator<<(QDBusArgument& argument, const ObjectProperties& value) {
    argument.beginStructure();
    argument << value.path << value.properties;
    argument.endStructure();
    return argument;
}
const QDBusArgument& operator>>(const QDBusArgument& argument, ObjectProperties& value) {
    argument.beginStructure();
    argument >> value.path >> value.properties;
    argument.endStructure();
    return argument;
}

// The function-local static makes the registrations run once, on the first call. Both the stack's
// constructor and findModem call it, so the types are known before any qdbus_cast into them.
void registerTypes() {
    static const bool registered = [] {
        qDBusRegisterMetaType<InterfaceMap>();
        qDBusRegisterMetaType<ManagedObjects>();
        qDBusRegisterMetaType<ObjectProperties>();
        qDBusRegisterMetaType<ObjectList>();
        return true;
    }();
    (void)registered;
}

// The path oFono gives the hands-free modem of a BlueZ device ends in its
// address written with underscores.
QString addressInPath(const QString& address) { return QString(address).replace(QLatin1Char(':'), QLatin1Char('_')).toUpper(); }

} // namespace

// One phone's hands-free modem in oFono.
class OfonoHandsFree final : public QObject, public HandsFreeDevice {
    Q_OBJECT
public:
    // The delegate is not owned and is never checked for null; every report calls it directly.
    OfonoHandsFree(QDBusConnection bus, BluetoothDevice device, HandsFreeDelegate* delegate)
        : bus_(std::move(bus)), device_(std::move(device)), delegate_(delegate) {}

    // The pending-call watchers are children of this object and are deleted with it, so no
    // completion lambda runs after destruction.
    ~OfonoHandsFree() override { unwatch(); }

    // Any earlier modem's subscriptions are dropped first, so a repeated connect() does not
    // subscribe twice. The signals are watched before the modem is powered, so an Online change or
    // a call during power-up is not missed. With no modem found, the delegate hears nullopt at
    // once.
    void connect() override {
        unwatch();
        modem_ = findModem();
        if (modem_.isEmpty()) {
            delegate_->handsFreeConnected(std::nullopt);
            return;
        }
        watch();
        // Online is requested only after Powered succeeded. Either failure reports nullopt;
        // success reports status 0.
        setModemProperty(QStringLiteral("Powered"), [this](bool ok) {
            if (!ok) {
                delegate_->handsFreeConnected(std::nullopt);
                return;
            }
            setModemProperty(QStringLiteral("Online"), [this](bool online) {
                delegate_->handsFreeConnected(online ? std::optional<int>(0) : std::nullopt);
            });
        });
    }

    // Only stops listening and forgets the known calls. The modem is neither powered down nor
    // taken offline, and modem_ keeps its path.
    void disconnect() override {
        unwatch();
        calls_.clear();
    }

    // send() drops the request while no modem has been found. oFono's Dial takes the number and a
    // caller-ID setting; the empty string leaves the default.
    void dialNumber(const QString& number) override {
        send(modem_, QStringLiteral("org.ofono.VoiceCallManager"), QStringLiteral("Dial"), {number, QString()});
    }
    // Answers every call whose last known state is "incoming". Only calls reported through
    // callAdded since watch() are in calls_.
    void acceptCall() override {
        for (auto it = calls_.cbegin(); it != calls_.cend(); ++it)
            if (it.value() == QLatin1String("incoming"))
                send(it.key(), QStringLiteral("org.ofono.VoiceCall"), QStringLiteral("Answer"), {});
    }
    // HangupAll ends every call on the modem, not just the current one.
    void endCall() override { send(modem_, QStringLiteral("org.ofono.VoiceCallManager"), QStringLiteral("HangupAll"), {}); }
    void sendDTMF(QChar digit) override {
        send(modem_, QStringLiteral("org.ofono.VoiceCallManager"), QStringLiteral("SendTones"), {QString(digit)});
    }
    // The value is wrapped in QDBusVariant so that it travels as a D-Bus variant, as SetProperty
    // expects.
    void setInputMuted(bool muted) override {
        send(modem_, QStringLiteral("org.ofono.CallVolume"), QStringLiteral("SetProperty"),
             {QStringLiteral("Muted"), QVariant::fromValue(QDBusVariant(muted))});
    }

private slots:
    // Records the call and subscribes to that call's own PropertyChanged signal, so its later
    // state changes reach callPropertyChanged. The number and name are read only here, from the
    // properties that come with CallAdded.
    void callAdded(const QDBusObjectPath& path, const QVariantMap& properties) {
        const QString state = properties.value(QStringLiteral("State")).toString();
        calls_.insert(path.path(), state);
        bus_.connect(BluezHandsFreeStack::ofonoService, path.path(), QStringLiteral("org.ofono.VoiceCall"),
                     QStringLiteral("PropertyChanged"), this, SLOT(callPropertyChanged(QString, QDBusVariant, QDBusMessage)));
        report(state, properties.value(QStringLiteral("LineIdentification")).toString(),
               properties.value(QStringLiteral("Name")).toString());
    }
    // Idle is reported only when a known call was removed and it was the last one. With two calls,
    // removing one leaves calls_ non-empty, so nothing is reported.
    void callRemoved(const QDBusObjectPath& path) {
        bus_.disconnect(BluezHandsFreeStack::ofonoService, path.path(), QStringLiteral("org.ofono.VoiceCall"),
                        QStringLiteral("PropertyChanged"), this, SLOT(callPropertyChanged(QString, QDBusVariant, QDBusMessage)));
        if (!calls_.remove(path.path()) || !calls_.isEmpty()) return;
        delegate_->handsFreeCallActive(0);
        delegate_->handsFreeCallSetupMode(0);
    }
    // One slot serves every call, so the message's object path tells which call changed. Empty
    // number and name are passed, so no current-call report follows a state change.
    void callPropertyChanged(const QString& name, const QDBusVariant& value, const QDBusMessage& message) {
        if (name != QLatin1String("State") || !calls_.contains(message.path())) return;
        const QString state = value.variant().toString();
        calls_.insert(message.path(), state);
        report(state, {}, {});
    }
    // Only the modem going offline is reported, as a disconnect with status 0; coming online is
    // reported by connect().
    void modemPropertyChanged(const QString& name, const QDBusVariant& value) {
        if (name == QLatin1String("Online") && !value.variant().toBool()) delegate_->handsFreeDisconnected(0);
    }

private:
    // Maps oFono call states to setup modes: incoming 1, dialing 2, alerting 3. "active" reports
    // call active 1, and any other state reports nothing. For an incoming call from "+15551234"
    // with no name, the delegate gets setup mode 1, the incoming number, then a current call whose
    // name is empty.
    void report(const QString& state, const QString& number, const QString& name) {
        if (state == QLatin1String("incoming")) {
            delegate_->handsFreeCallSetupMode(1);
            if (!number.isEmpty()) delegate_->handsFreeIncomingCallFrom(number);
        } else if (state == QLatin1String("dialing")) {
            delegate_->handsFreeCallSetupMode(2);
        } else if (state == QLatin1String("alerting")) {
            delegate_->handsFreeCallSetupMode(3);
        } else if (state == QLatin1String("active")) {
            delegate_->handsFreeCallActive(1);
        }
        if (!number.isEmpty() || !name.isEmpty())
            delegate_->handsFreeCurrentCall(QVariantMap{{callNumberKey, number}, {callNameKey, name}});
    }

    // Asks oFono for its modems, waiting up to 5000 ms (BlockWithGui). Only hfp modems count, and
    // the first one whose Serial equals the address (ignoring case) or whose path ends in the
    // address wins. Address "00:1a:7d:da:71:13" matches a path ending "dev_00_1A_7D_DA_71_13". A
    // failed call or no match gives an empty path.
    QString findModem() {
        registerTypes();
        QDBusMessage call = QDBusMessage::createMethodCall(BluezHandsFreeStack::ofonoService, QStringLiteral("/"),
                                                           QStringLiteral("org.ofono.Manager"), QStringLiteral("GetModems"));
        const QDBusMessage reply = bus_.call(call, QDBus::BlockWithGui, 5000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
        const auto modems = qdbus_cast<ObjectList>(reply.arguments().constFirst());
        const QString wanted = addressInPath(device_.address);
        for (const ObjectProperties& modem : modems) {
            if (modem.properties.value(QStringLiteral("Type")).toString() != QLatin1String("hfp")) continue;
            if (modem.properties.value(QStringLiteral("Serial")).toString().compare(device_.address, Qt::CaseInsensitive) == 0 ||
                modem.path.path().toUpper().endsWith(wanted))
                return modem.path.path();
        }
        return {};
    }

    // Always sets the property to true, asynchronously. The watcher is a child of this object, and
    // done receives whether the reply was not an error. deleteLater only takes effect later, so
    // the watcher can still be read in the lambda.
    void setModemProperty(const QString& name, std::function<void(bool)> done) {
        QDBusMessage call = QDBusMessage::createMethodCall(BluezHandsFreeStack::ofonoService, modem_,
                                                           QStringLiteral("org.ofono.Modem"), QStringLiteral("SetProperty"));
        call << name << QVariant::fromValue(QDBusVariant(true));
        auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, this, [watcher, done = std::move(done)] {
            watcher->deleteLater();
            done(!watcher->isError());
        });
    }

    // Fire and forget: the reply, and any error, is ignored. An empty path drops the call.
    void send(const QString& path, const QString& interface, const QString& method, const QVariantList& arguments) {
        if (path.isEmpty()) return;
        QDBusMessage call = QDBusMessage::createMethodCall(BluezHandsFreeStack::ofonoService, path, interface, method);
        call.setArguments(arguments);
        bus_.asyncCall(call);
    }

    // The slot signatures must match each signal's arguments. unwatch() has to repeat exactly the
    // same arguments to undo these connections.
    void watch() {
        const QString manager = QStringLiteral("org.ofono.VoiceCallManager");
        bus_.connect(BluezHandsFreeStack::ofonoService, modem_, manager, QStringLiteral("CallAdded"), this,
                     SLOT(callAdded(QDBusObjectPath, QVariantMap)));
        bus_.connect(BluezHandsFreeStack::ofonoService, modem_, manager, QStringLiteral("CallRemoved"), this,
                     SLOT(callRemoved(QDBusObjectPath)));
        bus_.connect(BluezHandsFreeStack::ofonoService, modem_, QStringLiteral("org.ofono.Modem"),
                     QStringLiteral("PropertyChanged"), this, SLOT(modemPropertyChanged(QString, QDBusVariant)));
    }
    // Does nothing before a modem is known. The per-call subscriptions made in callAdded are not
    // touched here.
    void unwatch() {
        if (modem_.isEmpty()) return;
        const QString manager = QStringLiteral("org.ofono.VoiceCallManager");
        bus_.disconnect(BluezHandsFreeStack::ofonoService, modem_, manager, QStringLiteral("CallAdded"), this,
                        SLOT(callAdded(QDBusObjectPath, QVariantMap)));
        bus_.disconnect(BluezHandsFreeStack::ofonoService, modem_, manager, QStringLiteral("CallRemoved"), this,
                        SLOT(callRemoved(QDBusObjectPath)));
        bus_.disconnect(BluezHandsFreeStack::ofonoService, modem_, QStringLiteral("org.ofono.Modem"),
                        QStringLiteral("PropertyChanged"), this, SLOT(modemPropertyChanged(QString, QDBusVariant)));
    }

    QDBusConnection bus_;
    BluetoothDevice device_;
    HandsFreeDelegate* delegate_;
    QString modem_;
    // Keyed by each call's D-Bus object path.
    QMap<QString, QString> calls_; // call path -> state
};

BluezHandsFreeStack::BluezHandsFreeStack() : BluezHandsFreeStack(QDBusConnection::systemBus()) {}

// Registering the types here lets pairedDevices demarshal BlueZ's reply.
BluezHandsFreeStack::BluezHandsFreeStack(QDBusConnection bus) : bus_(std::move(bus)) { registerTypes(); }

BluezHandsFreeStack::~BluezHandsFreeStack() = default;

// Checked in order: the bus, then BlueZ, then oFono. The first one missing gives the translated
// reason, in the "Calls" context.
std::optional<QString> BluezHandsFreeStack::unavailable() {
    if (!bus_.isConnected())
        return QCoreApplication::translate("Calls", "Bluetooth hands-free calls need the system bus, which cannot be reached");
    QDBusConnectionInterface* names = bus_.interface();
    if (!names || !names->isServiceRegistered(bluezService))
        return QCoreApplication::translate("Calls", "Bluetooth hands-free calls need BlueZ, which is not running");
    if (!names->isServiceRegistered(ofonoService))
        return QCoreApplication::translate("Calls", "Bluetooth hands-free calls need oFono, which is not running");
    return std::nullopt;
}

// A blocking GetManagedObjects call, waiting up to 5000 ms; a failure gives an empty list. Only
// objects carrying Device1 with Paired true are listed. majorClass takes bits 8 to 12 of Class:
// 0x5A020C >> 8 is 0x5A02, and & 0x1F gives 2. Each listed path is stored in addressByPath_,
// overwriting that path's earlier entry; no entry is ever removed.
std::vector<BluetoothDevice> BluezHandsFreeStack::pairedDevices() {
    std::vector<BluetoothDevice> devices;
    QDBusMessage call = QDBusMessage::createMethodCall(bluezService, QStringLiteral("/"),
                                                       QStringLiteral("org.freedesktop.DBus.ObjectManager"),
                                                       QStringLiteral("GetManagedObjects"));
    const QDBusMessage reply = bus_.call(call, QDBus::BlockWithGui, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return devices;
    const auto objects = qdbus_cast<ManagedObjects>(reply.arguments().constFirst());
    for (auto it = objects.cbegin(); it != objects.cend(); ++it) {
        if (!it.value().contains(device1)) continue;
        const QVariantMap properties = it.value().value(device1);
        if (!properties.value(QStringLiteral("Paired")).toBool()) continue;
        BluetoothDevice device;
        device.name = properties.value(QStringLiteral("Name")).toString();
        device.address = properties.value(QStringLiteral("Address")).toString();
        device.majorClass = int((properties.value(QStringLiteral("Class")).toUInt() >> 8) & 0x1F);
        device.connected = properties.value(QStringLiteral("Connected")).toBool();
        device.paired = true;
        addressByPath_.insert(it.key().path(), device.address);
        devices.push_back(device);
    }
    return devices;
}

// A reverse lookup by value. An address not seen by pairedDevices gives an empty path, and nothing
// is sent. Connect's result is ignored.
void BluezHandsFreeStack::openConnection(const BluetoothDevice& device) {
    const QString path = addressByPath_.key(device.address);
    if (path.isEmpty()) return;
    bus_.asyncCall(QDBusMessage::createMethodCall(bluezService, path, device1, QStringLiteral("Connect")));
}

// The empty path subscribes to PropertiesChanged from every BlueZ object; devicePropertiesChanged
// does the filtering. A later call replaces the callback.
void BluezHandsFreeStack::registerForConnectNotifications(std::function<void(const QString& address)> onConnect) {
    onConnect_ = std::move(onConnect);
    bus_.connect(bluezService, QString(), propertiesInterface, QStringLiteral("PropertiesChanged"), this,
                 SLOT(devicePropertiesChanged(QString, QVariantMap, QStringList, QDBusMessage)));
}

// Fires only when a change on Device1 carries Connected as true. A path that pairedDevices never
// listed yields an empty address.
void BluezHandsFreeStack::devicePropertiesChanged(const QString& interface, const QVariantMap& changed,
                                                  const QStringList&, const QDBusMessage& message) {
    if (interface != device1 || !changed.value(QStringLiteral("Connected")).toBool() || !onConnect_) return;
    onConnect_(addressByPath_.value(message.path()));
}

// Only registrations of BlueZ or oFono reach the callback, which is not told which of the two
// appeared. The watcher is a child of the stack.
void BluezHandsFreeStack::watchServices(std::function<void()> onChange) {
    onServicesChanged_ = std::move(onChange);
    auto* watcher = new QDBusServiceWatcher(bluezService, bus_, QDBusServiceWatcher::WatchForRegistration, this);
    watcher->addWatchedService(ofonoService);
    QObject::connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, [this] {
        if (onServicesChanged_) onServicesChanged_();
    });
}

// The caller owns the returned device. It shares this stack's bus connection and keeps its own
// copy of the device.
std::unique_ptr<HandsFreeDevice> BluezHandsFreeStack::makeHandsFree(const BluetoothDevice& device,
                                                                   HandsFreeDelegate* delegate) {
    return std::make_unique<OfonoHandsFree>(bus_, device, delegate);
}

} // namespace veltrane

#include "BluezHandsFreeStack.moc"
