/*
 * Builds a fixed set of simulated phone Settings screens for a guide and paints each one into an
 * image. build() assembles every Screen from rows made by the small row helpers and passes them
 * through make(), which resolves the row to tap and calls layOut to give each row its rectangle in
 * frame units, scrolled so the target row sits at the highlight when one is given. screens()
 * builds the list once and hands out copies, and screen() finds one by name. draw() paints a
 * Screen at a picture scale in a fixed order (clipped rows, title bar, status bar, optional toast)
 * or, for the allow-dialog screen, only the dialog.
 */
#include "GuideScreens.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

namespace veltrane::guidescreens {

namespace {

// Heights and gaps are in frame units, which draw() scales by the picture scale; the status bar
// spans y 0 to 18, and listTop adds the title bar beneath it.
constexpr qreal statusBarHeight = 18;
constexpr qreal rowHeight = 34;
constexpr qreal sectionHeight = 18;
constexpr qreal cardGap = 8;
constexpr qreal cardInset = 6;

// Each maker's look: page, cards, text and its accent.
struct Look {
    QColor page;
    QColor card;
    QColor text;
    QColor detail;
    QColor accent;
    QColor section;
};

// Maker::samsung gets its own palette; every other maker falls through to the second one.
Look look(Maker maker) {
    if (maker == Maker::samsung)
        return {QColor(0xf2, 0xf2, 0xf4), Qt::white, QColor(0x10, 0x10, 0x12), QColor(0x7a, 0x7a, 0x80),
                QColor(0x38, 0x7a, 0xf5), QColor(0x6e, 0x6e, 0x74)};
    return {QColor(0xf7, 0xf9, 0xff), QColor(0xf7, 0xf9, 0xff), QColor(0x1b, 0x1b, 0x1f), QColor(0x5f, 0x63, 0x68),
            QColor(0x1a, 0x6c, 0xd8), QColor(0x1a, 0x6c, 0xd8)};
}

// Asks for a named sans family with a sans-serif style hint, so Qt's font matching picks a similar
// face where that family is missing.
QFont font(qreal pixels, QFont::Weight weight = QFont::Normal) {
    QFont f(QStringLiteral("Nimbus Sans"));
    f.setStyleHint(QFont::SansSerif);
    // A picture counts 96 dots to the inch: a point is 4/3 of its pixels.
    f.setPointSizeF(pixels * 0.75);
    f.setWeight(weight);
    return f;
}

// A plain row: the default, invalid icon colour means no icon is drawn, and an empty detail makes
// drawRows centre the title in the row.
Row row(QString title, QString detail = {}, QColor icon = {}) {
    Row r;
    r.title = std::move(title);
    r.detail = std::move(detail);
    r.icon = icon;
    return r;
}

// Marks the first row of a new card; on Maker::samsung layOut adds a card gap above it (unless it
// is row 0) and drawRows starts a new rounded card there.
Row card(Row r) {
    r.newCard = true;
    return r;
}

// Sets the optional toggle, so a row shows a switch even when it is off; a row never passed here
// has no switch.
Row toggle(Row r, bool on) {
    r.toggle = on;
    return r;
}

// Gives a row a section label; it also starts a card, but layOut reserves the section height above
// it instead of the card gap.
Row headed(QString section, Row r) {
    r.section = std::move(section);
    r.newCard = true;
    return r;
}

// The icon colours of Samsung's Settings list.
const QColor blue(0x3e, 0x8b, 0xf7), green(0x3c, 0xb8, 0x6a), violet(0x8b, 0x6c, 0xf0), orange(0xf5, 0x8c, 0x32),
    teal(0x22, 0xb0, 0xb0), grey(0x8a, 0x8e, 0x99), red(0xee, 0x55, 0x55), pink(0xe8, 0x5a, 0x9c);

// The lower part of the Settings list; with developer set, a Tips card goes before About phone and
// a Developer options row joins About phone's card, so each version ends on the row its screen
// targets.
QList<Row> samsungSettingsBottom(bool developer) {
    QList<Row> rows{card(row(QStringLiteral("Security and privacy"), QStringLiteral("Biometrics • Permission manager"), blue)),
                    row(QStringLiteral("Location"), QStringLiteral("Location requests"), green),
                    card(row(QStringLiteral("Battery"), QStringLiteral("Power saving • Charging"), green)),
                    row(QStringLiteral("Device care"), QStringLiteral("Storage • Memory • App protection"), teal),
                    card(row(QStringLiteral("Apps"), QStringLiteral("Default apps • App settings"), blue)),
                    card(row(QStringLiteral("General management"), QStringLiteral("Language and keyboard • Date and time"), grey)),
                    row(QStringLiteral("Accessibility"), QStringLiteral("TalkBack • Mono audio • Assistant menu"), green),
                    row(QStringLiteral("Software update"), QStringLiteral("Download and install"), violet)};
    if (developer) rows << card(row(QStringLiteral("Tips and user manual"), QStringLiteral("Useful tips • New features"), orange));
    rows << card(row(QStringLiteral("About phone"), QStringLiteral("Status • Legal information • Phone name"), grey));
    if (developer) rows << row(QStringLiteral("Developer options"), QStringLiteral("Developer options"), grey);
    return rows;
}

// Shared by the two About phone screens so their rows, and so their layout, match.
QList<Row> pixelAboutPhone() {
    return {row(QStringLiteral("Emergency information")),
            headed(QStringLiteral("Device details"), row(QStringLiteral("Model"), QStringLiteral("Pixel 7"))),
            row(QStringLiteral("SIM status"), QStringLiteral("Carrier")),
            row(QStringLiteral("IMEI"), QStringLiteral("35 209910 874532 1")),
            row(QStringLiteral("Android version"), QStringLiteral("14")),
            row(QStringLiteral("IP address"), QStringLiteral("192.168.1.23")),
            row(QStringLiteral("Wi-Fi MAC address"), QStringLiteral("Randomized MAC in use")),
            row(QStringLiteral("Bluetooth address"), QStringLiteral("Unavailable")),
            row(QStringLiteral("Build number"), QStringLiteral("UQ1A.240205.004"))};
}

// Index of the first row with this title, or -1, which make() keeps as no target.
int indexOf(const QList<Row>& rows, const QString& title) {
    for (qsizetype i = 0; i < rows.size(); ++i)
        if (rows.at(i).title == title) return int(i);
    return -1;
}

// Declared ahead because make() lays each screen out before layOut's definition.
void layOut(Screen& screen);

// Fills a Screen and lays it out last, since layOut needs rows, maker, target and highlight; an
// empty or unmatched target gives -1, and the rows then stack from the top.
Screen make(QString name, Maker maker, QString title, QList<Row> rows, const QString& target,
            std::optional<double> highlight, bool back = true) {
    Screen s;
    s.name = std::move(name);
    s.maker = maker;
    s.title = std::move(title);
    s.back = back;
    s.rows = std::move(rows);
    s.target = target.isEmpty() ? -1 : indexOf(s.rows, target);
    s.highlight = highlight;
    layOut(s);
    return s;
}

// Where each row lies: stacked under the title bar, or, on a screen with a
// row to tap, scrolled so that the row's centre lies at the highlight.
void layOut(Screen& screen) {
    const bool cards = screen.maker == Maker::samsung;
    QList<qreal> tops;
    qreal y = 0;
    for (qsizetype i = 0; i < screen.rows.size(); ++i) {
        const Row& r = screen.rows.at(i);
        // Tops are relative to the first row: a section label reserves 18 above its row, a new
        // card other than row 0 adds 8. E.g. on Maker::samsung rows card A, B, card C get tops 0,
        // 34 and 68 + 8 = 76, and a headed row after C gets 76 + 34 + 18 = 128.
        if (!r.section.isEmpty()) y += sectionHeight;
        else if (cards && r.newCard && i > 0) y += cardGap;
        tops << y;
        y += rowHeight;
    }
    // Unscrolled, the first row starts just under the title bar: 48 + 8 = 56 on Maker::samsung, 50
    // + 2 = 52 otherwise.
    qreal offset = listTop(screen) + (cards ? cardGap : 2);
    if (screen.target >= 0 && screen.highlight)
        offset = GuideFrame::highlightBox(*screen.highlight).center().y() - rowHeight / 2 - tops.at(screen.target);
    for (qsizetype i = 0; i < screen.rows.size(); ++i)
        screen.rows[i].rect = QRectF(cards ? cardInset : 0, offset + tops.at(i), frameWidth - (cards ? 2 * cardInset : 0),
                                     rowHeight);
}

// Clock and fixed icons in frame units and the text colour; pen and brush are switched for each
// shape between fill and outline.
void drawStatusBar(QPainter& p, const Look& colours) {
    p.setPen(colours.text);
    p.setFont(font(7, QFont::DemiBold));
    p.drawText(QRectF(18, 4, 40, 10), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("10:24"));
    p.setPen(Qt::NoPen);
    p.setBrush(colours.text);
    // Signal bars.
    for (int i = 0; i < 4; ++i) p.drawRect(QRectF(102 + i * 2.6, 12 - (i + 1) * 1.6, 1.8, (i + 1) * 1.6));
    // Wi-Fi: a quarter disc.
    QPainterPath wifi;
    // The wedge starts at its point, sweeps 90 degrees centred on straight up (45 to 135) and
    // closes back to the point.
    wifi.moveTo(117.5, 12);
    wifi.arcTo(QRectF(112, 5, 11, 11), 45, 90);
    wifi.closeSubpath();
    p.drawPath(wifi);
    // Battery.
    p.setPen(QPen(colours.text, 0.8));
    p.setBrush(Qt::NoBrush);
    // Outline, inner charge fill, then the nib on the right.
    p.drawRoundedRect(QRectF(125, 6, 11, 6), 1.2, 1.2);
    p.setPen(Qt::NoPen);
    p.setBrush(colours.text);
    p.drawRect(QRectF(126.2, 7.2, 6.5, 3.6));
    p.drawRect(QRectF(136.4, 7.8, 1, 2.4));
}

// Fills the band from the status bar down to listTop, covering rows scrolled upwards, then draws
// the back arrow, title and search icon centred on that band.
void drawTitleBar(QPainter& p, const Screen& screen, const Look& colours) {
    const qreal top = statusBarHeight;
    const qreal bottom = listTop(screen);
    p.fillRect(QRectF(0, top, frameWidth, bottom - top), colours.page);
    const qreal middle = (top + bottom) / 2;
    qreal x = 14;
    if (screen.back) {
        p.setPen(QPen(colours.text, 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        if (screen.maker == Maker::samsung) {
            p.drawPolyline(QList<QPointF>{{17, middle - 4.5}, {12.5, middle}, {17, middle + 4.5}});
        } else {
            p.drawLine(QPointF(11, middle), QPointF(21, middle));
            p.drawPolyline(QList<QPointF>{{15, middle - 4}, {11, middle}, {15, middle + 4}});
        }
        // The title starts after the arrow; Maker::pixel's arrow has a shaft and needs more room.
        x = screen.maker == Maker::samsung ? 24 : 30;
    }
    // A long title takes a smaller size, as the phones do, down to a floor.
    const qreal room = frameWidth - x - 28;
    qreal size = screen.maker == Maker::samsung ? 11 : 12;
    while (size > 8 && QFontMetricsF(font(size, QFont::DemiBold)).horizontalAdvance(screen.title) > room) size -= 0.5;
    p.setPen(colours.text);
    p.setFont(font(size, QFont::DemiBold));
    p.drawText(QRectF(x, top, room, bottom - top), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(p.font()).elidedText(screen.title, Qt::ElideRight, room));
    // Search.
    p.setPen(QPen(colours.text, 1.2, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(131, middle - 1), 3.6, 3.6);
    p.drawLine(QPointF(133.6, middle + 1.6), QPointF(136.5, middle + 4.5));
}

// Maker::samsung: a filled disc of radius 8 holding a white rounded square; otherwise a pale disc
// of radius 9 at 18% alpha holding a solid dot.
void drawIcon(QPainter& p, const QPointF& centre, const QColor& colour, Maker maker) {
    p.setPen(Qt::NoPen);
    if (maker == Maker::samsung) {
        p.setBrush(colour);
        p.drawEllipse(centre, 8, 8);
        p.setBrush(Qt::white);
        p.drawRoundedRect(QRectF(centre.x() - 3.2, centre.y() - 3.2, 6.4, 6.4), 1.6, 1.6);
    } else {
        QColor tint = colour;
        tint.setAlphaF(0.18);
        p.setBrush(tint);
        p.drawEllipse(centre, 9, 9);
        p.setBrush(colour);
        p.drawEllipse(centre, 3.6, 3.6);
    }
}

// The track is 20 by 11 and ends 10 inside the row's right edge; on, it is filled with the accent
// and the larger knob sits at its right end; off, it is outlined and the knob sits at the left.
void drawToggle(QPainter& p, const QRectF& rowRect, bool on, const Look& colours, Maker maker) {
    const QRectF track(rowRect.right() - 30, rowRect.center().y() - 5.5, 20, 11);
    p.setPen(on ? Qt::NoPen : QPen(colours.detail, 0.9));
    p.setBrush(on ? colours.accent : (maker == Maker::samsung ? Qt::white : QColor(0xe1, 0xe2, 0xec)));
    p.drawRoundedRect(track, 5.5, 5.5);
    p.setPen(Qt::NoPen);
    p.setBrush(on ? Qt::white : colours.detail);
    const qreal knob = on ? 4 : 3;
    p.drawEllipse(QPointF(on ? track.right() - 5.5 : track.left() + 5.5, track.center().y()), knob, knob);
}

// Cards are painted before any row so the text lands on top of them.
void drawRows(QPainter& p, const Screen& screen, const Look& colours) {
    const bool cards = screen.maker == Maker::samsung;
    // Samsung groups its rows on white cards.
    if (cards) {
        p.setPen(Qt::NoPen);
        p.setBrush(colours.card);
        qsizetype first = 0;
        // Runs one past the end so the last group is closed: whenever a row starts a card, or the
        // list ends, rows first to i - 1 make one rounded rectangle. E.g. of four rows with
        // newCard on 0 and 2, cards cover rows 0-1 and 2-3; row 0 opens the first card whatever
        // its flag.
        for (qsizetype i = 1; i <= screen.rows.size(); ++i) {
            if (i < screen.rows.size() && !screen.rows.at(i).newCard) continue;
            const QRectF top = screen.rows.at(first).rect;
            const QRectF bottom = screen.rows.at(i - 1).rect;
            p.drawRoundedRect(QRectF(top.topLeft(), bottom.bottomRight()), 12, 12);
            first = i;
        }
    }
    for (const Row& r : screen.rows) {
        if (!r.section.isEmpty()) {
            p.setPen(colours.section);
            p.setFont(font(6.5, QFont::DemiBold));
            // The label fills the band layOut reserved above the row, bottom-aligned 2 above the
            // row's top.
            p.drawText(QRectF(cards ? 14 : 16, r.rect.top() - sectionHeight, 120, sectionHeight - 2),
                       Qt::AlignLeft | Qt::AlignBottom, r.section);
        }
        // Text starts 10 in; an icon adds 24, its centre 8 past that start, and on Maker::pixel a
        // row without an icon still indents 6.
        qreal x = r.rect.left() + 10;
        if (r.icon.isValid()) {
            drawIcon(p, QPointF(x + 8, r.rect.center().y()), r.icon, screen.maker);
            x += 24;
        } else if (!cards) {
            x += 6;
        }
        // A toggle row keeps 36 free on the right, enough for the 20-wide track that ends 10 from
        // the edge.
        const qreal right = r.rect.right() - (r.toggle ? 36 : 8);
        const qreal width = right - x;
        const QFont titleFont = font(8, QFont::Medium);
        const QFont detailFont = font(6);
        p.setPen(colours.text);
        p.setFont(titleFont);
        const QString title = QFontMetricsF(titleFont).elidedText(r.title, Qt::ElideRight, width);
        // With no detail the title is centred vertically; otherwise title and detail stack at 5
        // and 18 down the 34-high row, each elided to the same width.
        if (r.detail.isEmpty()) {
            p.drawText(QRectF(x, r.rect.top(), width, r.rect.height()), Qt::AlignLeft | Qt::AlignVCenter, title);
        } else {
            p.drawText(QRectF(x, r.rect.top() + 5, width, 13), Qt::AlignLeft | Qt::AlignVCenter, title);
            p.setPen(colours.detail);
            p.setFont(detailFont);
            p.drawText(QRectF(x, r.rect.top() + 18, width, 10), Qt::AlignLeft | Qt::AlignVCenter,
                       QFontMetricsF(detailFont).elidedText(r.detail, Qt::ElideRight, width));
        }
        if (r.toggle) drawToggle(p, r.rect, *r.toggle, colours, screen.maker);
    }
}

// A dark pill as wide as the text plus 10 on each side, centred across the frame and 62 above its
// bottom.
void drawToast(QPainter& p, const QString& text) {
    const QFont f = font(7);
    const qreal width = QFontMetricsF(f).horizontalAdvance(text) + 20;
    const QRectF pill((frameWidth - width) / 2, frameHeight - 62, width, 20);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x30, 0x30, 0x34, 235));
    p.drawRoundedRect(pill, 10, 10);
    p.setPen(Qt::white);
    p.setFont(f);
    p.drawText(pill, Qt::AlignCenter, text);
}

// The phone's own prompt to trust the computer, the same on every maker.
void drawAllowDialog(QPainter& p) {
    // The lock screen behind it, dimmed.
    QLinearGradient wallpaper(0, 0, frameWidth, frameHeight);
    wallpaper.setColorAt(0, QColor(0x3a, 0x5b, 0x9a));
    wallpaper.setColorAt(1, QColor(0x7a, 0x4f, 0x8f));
    p.fillRect(QRectF(0, 0, frameWidth, frameHeight), wallpaper);
    p.setPen(QColor(255, 255, 255, 220));
    p.setFont(font(30, QFont::Light));
    p.drawText(QRectF(0, 40, frameWidth, 40), Qt::AlignCenter, QStringLiteral("10:24"));
    // Dims wallpaper and clock together before the dialog goes on top.
    p.fillRect(QRectF(0, 0, frameWidth, frameHeight), QColor(0, 0, 0, 110));

    // Uses Maker::pixel's colours whatever maker the screen has.
    const Look colours = look(Maker::pixel);
    // The box is inset 10 from each side; text, checkbox and buttons sit at fixed offsets from its
    // corners.
    const QRectF box(10, 110, frameWidth - 20, 150);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xf3, 0xf4, 0xfa));
    p.drawRoundedRect(box, 14, 14);
    const qreal x = box.left() + 12;
    const qreal width = box.width() - 24;
    p.setPen(colours.text);
    p.setFont(font(8.5, QFont::DemiBold));
    p.drawText(QRectF(x, box.top() + 12, width, 16), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Allow USB debugging?"));
    p.setPen(colours.detail);
    p.setFont(font(7));
    p.drawText(QRectF(x, box.top() + 34, width, 40), Qt::TextWordWrap,
               QStringLiteral("The computer's RSA key fingerprint is:\n5B:3E:9A:07:C1:44:…"));
    // The ticked box.
    const QRectF tick(x, box.top() + 82, 10, 10);
    p.setPen(Qt::NoPen);
    p.setBrush(colours.accent);
    p.drawRoundedRect(tick, 2, 2);
    p.setPen(QPen(Qt::white, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // Three points inside the 10-unit box: near the left middle, low in the middle, near the top
    // right.
    p.drawPolyline(QList<QPointF>{{tick.left() + 2.2, tick.center().y()},
                                  {tick.left() + 4.3, tick.bottom() - 2.4},
                                  {tick.right() - 2, tick.top() + 2.4}});
    p.setPen(colours.text);
    p.setFont(font(7));
    p.drawText(QRectF(x + 15, box.top() + 78, width - 15, 18), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap,
               QStringLiteral("Always allow from this computer"));
    // Cancel, Allow.
    p.setPen(colours.accent);
    p.setFont(font(8, QFont::DemiBold));
    p.drawText(QRectF(box.right() - 92, box.bottom() - 34, 40, 22), Qt::AlignCenter, QStringLiteral("Cancel"));
    p.drawText(QRectF(box.right() - 48, box.bottom() - 34, 40, 22), Qt::AlignCenter, QStringLiteral("Allow"));
}

// The order here is the order screens() returns; each make() lays its screen out at once, the
// trailing arguments giving the highlight and whether a back arrow shows.
QList<Screen> build() {
    QList<Screen> list;
    // Samsung: One UI, rows on white cards, a summary under each entry.
    list << make(QStringLiteral("samsung1"), Maker::samsung, QStringLiteral("Settings"), samsungSettingsBottom(false),
                 QStringLiteral("About phone"), 0.95, false);
    list << make(QStringLiteral("samsung2"), Maker::samsung, QStringLiteral("About phone"),
                 {card(row(QStringLiteral("Status information"), QStringLiteral("View the SIM card status, IMEI and other information"))),
                  row(QStringLiteral("Legal information")),
                  row(QStringLiteral("Software information"), QStringLiteral("View the currently installed Android version, baseband version, kernel version, build number and more")),
                  row(QStringLiteral("Battery information"), QStringLiteral("View your phone's battery status, remaining power and other information")),
                  card(row(QStringLiteral("Model name"), QStringLiteral("Galaxy S23"))),
                  row(QStringLiteral("Serial number"), QStringLiteral("R5CW21XXXXX"))},
                 QStringLiteral("Software information"), 0.37);
    list << make(QStringLiteral("samsung3"), Maker::samsung, QStringLiteral("Software information"),
                 {card(row(QStringLiteral("One UI version"), QStringLiteral("6.1"))),
                  row(QStringLiteral("Android version"), QStringLiteral("14")),
                  row(QStringLiteral("Android security patch level"), QStringLiteral("1 March 2024")),
                  row(QStringLiteral("Baseband version"), QStringLiteral("S911BXXU3CXC1")),
                  row(QStringLiteral("Kernel version"), QStringLiteral("5.15.123-android14-11")),
                  row(QStringLiteral("Build number"), QStringLiteral("UP1A.231005.007.S911BXXU3CXC1")),
                  row(QStringLiteral("SE for Android status"), QStringLiteral("Enforcing"))},
                 QStringLiteral("Build number"), 0.72);
    list << make(QStringLiteral("samsung4"), Maker::samsung, QStringLiteral("Settings"), samsungSettingsBottom(true),
                 QStringLiteral("Developer options"), 0.97, false);
    list << make(QStringLiteral("samsung5"), Maker::samsung, QStringLiteral("Developer options"),
                 {card(row(QStringLiteral("Running services"), QStringLiteral("View and control currently running services"))),
                  toggle(row(QStringLiteral("Stay awake"), QStringLiteral("Screen will never sleep while charging")), false),
                  toggle(row(QStringLiteral("OEM unlocking"), QStringLiteral("Allow the bootloader to be unlocked")), false),
                  headed(QStringLiteral("Debugging"), toggle(row(QStringLiteral("USB debugging"), QStringLiteral("Debug mode when USB is connected")), false)),
                  row(QStringLiteral("Revoke USB debugging authorizations")),
                  toggle(row(QStringLiteral("Wireless debugging"), QStringLiteral("Debug mode when Wi-Fi is connected")), false),
                  toggle(row(QStringLiteral("Install via USB"), QStringLiteral("Allow apps to be installed via USB")), true)},
                 QStringLiteral("USB debugging"), 0.55);
    // Only name and allowDialog are set; draw() returns after the dialog, so maker, rows and title
    // play no part.
    Screen allow;
    allow.name = QStringLiteral("samsung6");
    allow.allowDialog = true;
    list << allow;

    // Pixel: Android's own Settings, rows on the page, tinted round icons.
    list << make(QStringLiteral("pixel1"), Maker::pixel, QStringLiteral("Settings"),
                 {row(QStringLiteral("Security & privacy"), QStringLiteral("App security, device lock, permissions"), green),
                  row(QStringLiteral("Location"), QStringLiteral("On · 6 apps have access to location"), blue),
                  row(QStringLiteral("Safety & emergency"), QStringLiteral("Emergency SOS, medical info, alerts"), red),
                  row(QStringLiteral("Passwords & accounts"), QStringLiteral("Saved passwords, autofill, synced accounts"), violet),
                  row(QStringLiteral("Digital Wellbeing"), QStringLiteral("Screen time, app timers, bedtime"), teal),
                  row(QStringLiteral("System"), QStringLiteral("Languages, gestures, time, backup"), grey),
                  row(QStringLiteral("About phone"), QStringLiteral("Pixel 7"), blue),
                  row(QStringLiteral("Tips & support"), QStringLiteral("Help articles, phone & chat"), pink)},
                 QStringLiteral("About phone"), 0.83, false);
    list << make(QStringLiteral("pixel2"), Maker::pixel, QStringLiteral("About phone"), pixelAboutPhone(),
                 QStringLiteral("Build number"), 0.92);
    // Laid out like pixel2, scrolled to Build number, and only then stripped of its target, so the
    // rows keep that position while no row is the target and a toast is shown.
    Screen developer = make(QStringLiteral("pixel3"), Maker::pixel, QStringLiteral("About phone"), pixelAboutPhone(),
                            QStringLiteral("Build number"), 0.92);
    developer.target = -1;
    developer.toast = QStringLiteral("You are now a developer!");
    list << developer;
    list << make(QStringLiteral("pixel4"), Maker::pixel, QStringLiteral("System"),
                 {row(QStringLiteral("Languages"), QStringLiteral("System languages, app languages"), blue),
                  row(QStringLiteral("Keyboard"), QStringLiteral("On-screen keyboard, tools"), violet),
                  row(QStringLiteral("Gestures"), QStringLiteral("Quick tap, swipe to notifications"), teal),
                  row(QStringLiteral("Date & time"), QStringLiteral("GMT+01:00 Central European Time"), orange),
                  row(QStringLiteral("Backup"), QStringLiteral("Backup by Google One is on"), green),
                  row(QStringLiteral("Reset options"), {}, grey),
                  row(QStringLiteral("Multiple users"), QStringLiteral("Signed in as Owner"), pink),
                  row(QStringLiteral("Developer options"), {}, grey),
                  row(QStringLiteral("System update"), QStringLiteral("Updated to Android 14"), blue)},
                 QStringLiteral("Developer options"), 0.87);
    list << make(QStringLiteral("pixel5"), Maker::pixel, QStringLiteral("Developer options"),
                 {toggle(row(QStringLiteral("Use developer options")), true),
                  row(QStringLiteral("Memory"), QStringLiteral("Avg 3.1 GB of 7.6 GB memory used")),
                  row(QStringLiteral("Bug report")),
                  toggle(row(QStringLiteral("Stay awake"), QStringLiteral("Screen will never sleep while charging")), false),
                  toggle(row(QStringLiteral("OEM unlocking"), QStringLiteral("Allow the bootloader to be unlocked")), false),
                  headed(QStringLiteral("Debugging"), toggle(row(QStringLiteral("USB debugging"), QStringLiteral("Debug mode when USB is connected")), false)),
                  row(QStringLiteral("Revoke USB debugging authorizations")),
                  toggle(row(QStringLiteral("Wireless debugging"), QStringLiteral("Debug mode when Wi-Fi is connected")), false)},
                 QStringLiteral("USB debugging"), 0.75);
    return list;
}

} // namespace

// Bottom of the title bar: 18 + 30 = 48 on Maker::samsung, 18 + 32 = 50 otherwise; row layout, the
// clip and the title band all use it.
qreal listTop(const Screen& screen) { return statusBarHeight + (screen.maker == Maker::samsung ? 30 : 32); }

QList<Screen> screens() {
    // A function-local static, so build() runs once on the first call even across threads; each
    // call returns a copy of the list.
    static const QList<Screen> all = build();
    return all;
}

// Linear search by name; returns a copy of the first match, or nullopt.
std::optional<Screen> screen(const QString& name) {
    for (const Screen& s : screens())
        if (s.name == name) return s;
    return std::nullopt;
}

QString fileName(const QString& name, qreal scale) {
    return scale > 1 ? QStringLiteral("%1@%2x.png").arg(name).arg(qRound(scale)) : name + QStringLiteral(".png");
}

// Image size is the frame size times the scale, rounded; after p.scale all drawing uses frame
// units.
QImage draw(const Screen& screen, qreal pictureScale) {
    QImage image(QSize(qRound(frameWidth * pictureScale), qRound(frameHeight * pictureScale)),
                 QImage::Format_ARGB32_Premultiplied);
    const Look colours = look(screen.maker);
    // Page colour first, so areas no row covers show the page.
    image.fill(colours.page);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.scale(pictureScale, pictureScale);
    if (screen.allowDialog) {
        drawAllowDialog(p);
        p.end();
        return image;
    }
    // Clips to the list area so rows scrolled above listTop never spill over the bars; save and
    // restore drop the clip before the bars are drawn.
    p.save();
    p.setClipRect(QRectF(0, listTop(screen), frameWidth, frameHeight - listTop(screen)));
    drawRows(p, screen, colours);
    p.restore();
    drawTitleBar(p, screen, colours);
    // Fills the status band with the page colour before its icons go on.
    p.fillRect(QRectF(0, 0, frameWidth, statusBarHeight), colours.page);
    drawStatusBar(p, colours);
    // The toast is drawn last, over rows and bars.
    if (!screen.toast.isEmpty()) drawToast(p, screen.toast);
    p.end();
    return image;
}

} // namespace veltrane::guidescreens
