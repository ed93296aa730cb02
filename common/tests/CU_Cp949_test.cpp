#include "common/CU_Cp949.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>

namespace kro {
namespace {

TEST(CU_Cp949, RoundTripAndBoundaries) {
    const QString korean = QStringLiteral("스위치 A1");
    const QByteArray bytes = StringToCp949(korean);
    EXPECT_EQ(bytes.size(), 9); // three double-byte characters, blank, "A1"
    EXPECT_EQ(StringToCp949(QStringLiteral("가")), QByteArray("\xB0\xA1"));
    EXPECT_EQ(StringToCp949(QStringLiteral("똠")), QByteArray("\x8C\x63")); // extended Hangul of code page 949
    EXPECT_EQ(Cp949ToString(bytes), korean);
    // Cuts never split a character.
    EXPECT_EQ(StringToCp949(korean, 5).size(), 4);
    EXPECT_EQ(StringToCp949(korean, 1).size(), 0);
    EXPECT_EQ(StringToCp949(korean, 0).size(), 0);
    // A character CP949 lacks becomes "?" and the rest survives.
    EXPECT_EQ(Cp949ToString(StringToCp949(QStringLiteral("a\U0001F600b"))), QStringLiteral("a?b"));
    // Decoding stops at the first NUL.
    EXPECT_EQ(Cp949ToString(QByteArray("ab\0cd", 5)), QStringLiteral("ab"));
}

// Only a text whose every character the code page holds has exact bytes: they read back as the same text.
TEST(CU_Cp949, ExactBytesOnlyForTextsTheCodePageHoldsWhole) {
    const struct {
        QString Text;
        std::optional<QByteArray> Bytes;
    } cases[] = {
        {QString(), QByteArray()},
        {QStringLiteral("/srv/kro/Data_backup"), QByteArray("/srv/kro/Data_backup")},
        {QStringLiteral("가 A"), QByteArray("\xB0\xA1 A")},
        {QStringLiteral("똠"), QByteArray("\x8C\x63")},
        {QStringLiteral("?"), QByteArray("?")},
        {QStringLiteral("Data_backup \u00FC"), std::nullopt},
        {QStringLiteral("a\U0001F600b"), std::nullopt},
        {QStringLiteral("\uFFFD"), std::nullopt},
        {QString(QChar(0)), std::nullopt}, // a NUL would end the field
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ExactCp949(c.Text), c.Bytes) << c.Text.toStdString();
    }
}

TEST(CU_Cp949, FixedFields) {
    char field[6];
    std::memset(field, 'x', sizeof field);
    WriteCp949Field(field, sizeof field, QStringLiteral("가나다"));
    EXPECT_EQ(QByteArray(field, 6), StringToCp949(QStringLiteral("가나")) + QByteArray(2, '\0'));
    EXPECT_EQ(ReadCp949Field(field, sizeof field), QStringLiteral("가나"));
    // A field without a NUL is read to its end and no further.
    const char full[3] = {'a', 'b', 'c'};
    EXPECT_EQ(ReadCp949Field(full, sizeof full), QStringLiteral("abc"));
}

// A peer's text field in UTF-8 or in code page 949, cut at its size: UTF-8 when the bytes are UTF-8, else code page
// 949; a cut character is left out, never shown as a replacement character.
TEST(CU_Cp949, FieldsInEitherEncodingEndOnACharacter) {
    const struct {
        QByteArray Field;
        QString Text;
        bool Utf8; // what the shared decision says of the bytes up to the NUL
    } cases[] = {
        {QByteArray::fromHex("bfb5bef7bacebcad"), QStringLiteral("영업부서"), false}, // code page 949, field full
        {QByteArray::fromHex("bfb5bef7bace"), QStringLiteral("영업부"), false},
        {QByteArray::fromHex("bfb5bef7ba"), QStringLiteral("영업"), false}, // cut after a lead byte
        {QByteArray::fromHex("b0a1c7"), QStringLiteral("가"), false},       // cut after a lead byte UTF-8 also has
        {QByteArray::fromHex("8c63"), QStringLiteral("똠"), false},         // extended Hangul
        {QByteArray("\xEC\x98\x81\xEC\x97\x85\xEB\xB6", 8), QStringLiteral("영업"), false}, // UTF-8 "영업부" cut
        {QByteArray("\xEC\x98\x81\xEC\x97\x85\xEB", 7), QStringLiteral("영업"), false},     // cut after the lead
        {QByteArray("\xEC\x98\x81\xEC\x97\x85", 6), QStringLiteral("영업"), true},
        {QByteArray("ab\xF0\x9F\x98", 5), QStringLiteral("ab"), false}, // a four-byte one cut
        {QByteArray("GRP-ONE\0", 8), QStringLiteral("GRP-ONE"), true},
        {QByteArray("\xEC\x98\x81\0\xEC", 5), QStringLiteral("영"), true}, // the NUL ends it
        {QByteArray("12345678", 8), QStringLiteral("12345678"), true},
        {QByteArray("a\xFF"
                    "b",
                    3),
         QStringLiteral("ab"), false}, // a byte of neither: left out
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Field.toHex().toStdString());
        const QString text = ReadUtf8Field(c.Field.constData(), static_cast<std::size_t>(c.Field.size()));
        EXPECT_EQ(text, c.Text);
        EXPECT_FALSE(text.contains(QChar::ReplacementCharacter));
        const qsizetype nul = c.Field.indexOf('\0');
        EXPECT_EQ(StrictUtf8(nul >= 0 ? c.Field.first(nul) : c.Field).has_value(), c.Utf8);
    }
}

// A peer's text field said to be UTF-8 (a detection's group name) or either (its signature name): valid UTF-8 is
// UTF-8 even where code page 949 reads the same bytes as Hangul ("é" C3 A9 is "챕", "åä" C3 A5 C3 A4 is "책채");
// code page 949 only when the bytes are no UTF-8.
TEST(CU_Cp949, FieldsAreUtf8WhenTheyAreUtf8) {
    const struct {
        const char* Name;
        QByteArray Bytes;
        QString Text;
    } cases[] = {
        // UTF-8, though code page 949 also reads them.
        {"utf-8 ÄÖÜ", QStringLiteral("ÄÖÜ").toUtf8(), QStringLiteral("ÄÖÜ")},
        {"utf-8 é", QStringLiteral("é").toUtf8(), QStringLiteral("é")},
        {"utf-8 Ñ", QStringLiteral("Ñ").toUtf8(), QStringLiteral("Ñ")},
        {"utf-8 ß", QStringLiteral("ß").toUtf8(), QStringLiteral("ß")},
        {"utf-8 Ø", QStringLiteral("Ø").toUtf8(), QStringLiteral("Ø")},
        {"utf-8 ØÆ", QStringLiteral("ØÆ").toUtf8(), QStringLiteral("ØÆ")},
        {"utf-8 20°C", QStringLiteral("20°C").toUtf8(), QStringLiteral("20°C")},
        {"utf-8 © ACME", QStringLiteral("© ACME").toUtf8(), QStringLiteral("© ACME")},
        {"utf-8 Müller", QStringLiteral("Müller").toUtf8(), QStringLiteral("Müller")},
        {"utf-8 café", QStringLiteral("café").toUtf8(), QStringLiteral("café")},
        {"utf-8 Müller, Łódź", QStringLiteral("Müller, Łódź").toUtf8(), QStringLiteral("Müller, Łódź")},
        {"c3a5c3a4 is åä", QByteArray::fromHex("c3a5c3a4"), QStringLiteral("åä")},
        {"c2af is ¯", QByteArray::fromHex("c2af"), QStringLiteral("¯")},
        {"utf-8 Korean", QStringLiteral("책채").toUtf8(), QStringLiteral("책채")},
        {"ascii", QByteArray("Office-2"), QStringLiteral("Office-2")},
        // Code page 949: bytes that are no UTF-8.
        {"cp949 영업부서", QByteArray::fromHex("bfb5bef7bacebcad"), QStringLiteral("영업부서")},
        {"cp949 포트 스캔", QByteArray::fromHex("c6f7c6ae20bdbac4b5"), QStringLiteral("포트 스캔")},
        {"cp949 책채 beside 영업", StringToCp949(QStringLiteral("책채 영업")), QStringLiteral("책채 영업")},
        {"cp949 똠", QByteArray::fromHex("8c63"), QStringLiteral("똠")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(ReadUtf8Field(c.Bytes.constData(), static_cast<std::size_t>(c.Bytes.size())), c.Text);
    }
    // A field whose end cuts the second character keeps the first.
    const QByteArray cut = QByteArray::fromHex("c3a5c3");
    EXPECT_EQ(ReadUtf8Field(cut.constData(), static_cast<std::size_t>(cut.size())), QStringLiteral("å"));
}

} // namespace
} // namespace kro
