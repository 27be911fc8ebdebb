#include "SharedModels/ByteNameEdit.h"

#include "SharedModels/ByteName.h"

#include <algorithm>

namespace veltrane {

namespace {

constexpr qsizetype escapeLength = 4; // "\xHH"

} // namespace

ByteNameEdit::ByteNameEdit(const QString& name, const QString& shown) {
    now_.text = shown;
    if (shown != printableName(name)) return;
    qsizetype at = 0;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name[i];
        if (c.isHighSurrogate() && i + 1 < name.size() && name[i + 1].isLowSurrogate()) {
            at += 2;
            ++i;
        } else if (hasStrayBytes(QString(c))) {
            now_.kept.append({at, c});
            at += escapeLength;
        } else {
            ++at;
        }
    }
}

void ByteNameEdit::edited(const QString& text, qsizetype from, qsizetype length) {
    const QString& old = now_.text;
    from = std::clamp<qsizetype>(from, 0, old.size());
    length = std::clamp<qsizetype>(length, 0, old.size() - from);
    // The edit covers the selection it replaced, or the cursor's place: the
    // text before and after that stays outside of it even where the same
    // characters stand on both sides ("\xFE" pasted over a selection that
    // starts with "\xFE").
    const qsizetype shorter = std::min(old.size(), text.size());
    qsizetype prefix = 0;
    while (prefix < std::min(shorter, from) && old[prefix] == text[prefix]) ++prefix;
    const qsizetype afterSelection = old.size() - from - length;
    qsizetype suffix = 0;
    while (suffix < std::min(shorter - prefix, afterSelection)
           && old[old.size() - 1 - suffix] == text[text.size() - 1 - suffix])
        ++suffix;
    // The edit replaced old[prefix, oldEnd) with text[prefix, newEnd).
    const qsizetype oldEnd = old.size() - suffix;
    const qsizetype shift = (text.size() - suffix) - oldEnd;
    Step next{text, {}};
    for (Kept escape : std::as_const(now_.kept)) {
        if (oldEnd <= escape.at) {
            escape.at += shift;
            next.kept.append(escape);
        } else if (prefix >= escape.at + escapeLength) {
            next.kept.append(escape);
        }
        // Otherwise the edit reached into the escape: its characters are text now.
    }
    undo_.append(std::move(now_));
    redo_.clear();
    now_ = std::move(next);
}

bool ByteNameEdit::travel(QList<Step>& back, QList<Step>& ahead, const QString& text) {
    // One undo or redo of the field may cross several edits typed in a row:
    // the nearest step with the text is where it went.
    for (qsizetype i = back.size() - 1; i >= 0; --i) {
        if (back[i].text != text) continue;
        ahead.append(std::move(now_));
        for (qsizetype j = back.size() - 1; j > i; --j) ahead.append(std::move(back[j]));
        now_ = std::move(back[i]);
        back.resize(i);
        return true;
    }
    return false;
}

bool ByteNameEdit::undone(const QString& text) { return travel(undo_, redo_, text); }

bool ByteNameEdit::redone(const QString& text) { return travel(redo_, undo_, text); }

QString ByteNameEdit::name() const {
    const QString& text = now_.text;
    const QList<Kept>& kept = now_.kept;
    QString name;
    name.reserve(text.size());
    qsizetype next = 0;
    for (qsizetype i = 0; i < text.size();) {
        if (next < kept.size() && kept[next].at == i) {
            name += kept[next++].byte;
            i += escapeLength;
        } else {
            name += text[i++];
        }
    }
    return nameFromBytes(bytesOfName(name.trimmed()));
}

} // namespace veltrane
