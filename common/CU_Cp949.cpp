#include "common/CU_Cp949.h"

#include <QStringDecoder>
#include <QStringEncoder>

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

std::optional<QByteArray> ExactCp949(const QString& Text) {
    QStringEncoder encoder(kCodec, QStringEncoder::Flag::Stateless);
    if (!encoder.isValid()) {
        return std::nullopt;
    }
    QByteArray bytes = encoder.encode(Text);
    // The converter may map a character it lacks to a near one without an error: only a round trip tells.
    if (encoder.hasError() || Cp949ToString(bytes) != Text) {
        return std::nullopt;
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

QString ReadUtf8Field(const char* Field, std::size_t Size) {
    if (Field == nullptr || Size == 0) {
        return {};
    }
    QByteArrayView bytes(Field, static_cast<qsizetype>(Size));
    const qsizetype nul = bytes.indexOf('\0');
    if (nul >= 0) {
        bytes = bytes.first(nul);
    }
    if (std::optional<QString> utf8 = StrictUtf8(bytes.first(Utf8CompleteLength(bytes)))) {
        return *utf8;
    }
    const QByteArray cp949 = bytes.toByteArray();
    QString text = Cp949ToString(QByteArrayView(cp949).first(CutAtBoundary(cp949, cp949.size())));
    // A byte the code page lacks decodes to a replacement or to a private-use stand-in: neither is text.
    text.removeIf([](QChar c) { return c == QChar::ReplacementCharacter || c.category() == QChar::Other_PrivateUse; });
    return text;
}

} // namespace kro
