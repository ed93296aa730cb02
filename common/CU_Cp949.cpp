#include "common/CU_Cp949.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>
#include <cstring>

namespace kro {

namespace {

// ICU's "CP949" alias names IBM's variant; the Windows code page (with the extended Hangul of UHC) is
// "windows-949".
constexpr const char* kCodec = "windows-949";

bool IsLeadByte(unsigned char c) {
    return c >= 0x81 && c <= 0xFE;
}

// Byte length of the longest prefix of Bytes that ends on a character boundary and fits in Max.
qsizetype CutAtBoundary(const QByteArray& Bytes, qsizetype Max) {
    qsizetype i = 0;
    while (i < Bytes.size()) {
        const qsizetype step = IsLeadByte(static_cast<unsigned char>(Bytes[i])) ? 2 : 1;
        if (i + step > Max) {
            break;
        }
        i += step;
    }
    return i;
}

// Byte length of Bytes without a UTF-8 character that its end cuts.
qsizetype Utf8CompleteLength(QByteArrayView Bytes) {
    const qsizetype n = Bytes.size();
    for (qsizetype back = 1; back <= 4 && back <= n; ++back) {
        const auto c = static_cast<unsigned char>(Bytes[n - back]);
        if ((c & 0xC0) == 0x80) {
            continue; // a continuation byte: its lead is further back
        }
        const qsizetype length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        return length > back ? n - back : n;
    }
    return n;
}

// Whether UTF-8 text holds only what CP949 Hangul and Hanja bytes read as in UTF-8, and no Latin word: every
// character above ASCII lies in U+0080..U+024F (a two-byte sequence with a lead byte below 0xCA), and none of its
// letters stands in a run of letters that also holds an ASCII letter.
bool NoLatinWord(const QString& Utf8) {
    bool any = false;
    qsizetype i = 0;
    while (i < Utf8.size()) {
        if (!Utf8.at(i).isLetter()) {
            const char16_t c = Utf8.at(i).unicode();
            if (c >= 0x250) {
                return false;
            }
            any = any || c >= 0x80;
            ++i;
            continue;
        }
        // One run of letters.
        bool ascii = false;
        bool other = false;
        for (; i < Utf8.size() && Utf8.at(i).isLetter(); ++i) {
            const char16_t c = Utf8.at(i).unicode();
            if (c >= 0x250) {
                return false;
            }
            ascii = ascii || c < 0x80;
            other = other || c >= 0x80;
        }
        if (ascii && other) {
            return false;
        }
        any = any || other;
    }
    return any;
}

// Whether CP949 reads the bytes back to the same bytes with nothing above ASCII but Hangul syllables and Hanja.
bool Cp949Hangul(QByteArrayView Bytes) {
    const QString text = Cp949ToString(Bytes);
    if (StringToCp949(text) != Bytes) {
        return false;
    }
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) {
        const char16_t u = c.unicode();
        return u < 0x80 || (u >= 0xAC00 && u <= 0xD7A3) || (u >= 0x4E00 && u <= 0x9FFF) || (u >= 0xF900 && u <= 0xFAFF);
    });
}

} // namespace

QString Cp949ToString(QByteArrayView Bytes) {
    const qsizetype nul = Bytes.indexOf('\0');
    const QByteArrayView text = nul >= 0 ? Bytes.first(nul) : Bytes;
    QStringDecoder decoder(kCodec, QStringDecoder::Flag::Stateless);
    if (!decoder.isValid()) {
        return QString::fromLatin1(text);
    }
    return decoder.decode(text);
}

QByteArray StringToCp949(const QString& Text, qsizetype MaxBytes) {
    QStringEncoder encoder(kCodec, QStringEncoder::Flag::Stateless);
    QByteArray bytes;
    if (encoder.isValid()) {
        bytes = encoder.encode(Text);
        if (encoder.hasError()) {
            // Some character has no CP949 form: encode one by one so only that character becomes "?".
            bytes.clear();
            for (qsizetype i = 0; i < Text.size();) {
                const qsizetype len = (Text[i].isHighSurrogate() && i + 1 < Text.size()) ? 2 : 1;
                QStringEncoder one(kCodec, QStringEncoder::Flag::Stateless);
                const QByteArray enc = one.encode(QStringView(Text).mid(i, len));
                bytes += one.hasError() || enc.isEmpty() ? QByteArray("?") : enc;
                i += len;
            }
        }
    } else {
        bytes = Text.toLatin1();
    }
    if (MaxBytes >= 0 && bytes.size() > MaxBytes) {
        bytes.truncate(CutAtBoundary(bytes, MaxBytes));
    }
    return bytes;
}

void WriteCp949Field(char* Field, std::size_t Size, const QString& Text) {
    if (Field == nullptr || Size == 0) {
        return;
    }
    std::memset(Field, 0, Size);
    const QByteArray bytes = StringToCp949(Text, static_cast<qsizetype>(Size) - 1);
    std::memcpy(Field, bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

QString ReadCp949Field(const char* Field, std::size_t Size) {
    if (Field == nullptr || Size == 0) {
        return {};
    }
    return Cp949ToString(QByteArrayView(Field, static_cast<qsizetype>(Size)));
}

std::optional<QString> StrictUtf8(QByteArrayView Bytes) {
    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decode(Bytes);
    if (decode.hasError()) {
        return std::nullopt;
    }
    return text;
}

std::optional<QString> Utf8Reading(QByteArrayView Bytes) {
    std::optional<QString> text = StrictUtf8(Bytes);
    if (text && NoLatinWord(*text) && Cp949Hangul(Bytes)) {
        return std::nullopt;
    }
    return text;
}

QString ReadUtf8Field(const char* Field, std::size_t Size) {
    if (Field == nullptr || Size == 0) {
        return {};
    }
    QByteArrayView bytes(Field, static_cast<qsizetype>(Size));
    const qsizetype nul = bytes.indexOf('\0');
    if (nul >= 0) {
        bytes = bytes.first(nul);
    }
    const QByteArray cp949 = bytes.toByteArray();
    const QByteArrayView whole = QByteArrayView(cp949).first(CutAtBoundary(cp949, cp949.size()));
    if (std::optional<QString> utf8 = StrictUtf8(bytes.first(Utf8CompleteLength(bytes)))) {
        if (!NoLatinWord(*utf8) || !Cp949Hangul(whole)) {
            return *utf8;
        }
    }
    QString text = Cp949ToString(whole);
    // A byte the code page lacks decodes to a replacement or to a private-use stand-in: neither is text.
    text.removeIf([](QChar c) { return c == QChar::ReplacementCharacter || c.category() == QChar::Other_PrivateUse; });
    return text;
}

} // namespace kro
