#include "phone/PhoneStorage.h"

#include "phone/PhoneBytes.h"

#include <QHash>
#include <QString>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <string>

#include <dirent.h>
#include <sys/stat.h>

namespace veltrane::test {

namespace {

bool isStray(char32_t c) { return c >= 0xDC80 && c <= 0xDCFF; }

// What Linux's casefolding makes of one code point in a casefolded folder,
// built the way the kernel builds its tables: nothing for a
// default-ignorable code point; else its full case folding, each code point
// of that fully decomposed, and again until nothing changes.
void appendFolded(char32_t c, std::u32string& out) {
    if (u_hasBinaryProperty(UChar32(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT)) return;
    UChar one[2];
    int32_t length = 0;
    U16_APPEND_UNSAFE(one, length, UChar32(c));
    UChar folded[8];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t foldedLength = u_strFoldCase(folded, 8, one, length, U_FOLD_CASE_DEFAULT, &status);
    UErrorCode nfdStatus = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(nfdStatus);
    std::u32string mapped;
    for (int32_t i = 0; U_SUCCESS(status) && i < foldedLength;) {
        UChar32 part;
        U16_NEXT(folded, i, foldedLength, part);
        icu::UnicodeString decomposition;
        if (U_SUCCESS(nfdStatus) && nfd->getDecomposition(part, decomposition)) {
            for (int32_t j = 0; j < decomposition.length(); j = decomposition.moveIndex32(j, 1))
                mapped += char32_t(decomposition.char32At(j));
        } else {
            mapped += char32_t(part);
        }
    }
    if (U_FAILURE(status)) mapped = std::u32string(1, c);
    if (mapped == std::u32string(1, c)) {
        out += c;
        return;
    }
    for (const char32_t part : mapped) appendFolded(part, out);
}

// The name as the folder's lookup compares it: text runs folded and their
// marks in canonical order; bytes that are not UTF-8 compare as they are.
std::u32string storageKey(const QByteArray& name) {
    const QString text = phoneText(name);
    std::u32string key;
    for (qsizetype i = 0; i < text.size();) {
        char32_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            i += 2;
        } else {
            ++i;
        }
        if (isStray(c)) key += c;
        else appendFolded(c, key);
    }
    // Canonical order: a run of combining marks sorted by class, stably.
    for (std::size_t i = 0; i < key.size();) {
        if (isStray(key[i]) || u_getCombiningClass(UChar32(key[i])) == 0) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < key.size() && !isStray(key[end]) && u_getCombiningClass(UChar32(key[end])) != 0) ++end;
        std::stable_sort(key.begin() + std::ptrdiff_t(i), key.begin() + std::ptrdiff_t(end), [](char32_t a, char32_t b) {
            return u_getCombiningClass(UChar32(a)) < u_getCombiningClass(UChar32(b));
        });
        i = end;
    }
    return key;
}

// The same, remembered: a lookup compares the wanted name with every name of
// the folder, so each is folded once, not once a lookup.
const std::u32string& knownStorageKey(const QByteArray& name) {
    thread_local QHash<QByteArray, std::u32string> known;
    if (known.size() > 100'000) known.clear();
    const auto found = known.constFind(name);
    if (found != known.cend()) return *found;
    return *known.insert(name, storageKey(name));
}

} // namespace

bool sameStorageName(const QByteArray& a, const QByteArray& b) {
    if (a == b) return true;
    // A copy: the second look-up may grow the table under the first's reference.
    const std::u32string first = knownStorageKey(a);
    return first == knownStorageKey(b);
}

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
