#pragma once

#include <QString>

namespace veltrane {

// The guide's and the pages' light markup: **bold** and *italic* spans
// become rich text, everything else is escaped, line breaks stay.
struct MarkupText {
    static QString toRichText(const QString& text);
};

} // namespace veltrane
