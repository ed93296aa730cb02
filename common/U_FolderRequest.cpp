/*
 * Decides whether a folder's text survives code page 949 unchanged, and gives a reason when it
 * does not. FolderOfRequest decodes the received bytes, encodes them back to compare, then applies
 * FolderRequestRefusal, the same test a sender can run beforehand. An empty reason means the
 * folder is accepted.
 */
#include "common/U_FolderRequest.h"

#include "common/CU_Cp949.h"
#include "common/U_MgmtPacket.h"

#include <algorithm>
#include <optional>

namespace kro {

namespace {

const QString kNoCp949Text = QStringLiteral("it holds bytes that are no code page 949 text");

// The first letter of Text that code page 949 lacks (a pair of surrogates as one); empty when there is none.
QString FirstLetterOutsideCp949(const QString& Text) {
    for (qsizetype i = 0; i < Text.size();) {
        // A high surrogate at the very end has no partner and is taken alone, so Mid never reaches
        // past the text.
        const qsizetype length = Text.at(i).isHighSurrogate() && i + 1 < Text.size() ? 2 : 1;
        const QString letter = Text.mid(i, length);
        if (!ExactCp949(letter)) {
            return letter;
        }
        i += length;
    }
    return {};
}

} // namespace

int MaxFolderRequestBytes() {
    // One byte is for the closing NUL; the other keeps a text of MgmtTextSize - 1 bytes, possibly
    // cut, over the limit.
    return MgmtTextSize - 2;
}

QString FolderRequestRefusal(const QString& Folder) {
    // What a decoder puts in place of bytes it could not read.
    if (std::any_of(Folder.begin(), Folder.end(), [](QChar c) {
            return c == QChar::ReplacementCharacter || c.category() == QChar::Other_PrivateUse;
        })) {
        return kNoCp949Text;
    }
    // The code page has "?" itself, so the encoding test below would let it pass.
    if (Folder.contains(QLatin1Char('?'))) {
        return QStringLiteral("the server refuses \"?\", which a console puts where the request cannot carry a letter");
    }
    const std::optional<QByteArray> bytes = ExactCp949(Folder);
    if (!bytes) {
        const QString letter = FirstLetterOutsideCp949(Folder);
        return letter.isEmpty()
                   ? QStringLiteral("it is no code page 949 text")
                   : QStringLiteral("\"%1\" is not in code page 949, in which the request carries it").arg(letter);
    }
    // The limit counts encoded bytes, not letters: a Hangul syllable takes two.
    if (bytes->size() > MaxFolderRequestBytes()) {
        return QStringLiteral("it takes %1 bytes in code page 949, and the request carries at most %2")
            .arg(bytes->size())
            .arg(MaxFolderRequestBytes());
    }
    return {};
}

std::optional<QString> FolderOfRequest(QByteArrayView Field, QString& Refusal) {
    // Without a NUL the whole field counts as text, so a field of MgmtTextSize bytes then fails
    // the length limit.
    const qsizetype end = Field.indexOf('\0');
    const QByteArrayView bytes = end >= 0 ? Field.first(end) : Field;
    const QString folder = Cp949ToString(bytes);
    const std::optional<QByteArray> back = ExactCp949(folder);
    Refusal = back && *back == bytes ? FolderRequestRefusal(folder) : kNoCp949Text;
    if (!Refusal.isEmpty()) {
        return std::nullopt;
    }
    return folder;
}

} // namespace kro
