#include "common/CU_Cp949.h"

#include <gtest/gtest.h>

#include <cstring>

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

// A peer's UTF-8 field cut at its size: the cut character is left out, never shown as a replacement character.
TEST(CU_Cp949, Utf8FieldsEndOnACharacter) {
    const struct {
        QByteArray Field;
        QString Text;
    } cases[] = {
        {QByteArray("\xEC\x98\x81\xEC\x97\x85\xEB\xB6", 8), QStringLiteral("영업")}, // "영업부" cut at 8 bytes
        {QByteArray("\xEC\x98\x81\xEC\x97\x85\xEB", 7), QStringLiteral("영업")},     // cut after the lead byte
        {QByteArray("ab\xF0\x9F\x98", 5), QStringLiteral("ab")},                     // a four-byte one cut
        {QByteArray("GRP-ONE\0", 8), QStringLiteral("GRP-ONE")},
        {QByteArray("\xEC\x98\x81\0\xEC", 5), QStringLiteral("영")}, // the NUL ends it
        {QByteArray("a\xFF"
                    "b\xC3\xA9",
                    5),
         QStringLiteral("ab\u00E9")}, // no UTF-8 byte: left out
        {QByteArray("12345678", 8), QStringLiteral("12345678")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Field.toHex().toStdString());
        const QString text = ReadUtf8Field(c.Field.constData(), static_cast<std::size_t>(c.Field.size()));
        EXPECT_EQ(text, c.Text);
        EXPECT_FALSE(text.contains(QChar::ReplacementCharacter));
    }
}

} // namespace
} // namespace kro
