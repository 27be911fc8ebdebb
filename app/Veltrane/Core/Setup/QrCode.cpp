/*
 * Renders text as a grayscale QR image: libqrencode encodes the UTF-8 bytes, and each dark module
 * becomes one black pixel, offset by the quiet zone on an all-white square.
 */
#include "Veltrane/Core/Setup/QrCode.h"

#include <qrencode.h>

#include <memory>

namespace veltrane {

QImage QrCode::image(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(static_cast<int>(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.constData()), 0,
                          QR_ECLEVEL_M),
        &QRcode_free);
    if (!code || code->width <= 0) return {};
    const int modules = code->width;
    // A 21-module code gives a 29-pixel side: 21 + 2 × 4.
    const int side = modules + 2 * quietZone;
    QImage image(side, side, QImage::Format_Grayscale8);
    image.fill(255);
    for (int y = 0; y < modules; ++y) {
        uchar* line = image.scanLine(y + quietZone);
        // Only bit 0 of each libqrencode data byte marks a dark module; the higher bits carry the
        // encoder's own flags.
        for (int x = 0; x < modules; ++x)
            if (code->data[y * modules + x] & 1) line[x + quietZone] = 0;
    }
    return image;
}

} // namespace veltrane
