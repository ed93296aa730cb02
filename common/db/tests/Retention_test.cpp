/*
 * Checks how old data is dropped: which day is the cut-off, which daily tables lie before it, and
 * which files in a folder are past their limit. The table tests pass name lists and a cut-off date
 * straight to ExpiredTables, so they need no database. The file tests write real files into a
 * temporary home, set their modification times back from a fixed noon, and then compare both the
 * returned count and what is left on disk.
 */
#include "common/db/Retention.h"
#include "testing/TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace kro {
namespace {

// The cut-off is today minus the days to keep: 365 days before 10 January 2025 is 11 January 2024,
// not the 10th, because 29 February 2024 lies between. Zero and negative counts give today, so the
// cut-off cannot move into the future and expire current data.
TEST(Retention, CutOffNeverPassesToday) {
    const QDate today(2025, 1, 10);
    EXPECT_EQ(RetentionCutOff(today, 365), QDate(2024, 1, 11));
    EXPECT_EQ(RetentionCutOff(today, 1), QDate(2025, 1, 9));
    EXPECT_EQ(RetentionCutOff(today, 0), today);
    EXPECT_EQ(RetentionCutOff(today, -5), today);
}

TEST(Retention, ExpiredTablesByPrefixAndOrder) {
    const QStringList tables{
        "Alert_20240110", "Alert_20240111", "AlertMgmt_20240110", "Device",        "KROLog_202301", "MDS_20240101",
        "MDS_Tmp",        "MDSL_20240101",  "MDSS_20240101",      "SLog_20231231", "SysRes_202301", "Trf_20240110",
        "Trf_20240111",   "TrfB_20240110",  "TrfB_20991231",      "UserLog_2023",  "trf_20240101",  "Trf_old",
        "BackupLog_2020",
    };
    // The cut-off day itself is kept: Alert_20240110 expires and Alert_20240111 stays. Names with
    // only a month or year, such as KROLog_202301, stay however old they are.
    const QStringList expired = ExpiredTables(tables, QDate(2024, 1, 11));
    // Prefix by prefix, each walked from the end of the list.
    EXPECT_EQ(expired, (QStringList{"Trf_20240110", "TrfB_20240110", "Alert_20240110", "AlertMgmt_20240110",
                                    "MDS_20240101", "MDSL_20240101", "MDSS_20240101", "SLog_20231231"}));
    EXPECT_TRUE(ExpiredTables(tables, QDate(2000, 1, 1)).isEmpty());
}

// Only a family prefix followed by a real day, and nothing more, is a daily table; every other name stays.
TEST(Retention, OnlyWholeDailyNamesExpire) {
    const struct {
        const char* Name;
        bool Expired;
    } cases[] = {
        {"Alert_20240101", true},     {"Alert_2024010x", false},    {"Alert_20240101_copy", false},
        {"AlertX_20240101", false},   {"Alert_2024011", false},     {"Alert_202401011", false},
        {"Alert_20240230", false},    {"Alert_20241301", false},    {"Alert_00000000", false},
        {"Alert_-2024010", false},    {"Alert_ 2024010", false},    {"alert_20240101", false},
        {"xAlert_20240101", false},   {"Alert__20240101", false},   {"SLog_20231231", true},
        {"MDSS_20240110", true},      {"MDSS_20240110x", false},    {"Trf_20240111", false},
        {"TrfB_20240110_old", false}, {"AlertMgmt_20240105", true},
    };
    for (const auto& c : cases) {
        const QString name = QString::fromLatin1(c.Name);
        const QStringList expired = ExpiredTables({name}, QDate(2024, 1, 11));
        EXPECT_EQ(expired.contains(name), c.Expired) << c.Name;
        // A name must not be listed twice, even though some prefixes begin alike, as Alert and
        // AlertMgmt do.
        EXPECT_LE(expired.size(), 1) << c.Name;
    }
}

class FilePurge : public ::testing::Test {
protected:
    // Creates the file with its parent path and sets its modification time; setFileTime works only
    // on an open file, hence the reopening.
    QString Make(const QString& Relative, const QDateTime& Written) {
        FHome.WriteFile(Relative, "x");
        const QString path = FHome.FilePath(Relative);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadWrite));
        EXPECT_TRUE(f.setFileTime(Written, QFileDevice::FileModificationTime));
        return path;
    }
    test::TempHome FHome;
    const QDateTime FNow{QDate(2025, 1, 10), QTime(12, 0)};
};

// The limit is exclusive: 366 days old goes, exactly 365 stays. The pattern ignores case and
// reaches hidden files, but subfolders are not entered, so three files go.
TEST_F(FilePurge, DeletesExactlyTheFilesPastTheLimit) {
    const struct {
        const char* Name;
        int DaysAgo;
        bool Deleted;
    } cases[] = {
        {"b/old.bak", 366, true},      {"b/limit.bak", 365, false},  {"b/today.bak", 0, false},
        {"b/OLD2.BAK", 400, true},     {"b/.hidden.bak", 400, true}, {"b/old.txt", 400, false},
        {"b/sub/old.bak", 400, false},
    };
    std::vector<QString> paths;
    for (const auto& c : cases) {
        paths.push_back(Make(QString::fromLatin1(c.Name), FNow.addDays(-c.DaysAgo)));
    }
    EXPECT_EQ(DeleteOldFiles(FHome.FilePath(QStringLiteral("b")), QStringLiteral("*.bak"), 365, FNow), 3);
    for (size_t i = 0; i < paths.size(); ++i) {
        EXPECT_EQ(QFile::exists(paths[i]), !cases[i].Deleted) << cases[i].Name;
    }
    // A missing folder counts as nothing deleted.
    EXPECT_EQ(DeleteOldFiles(FHome.FilePath(QStringLiteral("missing")), QStringLiteral("*.bak"), 365, FNow), 0);
}

TEST_F(FilePurge, ZeroOrNegativeRetentionKeepsTodaysFiles) {
    // Both files are made anew in each round, since the purge removes yesterday's. Today's file is
    // an hour older than FNow and still stays, so with zero days the day decides, not the hour.
    for (int days : {0, -3}) {
        const QString yesterday = Make(QStringLiteral("l/yesterday.Log"), FNow.addDays(-1));
        const QString today = Make(QStringLiteral("l/today.Log"), FNow.addSecs(-3600));
        EXPECT_EQ(DeleteOldFiles(FHome.FilePath(QStringLiteral("l")), QStringLiteral("*.Log"), days, FNow), 1) << days;
        EXPECT_FALSE(QFile::exists(yesterday)) << days;
        EXPECT_TRUE(QFile::exists(today)) << days;
    }
}

} // namespace
} // namespace kro
