/*
 * Converts the light markup to HTML in one left-to-right pass. A "**" pair toggles bold and a
 * single "*" toggles italic, while other characters are escaped and newlines become line breaks.
 */
#include "Veltrane/Gui/Setup/MarkupText.h"

namespace veltrane {

QString MarkupText::toRichText(const QString& text) {
    QString html;
    bool bold = false;
    bool italic = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // In "a ** b" no second "**" follows, so the pair falls through and both stars come out
        // literally.
        if (c == QLatin1Char('*') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('*')) {
            // A bold span opens only when it also closes.
            if (bold || text.indexOf(QStringLiteral("**"), i + 2) > 0) {
                html += bold ? QStringLiteral("</b>") : QStringLiteral("<b>");
                bold = !bold;
                ++i;
                continue;
            }
        } else if (c == QLatin1Char('*')) {
            // A lone "*" opens italic only if another "*" appears later in the text; otherwise it
            // is printed as is.
            if (italic || text.indexOf(QLatin1Char('*'), i + 1) > 0) {
                html += italic ? QStringLiteral("</i>") : QStringLiteral("<i>");
                italic = !italic;
                continue;
            }
        }
        // Escaping these characters keeps typed text from being read as tags or entities by the
        // rich-text label.
        if (c == QLatin1Char('<')) html += QStringLiteral("&lt;");
        else if (c == QLatin1Char('>')) html += QStringLiteral("&gt;");
        else if (c == QLatin1Char('&')) html += QStringLiteral("&amp;");
        else if (c == QLatin1Char('"')) html += QStringLiteral("&quot;");
        else if (c == QLatin1Char('\n')) html += QStringLiteral("<br>");
        else html += c;
    }
    return html;
}

} // namespace veltrane
