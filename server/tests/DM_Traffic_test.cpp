/*
 * Drives the traffic store with generated one-minute messages on a real test database, then checks
 * both places where the data can be: the device's slice in the server and the compressed hour rows
 * in the day's table. A message goes through Send into the slice, and the save of an hour moves
 * the slice into a row, which HourRows reads back and inflates for a byte-by-byte comparison. The
 * slice belongs to the device and outlives a pass over one layout, so tests that run both layouts
 * in one fixture give each its own hour and leave the slice empty for the next.
 */
#include "server/DM_Traffic.h"

#include "server/DM_ScheduleActions.h"
#include "server/tests/DataModuleFixture.h"

#include "common/CU_DateUtils.h"
#include "common/CU_Zlib.h"

#include <cstring>

namespace kro {
namespace {

using test::DataModuleTest;

// Agent traffic: one-minute messages of kinds 51 (24-port) and 52 (48-port) into the slice, and the hour rows.
class TrafficStoreTest : public DataModuleTest {
protected:
    struct LayoutCase {
        const char* Name;
        int MinuteSize;
        int ControlOffset;
        int RowSize;
        bool Wide;
    };
    // A row is sixty minutes laid end to end: 60 * 960 = 57600 and 60 * 2048 = 122880. In both
    // layouts the control offset leaves the last 32 bytes of minute 0 for the control block (960 -
    // 928 and 2048 - 2016).
    static constexpr LayoutCase kLayouts[] = {{"24-port", 960, 928, 57600, false},
                                              {"48-port", 2048, 2016, 122880, true}};

    void SetUp() override {
        DataModuleTest::SetUp();
        FOptions->SetDebug(true);
        // Built before Traffic, which takes a reference to it. The lambda reads the fixture's
        // clock at the time of the call, so a clock moved by a test is seen.
        Actions = std::make_unique<TDM_ScheduleActions>(Db(), *FOptions, Server.get(), [this] { return Clock.Now(); });
        Traffic = std::make_unique<TDM_Traffic>(TDM_TrafficParts{Db(), *Server, *Actions, FOptions.get()});
        Device(kDevice);
    }

    // A message whose minute data is a pattern of the minute and the byte's place (never zero).
    static QByteArray Message(const LayoutCase& L, int Minute, int Seed = 0) {
        // The first five bytes stay zero; the minute data starts at offset 5, which is why the
        // comparisons skip five bytes with mid(5).
        QByteArray m(5 + L.MinuteSize, '\0');
        for (int i = 0; i < L.MinuteSize; ++i) {
            // Values run from 1 to 251, so a stored byte never looks like an emptied one. Minute
            // 2, byte 3, seed 0 gives 1 + (14 + 39) % 251 = 54, and seed 5 gives 59. As 251 is
            // prime, two minutes of an hour, or two seeds of one minute, differ at every byte.
            m[5 + i] = static_cast<char>(1 + (Minute * 7 + i * 13 + Seed) % 251);
        }
        return m;
    }
    bool Send(const LayoutCase& L, const QDateTime& At, const QByteArray& Msg) {
        TEventSpoolerItem slot;
        slot.DeviceID = kDevice;
        slot.Device = Data(kDevice);
        // The message holds its minute only as a pattern, so this time is what decides the hour
        // and minute it is stored under.
        slot.Time = ToDateValue(At);
        return L.Wide ? Traffic->Do_Save_Traffic48Data(slot, Msg) : Traffic->Do_Save_Traffic24Data(slot, Msg);
    }
    // The inflated rows of a day's table for the device, by hour.
    std::map<int, QByteArray> HourRows(const QDate& Day) {
        std::map<int, QByteArray> rows;
        for (const QVariantMap& r : Rows(TableNames::Dated(QStringLiteral("Trf_"), Day))) {
            if (r.value(QStringLiteral("id")).toLongLong() != kDevice) {
                continue;
            }
            // The limit of 1048576 bytes is well above the larger image of 122880. A row that does
            // not inflate is reported as a failure and kept as an empty image, so later size or
            // minute checks fail too.
            const auto image = ZlibDecompress(r.value(QStringLiteral("traffic")).toByteArray(), 1 << 20);
            EXPECT_TRUE(image.has_value());
            rows[r.value(QStringLiteral("hh")).toInt()] = image.value_or(QByteArray());
        }
        return rows;
    }
    static TTrafficControl ControlOf(const QByteArray& Image, int Offset) {
        TTrafficControl c{};
        // Copied out because the offset in the byte array need not suit the alignment of the
        // structure. The image must reach past the block, so the caller checks its size first.
        std::memcpy(&c, Image.constData() + Offset, sizeof(c));
        return c;
    }
    // Minute M of an hour image equals the message of minute M (minute 0 without its control block).
    static void ExpectMinute(const LayoutCase& L, const QByteArray& Image, int M, const QByteArray& Msg) {
        const int size = M == 0 ? L.ControlOffset : L.MinuteSize;
        // Minute 2 of the 24-port layout starts at 2 * 960 = 1920. On an image that is too short,
        // mid returns fewer bytes and the comparison fails instead of reading past the end.
        EXPECT_EQ(Image.mid(M * L.MinuteSize, size), Msg.mid(5, size)) << L.Name << " minute " << M;
    }
    TTrafficSlice Slice() {
        TTrafficSlice s;
        Server->ID_Of(kDevice)->GetTrafficBuf(s);
        return s;
    }

    // Declared ahead of Traffic so that it is destroyed after the object that refers to it.
    std::unique_ptr<TDM_ScheduleActions> Actions;
    std::unique_ptr<TDM_Traffic> Traffic;
};

TEST_P(TrafficStoreTest, AFullHourIsStoredMinuteByMinuteAndTheNextHourStartsEmpty) {
    for (const LayoutCase& L : kLayouts) {
        SCOPED_TRACE(L.Name);
        const QDate day(2025, 3, 14);
        // Both layouts write to the same device and day table. With one hour for both, the check
        // for no row before minute 59 would find the row of the first layout.
        const int hour = L.Wide ? 13 : 12;
        for (int m = 0; m < 60; ++m) {
            ASSERT_TRUE(Send(L, QDateTime(day, QTime(hour, m, 30)), Message(L, m)));
            // The message of minute 59 itself closes the hour, so the row may be missing only up
            // to minute 58.
            if (m < 59) {
                EXPECT_EQ(HourRows(day).count(hour), 0u) << "no row before minute 59";
            }
        }
        const auto rows = HourRows(day);
        ASSERT_EQ(rows.count(hour), 1u);
        const QByteArray& image = rows.at(hour);
        ASSERT_EQ(image.size(), L.RowSize);
        for (int m = 0; m < 60; ++m) {
            ExpectMinute(L, image, m, Message(L, m));
        }
        const TTrafficControl c = ControlOf(image, L.ControlOffset);
        EXPECT_EQ(c.Hour, hour);
        EXPECT_EQ(c.Minute, 59);
        EXPECT_EQ(c.Day, DateToDayNumber(day));
        // For hour 12 this is the day number * 1440 + 720 + 59, so the block carries the time of
        // the last minute stored, not that of the hour's start.
        EXPECT_EQ(c.TotalMinutes, DateToDayNumber(day) * 1440 + hour * 60 + 59);

        // The slice is empty again but for its control block.
        const TTrafficSlice s = Slice();
        for (int m = 0; m < 60; ++m) {
            const int size = m == 0 ? L.ControlOffset : L.MinuteSize;
            EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(s.Bytes) + m * L.MinuteSize, size),
                      QByteArray(size, '\0'))
                << "minute " << m;
        }
    }
}

TEST_P(TrafficStoreTest, ALateMinute59ClosesTheHourBeforeAndTheNewHourStartsEmpty) {
    for (const LayoutCase& L : kLayouts) {
        SCOPED_TRACE(L.Name);
        const QDate day(2025, 3, 14);
        const int hour = L.Wide ? 21 : 20;
        for (int m = 0; m < 59; ++m) {
            ASSERT_TRUE(Send(L, QDateTime(day, QTime(hour, m, 10)), Message(L, m)));
        }
        // Minute 59's report is queued in minute 0 of the next hour.
        ASSERT_TRUE(Send(L, QDateTime(day, QTime(hour + 1, 0, 5)), Message(L, 59, 1)));
        auto rows = HourRows(day);
        ASSERT_EQ(rows.count(hour), 1u);
        EXPECT_EQ(rows.count(hour + 1), 0u);
        for (int m = 0; m < 59; ++m) {
            ExpectMinute(L, rows.at(hour), m, Message(L, m));
        }
        ExpectMinute(L, rows.at(hour), 59, Message(L, 59, 1));

        // The new hour goes on from minute 1; its minute 0 stays empty and the closed hour is not written again.
        ASSERT_TRUE(Send(L, QDateTime(day, QTime(hour + 1, 1, 5)), Message(L, 1, 2)));
        const TTrafficSlice s = Slice();
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(s.Bytes), L.ControlOffset),
                  QByteArray(L.ControlOffset, '\0'));
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(s.Bytes) + L.MinuteSize, L.MinuteSize),
                  Message(L, 1, 2).mid(5));
        const auto again = HourRows(day);
        EXPECT_EQ(again.count(hour + 1), 0u);
        // Comparing the images, and not just the row count, would also show a second save that
        // overwrote the closed hour with the new slice.
        EXPECT_EQ(again.at(hour), rows.at(hour));
        // Empty the slice for the next layout.
        Traffic->Save_HourTrafficData48(Data(kDevice), DateToDayNumber(day.addDays(1)), 0);
    }
}

TEST_P(TrafficStoreTest, AMinuteReportedTwiceKeepsTheHourWhole) {
    for (const LayoutCase& L : kLayouts) {
        SCOPED_TRACE(L.Name);
        const QDate day(2025, 3, 15);
        const int hour = L.Wide ? 7 : 6;
        // A switch whose minutes run a little short reports twice in some minutes of the server's clock, minute 59
        // among them: the later report of an open minute stands, and the hour closed at minute 59 keeps its minutes
        // with minute 59 as first reported.
        for (int m = 0; m < 60; ++m) {
            ASSERT_TRUE(Send(L, QDateTime(day, QTime(hour, m, 1)), Message(L, m)));
            // True for minutes 19, 39 and 59. Seed 5 makes the second report differ from the first
            // at every byte.
            if (m % 20 == 19) {
                ASSERT_TRUE(Send(L, QDateTime(day, QTime(hour, m, 59)), Message(L, m, 5)));
            }
        }
        const auto rows = HourRows(day);
        ASSERT_EQ(rows.count(hour), 1u);
        for (int m = 0; m < 60; ++m) {
            // Minutes 19 and 39 were still open at the second report, so seed 5 is expected there.
            // Minute 59 had already closed the hour, so its first report is expected.
            ExpectMinute(L, rows.at(hour), m, m == 19 || m == 39 ? Message(L, m, 5) : Message(L, m));
        }
        // The next hour starts empty.
        ASSERT_TRUE(Send(L, QDateTime(day, QTime(hour + 1, 0, 30)), Message(L, 0, 6)));
        // The second report of minute 59 came after the hour was saved. It must not stay in the
        // slice, or it would turn up as minute 59 of the next hour.
        const TTrafficSlice s = Slice();
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(s.Bytes) + 59 * L.MinuteSize, L.MinuteSize),
                  QByteArray(L.MinuteSize, '\0'));
        EXPECT_EQ(HourRows(day).count(hour + 1), 0u);
        Traffic->Save_HourTrafficData48(Data(kDevice), DateToDayNumber(day.addDays(1)), 0);
    }
}

TEST_P(TrafficStoreTest, AnHourThatMissedItsLastMinutesIsStoredNotCarriedIntoTheNext) {
    const LayoutCase& L = kLayouts[0];
    const QDate day(2025, 3, 14);
    ASSERT_TRUE(Send(L, QDateTime(day, QTime(8, 10, 0)), Message(L, 10)));
    ASSERT_TRUE(Send(L, QDateTime(day, QTime(8, 11, 0)), Message(L, 11)));
    // The switch was silent from 8:12 to 9:04.
    ASSERT_TRUE(Send(L, QDateTime(day, QTime(9, 5, 0)), Message(L, 5, 3)));
    const auto rows = HourRows(day);
    ASSERT_EQ(rows.count(8), 1u);
    ExpectMinute(L, rows.at(8), 10, Message(L, 10));
    ExpectMinute(L, rows.at(8), 11, Message(L, 11));
    const TTrafficSlice s = Slice();
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(s.Bytes) + 10 * L.MinuteSize, L.MinuteSize),
              QByteArray(L.MinuteSize, '\0'))
        << "minute 10 of hour 8 carried into hour 9";
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(s.Bytes) + 5 * L.MinuteSize, L.MinuteSize),
              Message(L, 5, 3).mid(5));
}

TEST_P(TrafficStoreTest, AnHourRowIsReplacedInOneTransaction) {
    const LayoutCase& L = kLayouts[1];
    const QDate day(2025, 3, 14);
    const QString table = TableNames::Dated(QStringLiteral("Trf_"), day);
    // A row with the same device and hour is already there, so the save has to replace it. Its
    // text is not compressed data, so HourRows would report it if it survived.
    Exec(QStringLiteral("INSERT INTO [TableName] (ID, HH, Traffic) VALUES(:pID, :pHH, :pT)"),
         {{QStringLiteral("pID"), kDevice}, {QStringLiteral("pHH"), 3}, {QStringLiteral("pT"), QByteArray("old")}},
         table);
    for (int m = 0; m < 60; ++m) {
        ASSERT_TRUE(Send(L, QDateTime(day, QTime(3, m, 0)), Message(L, m)));
    }
    const auto rows = HourRows(day);
    ASSERT_EQ(Count(table), 1);
    ExpectMinute(L, rows.at(3), 42, Message(L, 42));

    // A table whose rows cannot take a whole hour: the insert fails after the delete, and the old row stays.
    const QDate other(2025, 3, 20);
    const QString narrow = TableNames::Dated(QStringLiteral("Trf_"), other);
    const QString blob = GetParam() == "postgres" ? QStringLiteral("BYTEA") : QStringLiteral("BLOB");
    // The three bytes of the old row pass the check, while the compressed hour is meant to be too
    // long for it.
    Exec(QStringLiteral("CREATE TABLE [TableName] (ID BIGINT, HH INTEGER, Traffic %1 CHECK (length(Traffic) < 100),"
                        " PRIMARY KEY (ID, HH))")
             .arg(blob),
         {}, narrow);
    Exec(QStringLiteral("INSERT INTO [TableName] (ID, HH, Traffic) VALUES(:pID, :pHH, :pT)"),
         {{QStringLiteral("pID"), kDevice}, {QStringLiteral("pHH"), 4}, {QStringLiteral("pT"), QByteArray("old")}},
         narrow);
    const auto failures = [] { return test::DailyLogText().count(" Save Hour TrafficData 48 : 1001 / 4 / "); };
    // The daily log may already hold such lines, so the test compares the count before and after.
    const auto failedBefore = failures();
    for (int m = 0; m < 60; ++m) {
        // The message of minute 59 is also accepted although its save fails; the failure shows
        // only in the log and in the row that stays.
        ASSERT_TRUE(Send(L, QDateTime(other, QTime(4, m, 0)), Message(L, m)));
    }
    const auto kept = Rows(narrow);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].value(QStringLiteral("traffic")).toByteArray(), QByteArray("old"));
    EXPECT_EQ(failures(), failedBefore + 1);
}

TEST_P(TrafficStoreTest, BadMessagesAreLoggedAndChangeNothing) {
    const LayoutCase& L = kLayouts[0];
    const auto failures = [] { return test::DailyLogText().count("Do Save Traffic24 Data : "); };
    const auto failedBefore = failures();
    const TTrafficSlice before = Slice();
    // A 24-port message has 5 + 960 bytes, so 100 bytes are refused by length alone.
    EXPECT_FALSE(Send(L, QDateTime(QDate(2025, 3, 14), QTime(5, 1)), QByteArray(100, 'x')));
    // This slot has a time but no device. The message sent with it is well formed, so the slot
    // must be the reason for the refusal.
    TEventSpoolerItem stray;
    stray.Time = ToDateValue(QDateTime(QDate(2025, 3, 14), QTime(5, 1)));
    EXPECT_FALSE(Traffic->Do_Save_Traffic24Data(stray, Message(L, 1)));
    const TTrafficSlice after = Slice();
    EXPECT_EQ(std::memcmp(before.Bytes, after.Bytes, sizeof(before.Bytes)), 0);
    EXPECT_EQ(failures(), failedBefore + 2);
}

// Each test runs once for each engine; the parameter is the engine's name, which the fixture uses
// to open the database.
INSTANTIATE_TEST_SUITE_P(Engines, TrafficStoreTest, ::testing::ValuesIn(test::DatabaseEngines()), test::EngineName);

} // namespace
} // namespace kro
