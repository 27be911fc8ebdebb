#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace veltrane {

// One step of the developer-options guide: the texts beside the picture and
// what the picture shows (a screenshot with a highlight, or a drawn settings
// screen with the entry to tap, or a drawn system dialog). Titles and texts
// are keys of the language tables (may hold **bold** spans); the drawn
// screen's words imitate the phone and are shown as they stand.
struct GuideStep {
    struct Dialog {
        QString title;
        QString body;
        QStringList buttons;
        int target = 0;
        bool operator==(const Dialog&) const = default;
    };

    int id = 0;
    QString title;
    QString text;
    QString screenTitle;
    QStringList rows;
    std::optional<int> target;
    int taps = 1;
    std::optional<Dialog> dialog;
    std::optional<QString> image;
    std::optional<double> highlight;

    bool operator==(const GuideStep&) const = default;

    static const QList<GuideStep>& samsung();
    static const QList<GuideStep>& pixel();
    static const QList<GuideStep>& oneplus();
    static const QList<GuideStep>& xiaomi();
};

// The phone maker whose steps the guide shows, in the picker's order.
enum class GuideBrand { pixel, samsung, oneplus, xiaomi };

struct GuideBrands {
    static QList<GuideBrand> all();
    static QString rawValue(GuideBrand brand);
    static std::optional<GuideBrand> fromRaw(const QString& raw);
    // The picker's label, a key of the language tables.
    static QString label(GuideBrand brand);
    static const QList<GuideStep>& steps(GuideBrand brand);
};

// Where the user is in the guide. Main thread; `changed` after each move.
class GuideProgress : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    int index() const { return index_; }
    GuideBrand brand() const { return brand_; }
    const QList<GuideStep>& steps() const { return GuideBrands::steps(brand_); }
    const GuideStep& current() const { return steps().at(index_); }
    bool isLast() const { return index_ >= steps().size() - 1; }

    // The maker and the first step together: never the new maker at the old index.
    void choose(GuideBrand brand);
    // Back on the first step asks the guide to close (true); else one step back.
    bool back();
    void next();

signals:
    void changed();

private:
    int index_ = 0;
    GuideBrand brand_ = GuideBrand::pixel;
};

// The drawn screen's tap counter on each 0.45 s tick: steps that ask for
// two taps or more count 0…taps, hold the last value for two more ticks,
// then start again; other steps never count.
int nextTapCount(int tapCount, int taps);

} // namespace veltrane
