#pragma once

#include "Veltrane/Core/Setup/GuideFrame.h"

#include <QColor>
#include <QImage>
#include <QList>
#include <QRectF>
#include <QString>

#include <optional>

namespace veltrane::guidescreens {

// The pictures of the developer-options guide's steps: each a phone's
// Settings screen as that maker lays it out, drawn here instead of
// photographed. A screen is laid out in the guide's picture frame (150 × 333,
// where the guide puts its highlight box); the row the step asks for lies
// under the box the guide draws for the step's highlight fraction.

inline constexpr qreal frameWidth = GuideFrame::size.width();
inline constexpr qreal frameHeight = GuideFrame::size.height();
// Each picture is drawn for the size the guide shows it at, once for screens
// of one device pixel to the point ("samsung1.png") and once for screens of
// two ("samsung1@2x.png"): shown pixel for pixel, its small print stays sharp.
inline constexpr qreal pictureScales[] = {1, 2};
// The file name of a picture at a scale.
QString fileName(const QString& name, qreal scale);

enum class Maker { samsung, pixel };

struct Row {
    QString title;
    QString detail;            // a second line (a value or a summary); empty: none
    QColor icon;               // a round coloured icon before the title; invalid: none
    std::optional<bool> toggle; // a switch at the end, on or off
    QString section;           // a section heading above the row (starts a new card)
    bool newCard = false;      // Samsung: the row starts a new card
    QRectF rect;               // where the row lies in the frame (filled by the layout)
};

struct Screen {
    QString name; // the picture's base name ("samsung1", "pixel3", …)
    Maker maker = Maker::samsung;
    QString title;
    bool back = true; // a back arrow before the title
    QList<Row> rows;
    int target = -1;                 // index of the row to tap; -1: none
    std::optional<double> highlight; // the target row's vertical centre as a fraction of the frame
    QString toast;                   // a message over the bottom of the screen
    bool allowDialog = false;        // the phone's "Allow USB debugging?" prompt over a dimmed screen
};

// Every picture the guide shows, laid out (each row's `rect` filled).
QList<Screen> screens();
// The screen of one picture, or none.
std::optional<Screen> screen(const QString& name);

// The top of the scrolling list: below the status and title bars.
qreal listTop(const Screen& screen);

// The picture at `scale` times the frame.
QImage draw(const Screen& screen, qreal scale);

} // namespace veltrane::guidescreens
