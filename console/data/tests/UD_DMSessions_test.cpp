/*
 * Checks how the console's sessions open the server's database, the local database and the
 * in-memory one, and which of them may come into being on the way. The server's database and its
 * site key must already exist and are never created, while the local file is made on demand and
 * the in-memory data ends with its session. The fixture sets up a console home with a database in
 * it, and its Open stands for a new run of the console. One test starts a real server first, so
 * that the console has to find the file through the server's own settings.
 */
#include "console/data/UD_DMSessions.h"

#include "console/core/U_AppOptions.h"
#include "console/data/UD_DM.h"
#include "testing/ServerProcess.h"
#include "testing/TestBlocks.h"
#include "testing/console/ConsoleLinkFixture.h"
#include "testing/console/DataModuleFixture.h"

#include "common/CU_IniFile.h"
#include "common/db/KroQuery.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace kro::console {
namespace {

using test::TConsoleSide;
using test::TServerDatabase;

// A console whose home holds the server's SQLite database.
class DMSessionsOpenTest : public ::testing::Test {
protected:
    // Database is built from the options of Side, so Side must stay declared first: members are
    // initialised in the order of declaration.
    DMSessionsOpenTest() : Side(0), Database("sqlite", Side.Options()) {}

    // The sessions of a new run.
    std::unique_ptr<TDMSessions> Open() {
        // These checks do not stop the test, as the function returns a value. On failure the
        // caller gets null, so each test asserts the pointer before using it.
        EXPECT_TRUE(Database.Ok()) << qPrintable(Database.Error());
        QString error;
        auto sessions = TDMSessions::Open(Side.Options(), &error);
        EXPECT_NE(sessions, nullptr) << qPrintable(error);
        return sessions;
    }

    TConsoleSide Side;
    TServerDatabase Database;
};

TEST(DMSessionsTest, DataFolderIsASafeNameOfTheHost) {
    // Names are trimmed and lowercased, a leading dot and characters such as slash, backslash,
    // colon and space become underscores, and an empty host means the local one. For "../../etc"
    // the first dot and both slashes change, giving "_._.._etc", a single folder name below Data.
    const struct {
        const char* Host;
        const char* Folder;
    } cases[] = {
        {"127.0.0.1", "127.0.0.1"},  {"Switch-Server.example.COM", "switch-server.example.com"},
        {"  10.1.2.3 ", "10.1.2.3"}, {"::1", "__1"},
        {"../../etc", "_._.._etc"},  {"..", "_."},
        {"a/b\\c d", "a_b_c_d"},     {"", "127.0.0.1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TeDM::DataFolderOf(QStringLiteral("/home/kro/"), QString::fromUtf8(c.Host)),
                  QStringLiteral("/home/kro/Data/") + QString::fromLatin1(c.Folder))
            << c.Host;
    }
}

TEST(DMSessionsTest, ServerDatabaseIsOnlyOpenedNeverMade) {
    TConsoleSide side(0);
    QString error;
    EXPECT_EQ(TDMSessions::Open(side.Options(), &error), nullptr);
    EXPECT_TRUE(error.contains(QStringLiteral("KRO.sqlite3"))) << qPrintable(error);
    // SQLite normally creates a missing file when it opens one, so the absence of the file has to
    // be checked as well as the error.
    EXPECT_FALSE(QFileInfo::exists(QDir(side.Options().AppPath).filePath(QStringLiteral("Data/KRO.sqlite3"))));

    side.Options().IniFile().WriteString(QStringLiteral("Database"), QStringLiteral("Driver"),
                                         QStringLiteral("dbisam"));
    // Cleared so that the next check cannot pass on the text of the first failure.
    error.clear();
    EXPECT_EQ(TDMSessions::Open(side.Options(), &error), nullptr);
    EXPECT_TRUE(error.contains(QStringLiteral("dbisam"))) << qPrintable(error);
}

// On the server's host the console shares the server's home and opens the SQLite file of the folder that the home's
// KRO_SVC.INI names, where the real server keeps it, never a Data folder of its own.
TEST(DMSessionsTest, TheServersDatabaseIsTheOneItsHomeNames) {
    kro::test::ServerProcess server("sqlite");
    ASSERT_TRUE(server.Ok()) << qPrintable(server.Error());
    // Written before the start, since the server reads the folder then. The relative name has to
    // be resolved against the server's home, and its space must survive.
    server.AddIni("[Init]\nDB=rel db\n");
    ASSERT_TRUE(server.Start()) << qPrintable(server.Error());
    TIniFile console(server.FilePath(QStringLiteral("KRO.INI")));
    ASSERT_TRUE(console.WriteString(QStringLiteral("Init"), QStringLiteral("Host"), QStringLiteral("127.0.0.1")));
    ASSERT_TRUE(console.WriteString(QStringLiteral("Database"), QStringLiteral("Driver"), QStringLiteral("sqlite")));

    const kro::test::TempHome user;
    TAppOptionsSetup setup;
    setup.UserIniFile = user.FilePath(QStringLiteral("KRO.INI"));
    // A prefix of its own keeps this console's shared memory blocks apart from those of other
    // runs, and lets the cleanup below find them.
    setup.BlockPrefix = kro::test::UniqueBlockPrefix("KRODMHOME");
    setup.ListenForMessages = false;
    {
        // The inner scope closes the sessions and then the options before their shared blocks are
        // removed and the server is stopped.
        TAppOptions options(server.Home(), setup);
        QString error;
        const auto sessions = TDMSessions::Open(options, &error);
        ASSERT_NE(sessions, nullptr) << qPrintable(error);
        EXPECT_EQ(sessions->Server().Settings().FileName, server.FilePath(QStringLiteral("rel db/KRO.sqlite3")));
        // The server's own tables, with its seed row.
        TKroQuery q(sessions->Server(), QStringLiteral("read the site row"));
        ASSERT_TRUE(q.Exec(QStringLiteral("SELECT COUNT(*) FROM SiteInfo"))) << qPrintable(q.LastError());
        ASSERT_TRUE(q.Next());
        EXPECT_EQ(q.Value(0).toInt(), 1);
    }
    kro::test::RemoveBlocksWithPrefix(setup.BlockPrefix);
    EXPECT_FALSE(QFileInfo::exists(server.FilePath(QStringLiteral("Data/KRO.sqlite3"))));
    EXPECT_TRUE(server.Stop()) << qPrintable(server.EndDescription());
}

TEST_F(DMSessionsOpenTest, SiteKeyIsLoadedNeverCreated) {
    auto sessions = Open();
    ASSERT_NE(sessions, nullptr);
    ASSERT_TRUE(sessions->SiteKey().has_value());
    // Decrypting a text sealed with the database's key proves that the session loaded that very
    // key and not merely some key.
    EXPECT_EQ(sessions->SiteKey()->Decrypt(Database.SiteKey().Encrypt(QStringLiteral("public"))),
              QStringLiteral("public"));

    // A console host without the key file: secrets stay closed, and no key of its own appears.
    const QString keyFile = QDir(Side.Options().AppPath).filePath(QStringLiteral("Data/site.key"));
    ASSERT_TRUE(QFile::remove(keyFile));
    sessions = Open();
    // A missing key file does not prevent opening; just the key is absent.
    ASSERT_NE(sessions, nullptr);
    EXPECT_FALSE(sessions->SiteKey().has_value());
    EXPECT_FALSE(QFileInfo::exists(keyFile));
}

TEST_F(DMSessionsOpenTest, LocalAndMemoryDatabases) {
    auto sessions = Open();
    ASSERT_NE(sessions, nullptr);
    QString error;
    // Table names are matched regardless of case on purpose, as both spellings here differ from
    // the usual one.
    EXPECT_TRUE(sessions->TableExists(QStringLiteral("SITEINFO")));
    EXPECT_TRUE(sessions->TableExists(QStringLiteral("device")));
    EXPECT_FALSE(sessions->TableExists(QStringLiteral("KRO_Properties")));
    EXPECT_FALSE(sessions->TableExists(QStringLiteral("no such; table")));

    {
        TKroQuery q(sessions->Memory());
        ASSERT_TRUE(q.Exec(QStringLiteral("CREATE TABLE Scratch (A INTEGER)"))) << qPrintable(q.LastError());
    }
    // A lookup that fails has no value; value_or(true) turns that into a failed check instead of a
    // pass. Where a table is expected, value_or(false) does the same.
    EXPECT_FALSE(sessions->Server().TableExists(QStringLiteral("Scratch"), nullptr).value_or(true));

    const QString folder = TeDM::DataFolderOf(Side.Options().AppPath, QStringLiteral("127.0.0.1"));
    ASSERT_TRUE(sessions->OpenLocal(folder, &error)) << qPrintable(error);
    {
        TKroQuery q(sessions->Local());
        ASSERT_TRUE(q.Exec(QStringLiteral("CREATE TABLE Kept (A INTEGER)"))) << qPrintable(q.LastError());
    }
    EXPECT_TRUE(QFileInfo::exists(QDir(folder).filePath(QStringLiteral("KRO_Local.sqlite3"))));
    EXPECT_FALSE(sessions->Server().TableExists(QStringLiteral("Kept"), nullptr).value_or(true));

    // A new run: the local table is still there, the in-memory one is gone.
    sessions.reset();
    // The old sessions were released just before this, so what is found now comes from the file
    // and not from a connection still open.
    sessions = Open();
    ASSERT_NE(sessions, nullptr);
    ASSERT_TRUE(sessions->OpenLocal(folder, &error)) << qPrintable(error);
    EXPECT_TRUE(sessions->Local().TableExists(QStringLiteral("Kept"), nullptr).value_or(false));
    EXPECT_FALSE(sessions->Memory().TableExists(QStringLiteral("Scratch"), nullptr).value_or(true));

    // A folder that cannot be made keeps the local database that was open.
    const QString blocker = QDir(Side.Options().AppPath).filePath(QStringLiteral("blocker"));
    // A plain file stands where a parent folder would be needed, so creating the folder below it
    // must fail.
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_FALSE(sessions->OpenLocal(blocker + QStringLiteral("/sub"), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(sessions->Local().TableExists(QStringLiteral("Kept"), nullptr).value_or(false));
}

TEST_F(DMSessionsOpenTest, OptionsLockIsTheOptionsOwn) {
    auto sessions = Open();
    ASSERT_NE(sessions, nullptr);
    EXPECT_FALSE(Side.Options().IsLocked());
    {
        // The guard receives the sessions, yet the lock shows up on the options they were opened
        // with, and leaving the scope releases it.
        TOptionsLockGuard lock(*sessions);
        EXPECT_TRUE(Side.Options().IsLocked());
    }
    EXPECT_FALSE(Side.Options().IsLocked());
}

} // namespace
} // namespace kro::console
