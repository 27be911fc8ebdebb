#include "SharedModels/ByteNameEdit.h"

#include "SharedModels/ByteName.h"

#include <algorithm>

namespace veltrane {

namespace {

constexpr qsizetype escapeLength = 4; // "\xHH"

} // namespace

ByteNameEdit::ByteNameEdit(const QString& name, const QString& shown) : text_(shown) {
    if (shown != printableName(name)) return;
    qsizetype at = 0;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name[i];
        if (c.isHighSurrogate() && i + 1 < name.size() && name[i + 1].isLowSurrogate()) {
            at += 2;
            ++i;
        } else if (hasStrayBytes(QString(c))) {
            kept_.append({at, c});
            at += escapeLength;
        } else {
            ++at;
        }
    }
}

void ByteNameEdit::edited(const QString& text, qsizetype cursor) {
    const QString& old = text_;
    const qsizetype shorter = std::min(old.size(), text.size());
    qsizetype prefix = 0;
    while (prefix < shorter && old[prefix] == text[prefix]) ++prefix;
    qsizetype suffix = 0;
    while (suffix < shorter && old[old.size() - 1 - suffix] == text[text.size() - 1 - suffix]) ++suffix;
    // Where the same characters could have been typed before or after what
    // was there ("\xFE" typed in front of "\xFE"), the cursor tells: the
    // edit ended there.
    if (cursor >= 0 && cursor <= text.size()) suffix = std::min(suffix, text.size() - cursor);
    prefix = std::min(prefix, shorter - suffix);
    // The edit replaced old[prefix, oldEnd) with text[prefix, newEnd).
    const qsizetype oldEnd = old.size() - suffix;
    const qsizetype shift = (text.size() - suffix) - oldEnd;
    QList<Kept> kept;
    for (Kept escape : std::as_const(kept_)) {
        const qsizetype end = escape.at + escapeLength;
        if (oldEnd <= escape.at) {
            escape.at += shift;
            kept.append(escape);
        } else if (prefix >= end) {
            kept.append(escape);
        }
        // Otherwise the edit reached into the escape: its characters are text now.
    }
    kept_ = std::move(kept);
    text_ = text;
}

QString ByteNameEdit::name() const {
    QString name;
    name.reserve(text_.size());
    qsizetype next = 0;
    for (qsizetype i = 0; i < text_.size();) {
        if (next < kept_.size() && kept_[next].at == i) {
            name += kept_[next++].byte;
            i += escapeLength;
        } else {
            name += text_[i++];
        }
    }
    return nameFromBytes(bytesOfName(name.trimmed()));
}

} // namespace veltrane
