#pragma once

#include <QImage>
#include <QString>

namespace veltrane {

// A QR code as libqrencode makes it: the text's UTF-8 bytes in 8-bit mode at
// error-correction level M, one pixel per module, black on white, with a
// quiet zone of four modules. Scale it without smoothing.
struct QrCode {
    static constexpr int quietZone = 4;
    // A null image when the text cannot be encoded.
    static QImage image(const QString& text);
};

} // namespace veltrane
