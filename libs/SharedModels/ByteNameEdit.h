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
//
// An edit is followed as it was made: what the field had selected before it
// (or where its cursor stood) is what it replaced; the text around that is
// no part of it, whatever the characters on either side. The field's undo
// and redo bring back the escapes as they were at that step.
class ByteNameEdit {
public:
    // `name`: the entry's own name; `shown`: the field's first text. Only a
    // field that starts with printableName(name) has escapes to keep.
    ByteNameEdit(const QString& name, const QString& shown);

    // The field's text after an edit, and the selection it had just before
    // (`length` 0: the cursor at `from`). Typing and pasting replace the
    // selection; a deletion without one removes characters beside the cursor.
    void edited(const QString& text, qsizetype from, qsizetype length);
    // The field's undo brought back `text`: true when it is one of the
    // earlier steps, whose escapes then count again.
    bool undone(const QString& text);
    // The field's redo brought back `text`, one of the steps undone: true
    // when it is one.
    bool redone(const QString& text);
    // The field can no longer redo: the steps undone are gone.
    void forgetRedo() { redo_.clear(); }

    const QString& text() const { return now_.text; }
    // The name meant by the text, leading and trailing white space left out.
    // Bytes that end up side by side and make UTF-8 come back as that
    // character, as the listing reads them.
    QString name() const;

private:
    struct Kept {
        qsizetype at; // where the escape's four characters start in the text
        QChar byte;   // the stray byte's character (see nameFromBytes)
    };
    struct Step {
        QString text;
        QList<Kept> kept;
    };
    // Moves from now_ back along `back` to the nearest step whose text is
    // `text`, the steps passed going onto `ahead`.
    bool travel(QList<Step>& back, QList<Step>& ahead, const QString& text);

    Step now_;
    QList<Step> undo_; // the last is the step before now_
    QList<Step> redo_; // the last is the step after now_
};

} // namespace veltrane
