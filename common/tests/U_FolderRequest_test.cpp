#include "common/U_FolderRequest.h"

#include "common/CU_Cp949.h"
#include "common/U_MgmtPacket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace kro {
namespace {

// A folder travels only when the request's code-page text carries it whole. Empty Refusal: it does; else the
// reason names what would be lost.
TEST(U_FolderRequest, OnlyAFolderTheRequestCarriesWholeTravels) {
    const int most = MaxFolderRequestBytes();
    ASSERT_EQ(most, MgmtTextSize - 2);
    const QString longest = QStringLiteral("/") + QString(most - 1, QLatin1Char('d'));
    const struct {
        const char* Name;
        QString Folder;
        QString Refusal; // a part of the reason; empty: none
    } cases[] = {
        {"plain", QStringLiteral("/srv/kro/Data_backup"), {}},
        {"empty", QString(), {}},
        {"Hangul", QStringLiteral("/srv/kro/데이터 백업"), {}},
        {"extended Hangul", QStringLiteral("/srv/똠"), {}},
        {"the longest", longest, {}},
        {"a letter outside the code page", QStringLiteral("/srv/Data_backup \u00FC"),
         QStringLiteral("\"\u00FC\" is not in code page 949")},
        {"an emoji", QStringLiteral("/srv/\U0001F600"), QStringLiteral("\"\U0001F600\" is not in code page 949")},
        // What a console that did not check sends for "ü", and what the server reads of bytes that are no text.
        {"a question mark", QStringLiteral("/srv/Data_backup ?"), QStringLiteral("the server refuses \"?\"")},
        {"a replacement", QStringLiteral("/srv/Data_backup \uFFFD"), QStringLiteral("no code page 949 text")},
        {"a stand-in", QStringLiteral("/srv/\uE000"), QStringLiteral("no code page 949 text")},
        {"one byte too long", QString(longest + QLatin1Char('d')),
         QStringLiteral("it takes %1 bytes in code page 949, and the request carries at most %2")
             .arg(most + 1)
             .arg(most)},
        {"Hangul past the end", QString(QStringLiteral("/") + QString(most / 2, QChar(0xAC00))),
         QStringLiteral("the request carries at most")},
    };
    for (const auto& c : cases) {
        const QString refusal = FolderRequestRefusal(c.Folder);
        if (c.Refusal.isEmpty()) {
            EXPECT_TRUE(refusal.isEmpty()) << c.Name << ": " << refusal.toStdString();
        } else {
            EXPECT_TRUE(refusal.contains(c.Refusal)) << c.Name << ": " << refusal.toStdString();
        }
    }
}

// What the server reads of a request's field: a folder that came whole, and the field's bytes that a console that did
// not check wrote for "ü", bytes that are no code page 949 text (a lead byte without its second byte, which a
// decoder drops; bytes it replaces) and a text cut by the field's end.
TEST(U_FolderRequest, TheServerTakesOnlyAFolderThatCameWhole) {
    const auto field = [](const QByteArray& Bytes) {
        QByteArray bytes(MgmtTextSize, '\0');
        bytes.replace(0, std::min<qsizetype>(Bytes.size(), MgmtTextSize - 1), Bytes.left(MgmtTextSize - 1));
        return bytes;
    };
    QString refusal;
    const QString hangul = QStringLiteral("/srv/데이터");
    EXPECT_EQ(FolderOfRequest(field(StringToCp949(hangul)), refusal), hangul);
    EXPECT_TRUE(refusal.isEmpty()) << refusal.toStdString();
    const struct {
        const char* Name;
        QByteArray Bytes;
        QString Refusal;
    } refused[] = {
        {"a question mark", StringToCp949(QStringLiteral("/srv/Data_backup \u00FC")), QStringLiteral("\"?\"")},
        {"a lead byte alone", QByteArray("/srv/d\x81"), QStringLiteral("no code page 949 text")},
        {"no code page 949 bytes", QByteArray("/srv/\xFF\xFE"), QStringLiteral("no code page 949 text")},
        {"cut by the field's end", QByteArray("/") + QByteArray(400, 'd'), QStringLiteral("at most")},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(FolderOfRequest(field(c.Bytes), refusal), std::nullopt) << c.Name;
        EXPECT_TRUE(refusal.contains(c.Refusal)) << c.Name << ": " << refusal.toStdString();
    }
}

} // namespace
} // namespace kro
