#pragma once

#include <QList>
#include <QString>

namespace veltrane {

// Follows a person's edits of a name shown as printableName (each stray byte
// as "\xHH") in a text field, and tells the name they mean: each stray
// byte's "\xHH" that they left whole keeps its byte; whatever they typed,
// pasted or changed is taken as typed, also where it reads as an escape.
// So "caf\xE9-latin1.txt" edited to "caf\xE9-neu.txt" keeps the byte E9,
// while "\xE2" typed into the middle of the escape "\xE2" is all text.
class ByteNameEdit {
public:
    // `name`: the entry's own name; `shown`: the field's first text. Only a
    // field that starts with printableName(name) has escapes to keep.
    ByteNameEdit(const QString& name, const QString& shown);

    // The field's text after an edit, with the cursor where the edit left
    // it: the text after the cursor is what the edit did not touch.
    void edited(const QString& text, qsizetype cursor);

    const QString& text() const { return text_; }
    // The name meant by the text, leading and trailing white space left out.
    // Bytes that end up side by side and make UTF-8 come back as that
    // character, as the listing reads them.
    QString name() const;

private:
    struct Kept {
        qsizetype at;  // where the escape's four characters start in text_
        QChar byte;    // the stray byte's character (see nameFromBytes)
    };
    QString text_;
    QList<Kept> kept_;
};

} // namespace veltrane
