// Two real servers of one host in homes side by side whose paths the shared block's fixed code-page fields would
// confuse (a letter outside code page 949, paths of 200 bytes equal in their first 99): both start, each with its
// blocks' suffix and port, and each keeps its database, temporary and other folders inside its own home.

#include "common/CU_IniFile.h"
#include "common/db/KroDatabase.h"
#include "testing/HomePairs.h"
#include "testing/ServerProcess.h"
#include "testing/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kro {
namespace {

class ServerHomePaths : public ::testing::TestWithParam<test::HomePairCase> {};

TEST_P(ServerHomePaths, EachServerKeepsItsDatabaseAndFoldersInsideItsOwnHome) {
    const test::HomePairCase& c = GetParam();
    const QTemporaryDir parent; // not a TempHome: that would take the process's log
    const QString root = QDir(parent.path()).absolutePath() + QLatin1Char('/');
    test::ServerProcess first("sqlite", root + c.First);
    test::ServerProcess second("sqlite", root + c.Second);
    for (test::ServerProcess* server : {&first, &second}) {
        ASSERT_TRUE(server->Ok()) << server->Error().toStdString();
        ASSERT_TRUE(server->PrepareTables()) << server->Error().toStdString();
    }
    for (test::ServerProcess* server : {&first, &second}) {
        ASSERT_TRUE(server->Start()) << server->Error().toStdString();
    }

    for (test::ServerProcess* server : {&first, &second}) {
        const QString home = server->Home() + QLatin1Char('/');
        SCOPED_TRACE(home.toStdString());
        // The server holds the database file of its own home.
        const QString database = home + QStringLiteral("Data/KRO.sqlite3");
        ASSERT_EQ(server->Database().FileName, database);
        TKroDatabase probe(server->Database());
        QString error;
        EXPECT_FALSE(probe.LockForServer(&error));
        EXPECT_TRUE(error.contains(QStringLiteral("another server is running on the database ") + database))
            << error.toStdString();

        // Written relative to the home, so that they stay inside it wherever it goes.
        const TIniFile ini(home + QStringLiteral("KRO_SVC.INI"));
        EXPECT_EQ(ini.ReadString(QStringLiteral("Init"), QStringLiteral("DB"), QString()), QStringLiteral("Data"));
        EXPECT_EQ(ini.ReadString(QStringLiteral("Init"), QStringLiteral("TempDir"), QString()),
                  QStringLiteral("Data/TempData"));
        for (const char* folder : {"Data/TempData", "CFG", "Log", "ReportData", "Data_backup"}) {
            EXPECT_TRUE(QFileInfo(home + QLatin1String(folder)).isDir()) << folder;
        }
    }
    // Nothing was made beside the homes.
    EXPECT_EQ(test::EntriesOf(root), (QStringList{c.First, c.Second}));

    for (test::ServerProcess* server : {&first, &second}) {
        EXPECT_TRUE(server->Stop()) << server->EndDescription().toStdString();
    }
}

// A home of any length serves as long as SQLite can open its database: the file's path (links resolved) may have
// at most 504 bytes, as SQLite leaves room for its journal's name within 512. One byte more is refused at the start,
// naming the limit, and leaves no database file behind.
TEST(ServerHomePathLimit, ADatabasePathTooLongForSQLiteIsRefusedNamingTheLimit) {
    const QTemporaryDir parent;
    const QString root = QFileInfo(parent.path()).canonicalFilePath();
    const QString database = QStringLiteral("/Data/KRO.sqlite3");
    // A home whose database file's path has Bytes bytes.
    const auto homeOf = [&](const QString& Name, qsizetype Bytes) {
        QString home = root + QLatin1Char('/') + Name;
        qsizetype left = Bytes - database.size() - home.size();
        while (left > 102) {
            home += QLatin1Char('/') + QString(99, QLatin1Char('h'));
            left -= 100;
        }
        return home + QLatin1Char('/') + QString(left - 1, QLatin1Char('h'));
    };
    const QString fits = homeOf(QStringLiteral("fits"), 504);
    ASSERT_EQ(QFile::encodeName(fits + database).size(), 504);
    test::ServerProcess served("sqlite", fits);
    ASSERT_TRUE(served.Ok()) << qPrintable(served.Error());
    ASSERT_TRUE(served.Start()) << qPrintable(served.Error());
    EXPECT_TRUE(QFileInfo(fits + database).isFile());
    EXPECT_TRUE(served.Stop()) << qPrintable(served.EndDescription());

    const QString tooLong = homeOf(QStringLiteral("long"), 505);
    ASSERT_EQ(QFile::encodeName(tooLong + database).size(), 505);
    test::ServerProcess refused("sqlite", tooLong);
    ASSERT_TRUE(refused.Ok()) << qPrintable(refused.Error());
    EXPECT_FALSE(refused.Start());
    EXPECT_TRUE(refused.Error().contains(QStringLiteral("its path has 505 bytes and SQLite opens a database whose "
                                                        "path (links resolved) has at most 504")))
        << qPrintable(refused.Error());
    EXPECT_FALSE(QFileInfo::exists(tooLong + database));
}

INSTANTIATE_TEST_SUITE_P(Homes, ServerHomePaths, ::testing::ValuesIn(test::ConfusedHomePairs()),
                         [](const auto& Info) { return test::HomePairName(Info.param); });

} // namespace
} // namespace kro
