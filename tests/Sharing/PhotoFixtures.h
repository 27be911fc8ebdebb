#pragma once

// Photos made at run time, as a phone's camera leaves them: JPEG, PNG and
// WebP through Qt's writers, HEIC through libheif's HEVC encoder.
#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QRandomGenerator>

#include <libheif/heif.h>

#include <cstring>
#include <optional>

namespace veltrane::test {

// Noise: large enough in every format to count as a photo.
inline QImage noisePicture(quint32 seed) {
    QImage image(160, 120, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, random.generate() | 0xff000000u);
    return image;
}

// Red on the left, blue on the right: which way it was turned shows.
inline QImage halvesPicture() {
    QImage image(160, 120, QImage::Format_RGB32);
    image.fill(QColor(220, 20, 20));
    for (int y = 0; y < image.height(); ++y)
        for (int x = image.width() / 2; x < image.width(); ++x) image.setPixelColor(x, y, QColor(20, 20, 220));
    return image;
}

// "JPG", "PNG" or "WEBP"; empty when Qt has no writer for it.
inline QByteArray encodedWithQt(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, format, 95)) return {};
    return bytes;
}

// As HEIC, stored turned by `orientation` (the reader turns it back); nothing
// when this libheif has no HEVC encoder.
inline std::optional<QByteArray> encodedAsHeic(const QImage& picture,
                                               heif_orientation orientation = heif_orientation_normal) {
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    std::optional<QByteArray> result;
    if (heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code == heif_error_Ok) {
        heif_encoder_set_lossy_quality(encoder, 90);
        heif_image* image = nullptr;
        heif_image_create(rgb.width(), rgb.height(), heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image);
        heif_image_add_plane(image, heif_channel_interleaved, rgb.width(), rgb.height(), 8);
        int stride = 0;
        uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
        for (int y = 0; y < rgb.height(); ++y)
            std::memcpy(plane + qsizetype(y) * stride, rgb.constScanLine(y), size_t(rgb.width()) * 3);
        heif_encoding_options* options = heif_encoding_options_alloc();
        options->image_orientation = orientation;
        if (heif_context_encode_image(context, image, encoder, options, nullptr).code == heif_error_Ok) {
            QByteArray bytes;
            heif_writer writer{};
            writer.writer_api_version = 1;
            writer.write = [](heif_context*, const void* data, size_t size, void* userdata) {
                static_cast<QByteArray*>(userdata)->append(static_cast<const char*>(data), qsizetype(size));
                return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
            };
            if (heif_context_write(context, &writer, &bytes).code == heif_error_Ok) result = bytes;
        }
        heif_encoding_options_free(options);
        heif_image_release(image);
        heif_encoder_release(encoder);
    }
    heif_context_free(context);
    return result;
}

} // namespace veltrane::test
