#pragma once

#include <QImage>
#include <QString>

namespace veltrane {

// A photo file as a picture, turned as its orientation says: JPEG, PNG and
// WebP through Qt's image readers, HEIC/HEIF (what phones set to "high
// efficiency" take) through libheif. A null image when it is none of them
// or cannot be read.
QImage readPhoto(const QString& path);

// The primary picture of a HEIF file (HEIC, AVIF), transformations applied;
// a null image when the file is no HEIF or libheif cannot decode it.
QImage readHeif(const QString& path);

} // namespace veltrane
