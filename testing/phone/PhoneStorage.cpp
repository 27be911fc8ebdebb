#include "phone/PhoneStorage.h"

#include "phone/PhoneBytes.h"

#include <QString>

#include <dirent.h>
#include <sys/stat.h>

namespace veltrane::test {

namespace {

bool isStray(QChar c) { return c.unicode() >= 0xDC80 && c.unicode() <= 0xDCFF; }

// Text runs decomposed and case folded; bytes that are not UTF-8 compare as
// they are (normalisation would turn them into U+FFFD).
QString storageKey(const QByteArray& name) {
    const QString text = phoneText(name);
    QString key;
    qsizetype start = 0;
    const auto flush = [&](qsizetype end) {
        key += text.mid(start, end - start).normalized(QString::NormalizationForm_D).toCaseFolded();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!isStray(text[i]) || (i > 0 && text[i - 1].isHighSurrogate())) continue;
        flush(i);
        key += text[i];
        start = i + 1;
    }
    flush(text.size());
    return key;
}

} // namespace

bool sameStorageName(const QByteArray& a, const QByteArray& b) { return a == b || storageKey(a) == storageKey(b); }

QByteArray storagePath(const QByteArray& root, const QList<QByteArray>& parts) {
    QByteArray local = root;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        QByteArray name = parts[i];
        struct stat st {};
        if (i > 0 && parts.first() == "sdcard" && ::lstat((local + '/' + name).constData(), &st) != 0) {
            if (DIR* folder = ::opendir(local.constData())) {
                while (const dirent* item = ::readdir(folder)) {
                    const QByteArray listed(item->d_name);
                    if (listed != "." && listed != ".." && sameStorageName(listed, name)) {
                        name = listed;
                        break;
                    }
                }
                ::closedir(folder);
            }
        }
        local += '/' + name;
    }
    return local;
}

} // namespace veltrane::test
