#include "common/db/TableNames.h"
#include "common/db/tests/SchemaTestFixture.h"

#include <QFile>

namespace kro {
namespace {

using test::SchemaTest;

class DatedTablesTest : public SchemaTest {
protected:
    QSet<QString> DatedTables() {
        QSet<QString> dated;
        for (const QString& t : Tables()) {
            if (TableNames::FamilyOf(t)) {
                dated << t;
            }
        }
        return dated;
    }
    // The tables a start creates on Day, with the yearly and monthly tables of the years and months given.
    static QSet<QString> Expected(const QStringList& Years, const QStringList& Months, const QList<QDate>& Days) {
        QSet<QString> names;
        for (const QString& y : Years) {
            names << QStringLiteral("UserLog_") + y << QStringLiteral("BackupLog_") + y;
        }
        for (const QString& m : Months) {
            names << QStringLiteral("SysRes_") + m << QStringLiteral("KROLog_") + m;
        }
        for (const QDate& d : Days) {
            for (const char* p : {"Alert_", "AlertMgmt_", "MDS_", "MDSL_", "MDSS_", "Trf_", "TrfB_", "SLog_"}) {
                names << TableNames::Dated(QString::fromLatin1(p), d);
            }
        }
        return names;
    }
    void DateChange() {
        QString err;
        ASSERT_TRUE(Schema().CreateDateTables(&err)) << qPrintable(err);
    }
    int IndexCount(const QString& Pattern) {
        return Scalar(Db().Engine() == TDbEngine::SQLite
                          ? QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND "
                                           "lower(name) LIKE '%1'")
                                .arg(Pattern)
                          : QStringLiteral("SELECT COUNT(*) FROM pg_indexes WHERE indexname LIKE '%1'").arg(Pattern))
            .toInt();
    }
};

TEST_P(DatedTablesTest, CreatedAheadAcrossAYearEnd) {
    BaseRun();
    FNow = QDateTime(QDate(2024, 12, 30), QTime(0, 0, 1));
    DateChange();
    EXPECT_EQ(DatedTables(), Expected({"2024", "2025"}, {"202412", "202501"},
                                      {QDate(2024, 12, 30), QDate(2024, 12, 31), QDate(2025, 1, 1)}));
    EXPECT_TRUE(FLog.contains(QStringLiteral("Check Month Table : End")));
    EXPECT_TRUE(FLog.contains(QStringLiteral("Create Table : UserLog_2025")));
    // Each day's alert table has an index of its own.
    EXPECT_EQ(IndexCount(QStringLiteral("alert_2024123%_idx1")), 2);
    EXPECT_EQ(IndexCount(QStringLiteral("mds_%_idx1")), 3);

    // The next date change adds only the newest day; a second call on the same day adds nothing.
    FNow = FNow.addDays(1);
    DateChange();
    DateChange();
    EXPECT_EQ(DatedTables(),
              Expected({"2024", "2025"}, {"202412", "202501"},
                       {QDate(2024, 12, 30), QDate(2024, 12, 31), QDate(2025, 1, 1), QDate(2025, 1, 2)}));
    EXPECT_EQ(FLog.filter(QStringLiteral("Check Month Table : End")).size(), 3);
}

TEST_P(DatedTablesTest, CreatedAheadAcrossAMonthEnd) {
    BaseRun();
    FNow = QDateTime(QDate(2024, 2, 28), QTime(23, 59));
    DateChange();
    EXPECT_EQ(DatedTables(), Expected({"2024", "2025"}, {"202402", "202403"},
                                      {QDate(2024, 2, 28), QDate(2024, 2, 29), QDate(2024, 3, 1)}));
}

TEST_P(DatedTablesTest, RetentionDropsExactlyTheDailyTablesPastTheLimit) {
    BaseRun();
    FNow = QDateTime(QDate(2025, 1, 10), QTime(12, 0));
    for (const QString& t :
         {QStringLiteral("Trf_20240110"), QStringLiteral("Trf_20240111"), QStringLiteral("TrfB_20240109"),
          QStringLiteral("Alert_20240110"), QStringLiteral("AlertMgmt_20240109"), QStringLiteral("MDS_20240101"),
          QStringLiteral("MDSL_20240101"), QStringLiteral("MDSS_20240101"), QStringLiteral("SLog_20240110"),
          QStringLiteral("UserLog_2023"), QStringLiteral("SysRes_202301"), QStringLiteral("KROLog_202301")}) {
        Schema().Columns().CreateTable(t);
    }
    // Backup and log files of the same age.
    const struct {
        const char* File;
        int DaysAgo;
        bool Kept;
    } files[] = {{"Data_backup/a.bak", 366, false},
                 {"Data_backup/b.bak", 365, true},
                 {"Log/KRO-1.Log", 400, false},
                 {"Log/KRO-2.Log", 1, true},
                 {"Log/keep.txt", 400, true}};
    for (const auto& f : files) {
        FHome.WriteFile(QString::fromLatin1(f.File), "x");
        QFile file(FHome.FilePath(QString::fromLatin1(f.File)));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(FNow.addDays(-f.DaysAgo), QFileDevice::FileModificationTime));
    }
    QString err;
    ASSERT_TRUE(Schema().CleanOldData(&err)) << qPrintable(err);
    const QSet<QString> tables = Tables();
    for (const char* gone : {"Trf_20240110", "TrfB_20240109", "Alert_20240110", "AlertMgmt_20240109", "MDS_20240101",
                             "MDSL_20240101", "MDSS_20240101", "SLog_20240110"}) {
        EXPECT_FALSE(tables.contains(QString::fromLatin1(gone))) << gone;
    }
    for (const char* kept : {"Trf_20240111", "UserLog_2023", "SysRes_202301", "KROLog_202301", "MDS_Tmp", "Device"}) {
        EXPECT_TRUE(tables.contains(QString::fromLatin1(kept))) << kept;
    }
    EXPECT_TRUE(FLog.contains(QStringLiteral("Drop Old Table[ 20240111 ] : 8 Droped "))) << qPrintable(FLog.join('|'));
    EXPECT_TRUE(FLog.contains(QStringLiteral("Delete Old Log File")));
    for (const auto& f : files) {
        EXPECT_EQ(QFile::exists(FHome.FilePath(QString::fromLatin1(f.File))), f.Kept) << f.File;
    }
    EXPECT_FALSE(Schema().TableList().contains(QStringLiteral("Trf_20240110")));
}

// Tables that only look dated (a copy, a misspelt day, another prefix) are never dropped by retention.
TEST_P(DatedTablesTest, RetentionKeepsTablesThatOnlyLookDated) {
    BaseRun();
    FNow = QDateTime(QDate(2025, 1, 10), QTime(12, 0));
    const QStringList lookAlikes{QStringLiteral("Trf_20240101_copy"), QStringLiteral("Trf_2024010x"),
                                 QStringLiteral("TrfX_20240101"), QStringLiteral("Alert_20240231")};
    for (const QString& t : lookAlikes) {
        Exec(QStringLiteral("CREATE TABLE ") + Db().Quote(t) + QStringLiteral(" (x INTEGER)"));
    }
    Schema().Columns().CreateTable(QStringLiteral("Trf_20240101"));
    QString err;
    ASSERT_TRUE(Schema().CleanOldData(&err)) << qPrintable(err);
    const QSet<QString> tables = Tables();
    EXPECT_FALSE(tables.contains(QStringLiteral("Trf_20240101")));
    const QStringList left(tables.begin(), tables.end());
    for (const QString& t : lookAlikes) {
        EXPECT_TRUE(left.contains(t, Qt::CaseInsensitive))
            << qPrintable(t); // PostgreSQL keeps foreign names in lower case
    }
    EXPECT_TRUE(FLog.contains(QStringLiteral("Drop Old Table[ 20240111 ] : 1 Droped "))) << qPrintable(FLog.join('|'));
}

TEST_P(DatedTablesTest, ZeroOrNegativeRetentionKeepsTodayAndAhead) {
    BaseRun();
    FNow = QDateTime(QDate(2025, 1, 10), QTime(12, 0));
    for (int days : {0, -7}) {
        FKeepDays = days;
        Schema().Columns().CreateTable(QStringLiteral("Trf_20250109"));
        DateChange(); // creates today's tables and two days ahead, then drops
        const QSet<QString> tables = Tables();
        EXPECT_FALSE(tables.contains(QStringLiteral("Trf_20250109"))) << days;
        for (const char* kept : {"Trf_20250110", "Alert_20250110", "SLog_20250111", "MDS_20250112"}) {
            EXPECT_TRUE(tables.contains(QString::fromLatin1(kept))) << kept << " " << days;
        }
    }
}

TEST_P(DatedTablesTest, DetectionTablesOnDemandAlsoWhenTheyExist) {
    BaseRun();
    Schema().CreateDetectTables(7, QDate(2024, 1, 3), 4);
    QSet<QString> want;
    for (int d = 3; d <= 7; ++d) {
        for (const char* p : {"MDS_", "MDSL_", "MDSS_"}) {
            want << TableNames::Dated(QString::fromLatin1(p), QDate(2024, 1, d));
        }
    }
    EXPECT_EQ(DatedTables(), want);
    EXPECT_TRUE(FLog.contains(QStringLiteral("Create MDS Table : 7/20240107")));
    // The same days again: the tables are there, which is no error.
    FLog.clear();
    Exec(QStringLiteral("INSERT INTO MDS_20240105 (DEVICE_ID, DetectTime, SeqNo, DetectDate, Duration, SvTime1, "
                        "SvTime2, ParentGrp) VALUES (1, 2, 3, 4, 5, 6, 7, 8)"));
    Schema().CreateDetectTables(7, QDate(2024, 1, 3), 4);
    EXPECT_EQ(FLog, QStringList{QStringLiteral("Create MDS Table : 7/20240107")});
    EXPECT_EQ(Count(QStringLiteral("MDS_20240105")), 1);
    Schema().CreateDetectTables(7, QDate(2024, 1, 3), -1);
    EXPECT_EQ(FLog.size(), 1);
}

TEST_P(DatedTablesTest, OldAlertTableGetsItsColumn) {
    BaseRun();
    FNow = QDateTime(QDate(2024, 5, 6), QTime(8, 0));
    Exec(QStringLiteral("CREATE TABLE Alert_20240506 (TicketNo BIGINT PRIMARY KEY, LogDate INTEGER NOT NULL, "
                        "LogTime INTEGER NOT NULL, DEVICE_ID INTEGER NOT NULL)"));
    Exec(QStringLiteral("INSERT INTO Alert_20240506 VALUES (1, 2, 3, 4)"));
    FSchema.reset();
    BaseRun(); // reads the list with the old table on it
    DateChange();
    EXPECT_TRUE(Schema().Columns().FieldExists(QStringLiteral("Alert_20240506"), QStringLiteral("LogCode3")));
    EXPECT_EQ(Count(QStringLiteral("Alert_20240506")), 1);
}

INSTANTIATE_TEST_SUITE_P(Engines, DatedTablesTest, ::testing::ValuesIn(test::DatabaseEngines()), test::EngineName);

} // namespace
} // namespace kro
