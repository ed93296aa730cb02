/*
 * Pins the byte layout of two stored records, a schedule task of 104 bytes and a report option
 * block of 208 bytes. The tests fill a record, serialize it and compare it with an image built
 * independently by a small byte writer, then read bytes back to check the other direction. They
 * also cover text cut to its field, input that is too short or too long, and the ranges a task
 * must keep. The tests share no changing state, so their order does not matter.
 */
#include "common/ScheduleRecords.h"

#include <QtEndian>

#include <gtest/gtest.h>

#include <cstring>

namespace kro {
namespace {

// The code page 949 bytes of U+D55C.
const QByteArray kHan("\xC7\xD1", 2);

// A zero buffer of Size bytes with the little-endian values and byte runs written at their offsets.
class TBytes {
public:
    // The size is fixed here and the writers do not grow the buffer or check against it, so an
    // offset plus the length written must stay within Size. Offsets left unwritten stay zero,
    // which makes the comparison cover padding and unset fields too.
    explicit TBytes(int Size) : FBytes(Size, '\0') {}
    TBytes& I32(int Offset, std::int32_t Value) {
        qToLittleEndian(Value, FBytes.data() + Offset);
        return *this;
    }
    TBytes& I64(int Offset, std::int64_t Value) {
        qToLittleEndian(Value, FBytes.data() + Offset);
        return *this;
    }
    TBytes& At(int Offset, const QByteArray& Run) {
        std::memcpy(FBytes.data() + Offset, Run.constData(), static_cast<std::size_t>(Run.size()));
        return *this;
    }
    // The cast keeps the low eight bits, so values above 127 such as 0xFF can be passed as plain
    // ints.
    TBytes& Byte(int Offset, int Value) { return At(Offset, QByteArray(1, static_cast<char>(Value))); }
    // Returns a reference into this object. The tests copy it into a QByteArray in the same
    // statement that creates the temporary; binding it to a reference instead would leave it
    // dangling.
    const QByteArray& Bytes() const { return FBytes; }

private:
    QByteArray FBytes;
};

TEST(ScheduleRecords, TaskRecordGoldenBytes) {
    const struct {
        const char* Case;
        QString Name;
        QByteArray Stored; // length byte and text
    } cases[] = {
        {"60 characters", QString(60, QLatin1Char('a')), QByteArray(1, '\x3c') + QByteArray(60, 'a')},
        {"61 characters cut to 60", QString(61, QLatin1Char('b')), QByteArray(1, '\x3c') + QByteArray(60, 'b')},
        // 61 bytes: the last double-byte character does not fit and goes whole.
        {"Korean cut on a character", QStringLiteral("x") + QString(30, QChar(0xD55C)),
         QByteArray(1, '\x3b') + QByteArray("x") + kHan.repeated(29)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        TScheduleTask t = TScheduleTask::New(ttConfigBackup);
        t.SetName(c.Name);
        t.ScheduleType = skMonthly;
        t.DayOfWeek = kLastDayOfMonth;
        // 82800 + 3540 = 86340 seconds since midnight, the number expected at offset 72.
        t.RunTime = 23 * 3600 + 59 * 60;
        t.Overwrite = 1;
        const QByteArray expected = TBytes(104)
                                        .I32(0, -1)
                                        .Byte(4, 1)
                                        .At(5, c.Stored)
                                        .Byte(66, 2)
                                        .I32(68, 32)
                                        .I32(72, 86340)
                                        .I32(92, 1)
                                        .I32(96, -1)
                                        .I32(100, -1)
                                        .Bytes();
        // Compared as spaced hex so that a mismatch prints readable bytes.
        EXPECT_EQ(t.ToBytes().toHex(' '), expected.toHex(' '));
        const auto back = TScheduleTask::FromBytes(expected + QByteArray(36, '\xff')); // a frame's tail is ignored
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->ToBytes(), expected);
        // The first letter of the case text selects the expected length, so renaming a case can
        // break this check. The Korean name keeps 30 characters: one x and 29 double-byte
        // characters, 1 + 58 = 59 bytes.
        EXPECT_EQ(back->Name(), c.Name.left(c.Case[0] == 'K' ? 30 : 60));
    }
    // One byte short of a full record gives no task at all, unlike the report block, which fills
    // in defaults.
    EXPECT_FALSE(TScheduleTask::FromBytes(QByteArray(103, '\0')).has_value());
    // A length byte beyond the field reads no further than the field.
    TScheduleTask k = TScheduleTask::New(ttReport);
    std::memset(k.ScheduleName + 1, 'n', 60);
    // Element 0 is the length and the text starts at element 1, so the claimed 255 must be held to
    // the 60 bytes of the field.
    k.ScheduleName[0] = 255;
    EXPECT_EQ(k.Name().size(), 60);
}

// The rows sit on the edges of the ranges: run time 0 to 86399, weekly day 1 to 7, monthly day up
// to kLastDayOfMonth. The meaning of the day depends on the kind: 0 passes for a daily task and
// fails for a weekly one.
TEST(ScheduleRecords, RecordsOutOfRangeAreRefused) {
    const struct {
        std::uint8_t Type;
        std::uint8_t Kind;
        std::int32_t Day;
        std::int32_t RunTime;
        bool Valid;
    } cases[] = {
        {ttConfigBackup, skDaily, 0, 0, true},
        {ttReport, skWeekly, 7, 86399, true},
        {ttReport, skMonthly, kLastDayOfMonth, 0, true},
        {ttPhoneList, skManually, 0, 0, true},
        {ttDatabaseBackup, skWeekly, 1, 3600, true},
        {7, skDaily, 1, 0, false},
        {ttReport, 5, 1, 0, false},
        {ttReport, skWeekly, 0, 0, false},
        {ttReport, skWeekly, 8, 0, false},
        {ttReport, skMonthly, 33, 0, false},
        {ttReport, skDaily, 1, 86400, false},
        {ttReport, skDaily, 1, -1, false},
    };
    for (const auto& c : cases) {
        TScheduleTask t = TScheduleTask::New(c.Type);
        t.ScheduleType = c.Kind;
        t.DayOfWeek = c.Day;
        t.RunTime = c.RunTime;
        // Invalid returns a text that is empty for a good record. The int casts print the one-byte
        // fields as numbers rather than characters.
        EXPECT_EQ(t.Invalid().isEmpty(), c.Valid) << int(c.Type) << " " << int(c.Kind) << " " << c.Day << " "
                                                  << c.RunTime << " " << t.Invalid().toStdString();
    }
}

TEST(ScheduleRecords, ReportBlockGoldenBytes) {
    TReportOptionData d = TReportOptionData::New();
    // Four different bytes make the byte order visible: the block starts 0D 0C 0B 0A.
    d.NodeID = 0x0A0B0C0D;
    d.Term = TReportOptionData::Weekly;
    d.Title = QString(100, QLatin1Char('t')); // cut to 99
    d.ToCSV = true;
    d.QueryMethods = 0xFF; // bits 5 to 7 are never written
    d.DetailMethods = TReportOptionData::BySource | TReportOptionData::ByDestPort;
    d.SortOrder = 3;
    d.PortSelect[0] = true;
    d.PortSelect[27] = true;
    d.PortSelect[49] = true;
    QByteArray ports(64, '\0');
    // Each port has a whole byte, so indexes 0, 27 and 49 land at offsets 131, 158 and 180 of the
    // block.
    ports[0] = ports[27] = ports[49] = 1;
    const QByteArray expected = TBytes(208)
                                    .I32(0, 0x0A0B0C0D)
                                    .Byte(4, 1)
                                    .Byte(5, 99)
                                    .At(6, QByteArray(99, 't'))
                                    .Byte(105, 1)
                                    .Byte(128, 0x1F)
                                    .Byte(129, 0x14)
                                    .Byte(130, 3)
                                    .At(131, ports)
                                    .Byte(195, 1)
                                    .Bytes();
    EXPECT_EQ(d.ToBlob().toHex(' '), expected.toHex(' '));

    // A Korean title is cut on a character: 50 characters are 100 bytes, 49 of them fit.
    d.Title = QString(50, QChar(0xD55C));
    const QByteArray korean = d.ToBlob();
    EXPECT_EQ(static_cast<std::uint8_t>(korean[5]), 98);
    // Reads the whole 99-byte text field, so the last byte is shown to be zero and not the first
    // half of a cut character.
    EXPECT_EQ(korean.mid(6, 99), kHan.repeated(49) + QByteArray(1, '\0'));
    EXPECT_EQ(TReportOptionData::FromBlob(korean).Title, QString(49, QChar(0xD55C)));
}

TEST(ScheduleRecords, ReportBlockRoundTripAndShortBlobs) {
    TReportOptionData d = TReportOptionData::New();
    d.NodeID = 12;
    d.Term = TReportOptionData::Monthly;
    d.Title = QStringLiteral("Core ") + QString(3, QChar(0xD55C));
    // 46000 days are 3974400000 seconds, beyond a signed 32-bit value, so the LL suffix is needed
    // and a field narrowed to that type would fail the round trip. PeriodTo is the last second of
    // the same day.
    d.PeriodFrom = 46000LL * 86400;
    d.PeriodTo = 46001LL * 86400 - 1;
    d.QueryMethods = TReportOptionData::ByDevice | TReportOptionData::BySignature;
    d.DetailMethods = TReportOptionData::ByDevice;
    d.SortOrder = 2;
    d.PortSelect[63] = true;
    d.Manager01 = 77;
    d.Manager02 = -1;
    const TReportOptionData back = TReportOptionData::FromBlob(d.ToBlob());
    EXPECT_EQ(back.NodeID, 12);
    EXPECT_EQ(back.Term, TReportOptionData::Monthly);
    EXPECT_EQ(back.Title, d.Title);
    EXPECT_FALSE(back.ToCSV);
    EXPECT_EQ(back.PeriodFrom, d.PeriodFrom);
    EXPECT_EQ(back.PeriodTo, d.PeriodTo);
    EXPECT_EQ(back.QueryMethods, d.QueryMethods);
    EXPECT_EQ(back.DetailMethods, d.DetailMethods);
    EXPECT_EQ(back.SortOrder, 2);
    // Selected ports count from 1 while the array counts from 0, so index 63 comes back as 64.
    EXPECT_EQ(back.SelectedPorts(), std::vector<int>{64});
    EXPECT_EQ(back.Manager01, 77);
    EXPECT_EQ(back.Manager02, -1);

    // A blob shorter than the block reads with the defaults beyond its end; an empty one has no target.
    EXPECT_EQ(TReportOptionData::FromBlob(QByteArray()).NodeID, -1);
    // At 110 bytes the node and the title field, which ends before offset 105, are still whole,
    // while the query methods at offset 128 are gone and read as 0.
    const TReportOptionData cut = TReportOptionData::FromBlob(d.ToBlob().left(110));
    EXPECT_EQ(cut.NodeID, 12);
    EXPECT_EQ(cut.Title, d.Title);
    EXPECT_EQ(cut.QueryMethods, 0);
    EXPECT_EQ(cut.Manager01, -1);
    // A longer blob: only the first 208 bytes count.
    EXPECT_EQ(TReportOptionData::FromBlob(d.ToBlob() + QByteArray(50, '\x7f')).Manager01, 77);
}

} // namespace
} // namespace kro
