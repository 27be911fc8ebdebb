// TEMPORARY stand-in until the journal lands; not to be committed.
#include "Veltrane/Core/Common/PhoneCopyJournal.h"
#include <QHash>
namespace veltrane {
// The journal's whole state: the copies in the order recorded, the paths that some work holds, and
// the one edit line that every caller of edits() shares.
struct PhoneCopyJournal::State {
    QList<Copy> copies;
    QSet<QString> held;
    std::shared_ptr<PhoneQueue> edits = std::make_shared<PhoneQueue>();
};
// The url is neither read nor written, so each journal starts empty and keeps its copies in memory
// only.
PhoneCopyJournal::PhoneCopyJournal(QString) : state_(std::make_shared<State>()) {}
PhoneCopyJournal::~PhoneCopyJournal() = default;
QString PhoneCopyJournal::defaultURL() { return {}; }
// Made on the first call and never deleted, so it can still be reached while the program shuts
// down.
PhoneCopyJournal& PhoneCopyJournal::shared() { static auto* j = new PhoneCopyJournal(QString()); return *j; }
std::shared_ptr<PhoneQueue> PhoneCopyJournal::edits() const { return state_->edits; }
// Appends each copy, a repeated one too, and holds it by path alone; a later forget or release of
// that path lets it go.
void PhoneCopyJournal::record(const QList<Copy>& copies) { for (const auto& c : copies) { state_->copies << c; state_->held << c.path; } }
void PhoneCopyJournal::markWhole(const QString&, const QString& path) { for (auto& c : state_->copies) if (c.path == path) c.whole = true; }
// Every copy with a listed path goes, whatever its serial.
void PhoneCopyJournal::forget(const QString&, const QStringList& paths) { state_->copies.removeIf([&](const Copy& c) { return paths.contains(c.path); }); for (const auto& p : paths) state_->held.remove(p); }
void PhoneCopyJournal::release(const QString&, const QStringList& paths) { for (const auto& p : paths) state_->held.remove(p); }
// Compares only the last path segment, so "x" matches a copy at "/sdcard/Download/x" on any phone.
bool PhoneCopyJournal::knowsName(const QString& name) const { for (const auto& c : state_->copies) if (c.path.section('/', -1) == name) return true; return false; }
QList<PhoneCopyJournal::Copy> PhoneCopyJournal::copies(const QString& serial) const { QList<Copy> r; for (const auto& c : state_->copies) if (c.serial == serial) r << c; return r; }
QCoro::Task<PhoneCopyJournal::Settled> PhoneCopyJournal::settle(ADBClient, QString) { co_return Settled{}; }
void PhoneCopyJournal::phonesSeen(const ADBClient::Config&, const QStringList&) {}
QCoro::Task<void> PhoneCopyJournal::settled() { co_return; }
}
