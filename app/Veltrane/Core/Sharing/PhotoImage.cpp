/*
 * Turns a photo file into a QImage. readPhoto tries Qt's image readers first, with orientation
 * applied, and calls readHeif only when they return a null image. readHeif checks the file's first
 * bytes, decodes the primary image through libheif into interleaved RGBA, and copies it row by row
 * into a new QImage. The libheif objects live in unique_ptrs with the deleters below, so each
 * early return releases whatever was allocated up to that point.
 */
#include "Veltrane/Core/Sharing/PhotoImage.h"

#include <QFile>
#include <QImageReader>

#include <libheif/heif.h>

#include <cstring>
#include <memory>

namespace veltrane {

namespace {

// Each deleter passes its object to the matching libheif release call.
struct ContextFree {
    void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HandleFree {
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct ImageFree {
    void operator()(heif_image* image) const { heif_image_release(image); }
};

// What the first bytes say: a HEIF container libheif may read.
bool looksLikeHeif(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QByteArray head = file.read(12);
    // A file shorter than the twelve bytes being checked is never treated as HEIF.
    if (head.size() < 12) return false;
    return heif_check_filetype(reinterpret_cast<const uint8_t*>(head.constData()), int(head.size())) ==
           heif_filetype_yes_supported;
}

} // namespace

QImage readHeif(const QString& path) {
    if (!looksLikeHeif(path)) return {};
    const std::unique_ptr<heif_context, ContextFree> context(heif_context_alloc());
    if (!context) return {};
    if (heif_context_read_from_file(context.get(), QFile::encodeName(path).constData(), nullptr).code != heif_error_Ok)
        return {};
    heif_image_handle* rawHandle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok) return {};
    const std::unique_ptr<heif_image_handle, HandleFree> handle(rawHandle);
    heif_image* rawImage = nullptr;
    // The default options apply the file's rotation, mirroring and crop.
    if (heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr).code !=
        heif_error_Ok)
        return {};
    const std::unique_ptr<heif_image, ImageFree> image(rawImage);
    const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
    int stride = 0;
    const uint8_t* pixels = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    // A stride below width * 4 would make the row copy read past the end of a source row.
    if (!pixels || width <= 0 || height <= 0 || stride < width * 4) return {};
    QImage picture(width, height, QImage::Format_RGBA8888);
    if (picture.isNull()) return {};
    // Rows are copied one at a time because the libheif stride and QImage's scanline length can
    // differ. For width 3, each row copies 12 bytes; with stride 16, row 2 starts at byte 32. The
    // qsizetype cast keeps y * stride from overflowing int.
    for (int y = 0; y < height; ++y)
        std::memcpy(picture.scanLine(y), pixels + qsizetype(y) * stride, size_t(width) * 4);
    return picture;
}

QImage readPhoto(const QString& path) {
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    if (!image.isNull()) return image;
    return readHeif(path);
}

} // namespace veltrane
