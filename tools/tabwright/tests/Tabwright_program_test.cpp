/*
 * Runs the built updater as a child process and judges it by exit code, output, log files and the
 * rows it leaves in the database. The fixture gives each test its own home folder, published
 * configuration block, SQLite file and HTTP server with Digest login that plays the phone-list
 * server. Child and test share nothing but that home, the block and the server, so a test sets
 * them up first, runs the program, then reads the results back. Most checks come in pairs: what
 * the run must report, and what it must leave untouched, such as stored rows, the server's request
 * count or the folder contents.
 */
#include "tools/tabwright/UDM_Tabwright.h"
#include "tools/tabwright/tests/TabwrightTestSupport.h"

#include "common/CU_CommandLine.h"
#include "common/CU_IniFile.h"
#include "common/CU_Secret.h"
#include "common/db/KroDatabase.h"
#include "common/db/KroQuery.h"
#include "common/db/KroSchema.h"
#include "testing/ChildProcess.h"
#include "testing/HttpFixture.h"
#include "testing/TestSupport.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kro::test {
namespace {

// The program as the server starts it, in a home folder of its own with a SQLite database.
class TabwrightProgram : public ::testing::Test {
protected:
    // The body of the first route is the path of the second: the program asks for the servlet page
    // and is sent on to the list. The list holds two lines of seven fields in the layout of kind
    // 3, which is why the tests expect two stored phones.
    void SetUp() override {
        ASSERT_TRUE(FServer.Start()) << qPrintable(FServer.Error());
        FServer.SetRoutes(
            {{"/servlet/IPScanData", "/list"},
             {"/list", "8001/00:11:22:33:46:01/10.8.0.1/a/b/m/n\n8002/00:11:22:33:46:02/10.8.0.2/a/b/m/n\n"}});
        // The block's constructor has already written TempDir to this KRO_SVC.INI. The driver has
        // to be there before the first run, because the child learns from this file which engine
        // to open.
        ASSERT_TRUE(TIniFile(FHome.FilePath(QStringLiteral("KRO_SVC.INI")))
                        .WriteString(QStringLiteral("Database"), QStringLiteral("Driver"), QStringLiteral("sqlite")));
        // SQLite creates a missing database file but not its folder, so Data must exist before the
        // database is opened.
        QDir().mkpath(FHome.FilePath(QStringLiteral("Data")));
        TDbSettings s;
        // The child is told only the home folder and has to arrive at this same file itself;
        // otherwise its rows would not show up in StoredPhones.
        s.FileName = FHome.FilePath(QStringLiteral("Data/KRO.sqlite3"));
        FDb = std::make_unique<TKroDatabase>(s);
        // RegIP_DATA takes the phones, and SiteInfo is where a run without a password looks for
        // the site's stored one.
        for (const char* table : {"RegIP_DATA", "SiteInfo"}) {
            for (const QString& sql : KroSchema::CreateStatements(*KroSchema::LayoutOf(QLatin1String(table)),
                                                                  QLatin1String(table), TDbEngine::SQLite)) {
                TKroQuery q(*FDb);
                ASSERT_TRUE(q.Exec(sql)) << qPrintable(q.LastError());
            }
        }
    }

    // Runs the program with Args; standard input from a file holding Input.
    int Run(const QStringList& Args, const QByteArray& Input, const QString& Block = QString()) {
        // The input goes through a file because the shell below redirects it. The file stays in
        // the home, so AllFiles has to leave it out.
        const QString inputFile = FHome.FilePath(QStringLiteral("stdin.txt"));
        FHome.WriteFile(QStringLiteral("stdin.txt"), Input);
        // With sh -c, the first word after the script becomes $0 and the rest become "$@", so the
        // script starts the program with the remaining words unchanged, an empty one included.
        // exec puts the program in the shell's place, so the exit code read below is the program's
        // own.
        QStringList args{QStringLiteral("-c"),
                         QStringLiteral("exec \"$0\" \"$@\" < \"$KRO_INPUT\""),
                         QStringLiteral(KRO_TABWRIGHT_PATH),
                         QStringLiteral("--home"),
                         FHome.Path(),
                         QStringLiteral("--config-block"),
                         Block.isEmpty() ? FBlock.Name() : Block};
        // Args come after the two options, so a test passes only the kind, host, user and password
        // words.
        args << Args;
        ChildProcess p;
        ChildProcess::Options opt;
        opt.Environment.insert(QStringLiteral("KRO_INPUT"), inputFile);
        // The output lands in the home folder too, so the password search in AllFiles covers what
        // the program prints.
        opt.OutputFile = FHome.FilePath(QStringLiteral("output.txt"));
        // These are EXPECT checks because ASSERT returns without a value, which does not compile
        // in a function returning int.
        EXPECT_TRUE(p.Start(QStringLiteral("/bin/sh"), args, opt)) << qPrintable(p.Error());
        EXPECT_TRUE(p.WaitForFinished(120000));
        return p.ExitCode();
    }

    // Counts the rows marked as the updater's own by flag 3. A query that yields no row gives -1,
    // so a failed count can't pass for an empty table.
    int StoredPhones() {
        TKroQuery q(*FDb);
        EXPECT_TRUE(q.Exec(QStringLiteral("SELECT COUNT(*) FROM RegIP_DATA WHERE UpadteFlag=3")));
        return q.Next() ? q.Value(0).toInt() : -1;
    }

    // Every file the run left in the home folder (logs, run log, list), concatenated.
    QByteArray AllFiles() {
        QByteArray all;
        QDirIterator it(FHome.Path(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString name = it.next();
            // The input file holds the password by design; searching it would make every password
            // check fail.
            if (name.endsWith(QLatin1String("stdin.txt"))) {
                continue;
            }
            QFile f(name);
            // A file that can't be opened adds nothing and raises no failure.
            if (f.open(QIODevice::ReadOnly)) {
                all += f.readAll();
            }
        }
        return all;
    }

    // The home's daily log files, concatenated.
    QString DailyLog() const {
        // A missing Log folder, or a file of that name in its place, lists no entries and gives an
        // empty text. The test with the blocked log relies on this.
        QString text;
        for (const QString& name : QDir(FHome.FilePath(QStringLiteral("Log"))).entryList(QDir::Files)) {
            QFile f(FHome.FilePath(QStringLiteral("Log/")) + name);
            if (f.open(QIODevice::ReadOnly)) {
                text += QString::fromUtf8(f.readAll());
            }
        }
        return text;
    }
    QString ReadOutput() const {
        QFile f(FHome.FilePath(QStringLiteral("output.txt")));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // Members are built in this order and destroyed in reverse. FBlock needs the path of FHome, so
    // it must come after it, and FDb closes its file while the home folder is still there.
    HttpFixture FServer{HttpFixture::Auth::Digest};
    TempHome FHome;
    TestConfigBlock FBlock{FHome.Path()};
    std::unique_ptr<TKroDatabase> FDb;
};

// Runs the program twice over the same home: once with "-" and the password on standard input,
// then with the password as the fourth argument. The second run is measured against the state the
// first one left.
TEST_F(TabwrightProgram, TakesThePasswordFromStandardInputOnly) {
    EXPECT_EQ(
        Run({QStringLiteral("3"), FServer.HostAndPort(), QString::fromLatin1(HttpFixture::User), QStringLiteral("-")},
            QByteArray(HttpFixture::Password) + "\n"),
        trStored);
    EXPECT_EQ(StoredPhones(), 2);
    QFile runLog(FHome.FilePath(QStringLiteral("Temp/TabwrightErrorLog.Log")));
    ASSERT_TRUE(runLog.open(QIODevice::ReadOnly));
    EXPECT_TRUE(runLog.readAll().startsWith(" TempDir : " + FHome.FilePath(QStringLiteral("Temp")).toUtf8()));
    // This search takes in the run log, the daily log, the captured output and the database file.
    EXPECT_FALSE(AllFiles().contains(HttpFixture::Password));
    // The daily log says what the run did and where its own run log is; so does the terminal.
    const QString done = QStringLiteral("2 phones of %1 (PelvoxE) stored in RegIP_DATA; the run log is %2")
                             .arg(FServer.HostAndPort(), runLog.fileName());
    EXPECT_TRUE(DailyLog().contains(done)) << qPrintable(DailyLog());
    EXPECT_TRUE(ReadOutput().contains(QStringLiteral("Tabwright: ") + done)) << qPrintable(ReadOutput());

    // A password on the command line: refused before anything is sent or changed.
    const qsizetype requests = FServer.Requests().size();
    // The password stands where "-" belongs, and standard input is empty, so a run that ignored
    // the argument would have no password from there either.
    EXPECT_EQ(Run({QStringLiteral("3"), FServer.HostAndPort(), QString::fromLatin1(HttpFixture::User),
                   QString::fromLatin1(HttpFixture::Password)},
                  QByteArray()),
              trSettings);
    EXPECT_EQ(FServer.Requests().size(), requests);
    EXPECT_EQ(StoredPhones(), 2);
    EXPECT_FALSE(AllFiles().contains(HttpFixture::Password));
    // Shows that the refusal was written down, so the missing password above isn't merely the
    // result of an empty log.
    EXPECT_TRUE(AllFiles().contains("refused"));
}

TEST_F(TabwrightProgram, FallsBackToTheSitesStoredPassword) {
    QString error;
    // The key file is made before the run, so the program finds this key in the Data folder and
    // can decrypt what is encrypted with it here.
    std::optional<TSiteKey> key = TSiteKey::LoadOrCreate(FHome.FilePath(QStringLiteral("Data/site.key")), error);
    ASSERT_TRUE(key) << qPrintable(error);
    TKroQuery q(*FDb);
    ASSERT_TRUE(q.Prepare(QStringLiteral("INSERT INTO SiteInfo (SiteCode, IPT_UserPW) VALUES (1, :pPW)")));
    q.Bind(QStringLiteral("pPW"), key->Encrypt(QString::fromLatin1(HttpFixture::Password)));
    ASSERT_TRUE(q.Exec()) << qPrintable(q.LastError());
    // "-" with an empty line, as the server sends when the site keeps the password itself.
    EXPECT_EQ(
        Run({QStringLiteral("3"), FServer.HostAndPort(), QString::fromLatin1(HttpFixture::User), QStringLiteral("-")},
            "\n"),
        trStored);
    EXPECT_EQ(StoredPhones(), 2);
    EXPECT_FALSE(AllFiles().contains(HttpFixture::Password));
}

// Three runs fail at successive points: the fetch, the parsing and, with a block name nobody
// published, the settings. Each must end with its own code.
TEST_F(TabwrightProgram, EndsWithACodeAndALogLineWhenItCannotWork) {
    // The list cannot be fetched: the phone-list server has no such page.
    FServer.SetRoutes({});
    EXPECT_EQ(
        Run({QStringLiteral("3"), FServer.HostAndPort(), QString::fromLatin1(HttpFixture::User), QStringLiteral("-")},
            QByteArray(HttpFixture::Password) + "\n"),
        trFetch);
    // The server's list holds no phone: the previous rows stay.
    FServer.SetRoutes({{"/servlet/IPScanData", "/list"}, {"/list", "nothing that parses\n"}});
    EXPECT_EQ(
        Run({QStringLiteral("3"), FServer.HostAndPort(), QString::fromLatin1(HttpFixture::User), QStringLiteral("-")},
            QByteArray(HttpFixture::Password) + "\n"),
        trNoPhones);
    // No configuration block: the server is not running, and nothing is asked.
    const qsizetype requests = FServer.Requests().size();
    EXPECT_EQ(
        Run({QStringLiteral("3"), FServer.HostAndPort(), QString::fromLatin1(HttpFixture::User), QStringLiteral("-")},
            QByteArray(HttpFixture::Password) + "\n", QStringLiteral("TabwrightTest_NoServer")),
        trSettings);
    EXPECT_EQ(FServer.Requests().size(), requests);
    // Read once after all three runs, so the logs must still hold the lines of the earlier ones.
    const QString log = QString::fromUtf8(AllFiles());
    EXPECT_TRUE(log.contains(QStringLiteral("the run ended with code 2"))) << qPrintable(log);
    EXPECT_TRUE(log.contains(QStringLiteral("the run ended with code 3"))) << qPrintable(log);
    EXPECT_TRUE(log.contains(QStringLiteral("TabwrightTest_NoServer"))) << qPrintable(log);
}

// A run that cannot work says why once on standard error, whether the daily log takes it or cannot be written (its
// folder blocked by a file, which stops the superuser too).
TEST_F(TabwrightProgram, SaysAFailureOnceAlsoWhenItsLogCannotBeWritten) {
    const QString reason = QStringLiteral("no configuration block \"TabwrightTest_NoServer\"");
    // The same failing command runs with a writable log and then with a blocked one, because the
    // message could be lost or doubled in either case.
    for (const bool blocked : {false, true}) {
        SCOPED_TRACE(blocked ? "the log blocked" : "the log written");
        // One of these two calls applies, depending on whether Log is a folder or a file, so each
        // pass starts with neither.
        QDir(FHome.FilePath(QStringLiteral("Log"))).removeRecursively();
        QFile::remove(FHome.FilePath(QStringLiteral("Log")));
        if (blocked) {
            FHome.WriteFile(QStringLiteral("Log"), "a file where the log folder should be");
        }
        ChildProcess::Options options;
        // A KRO_HOME inherited from the tester's shell must not influence which home the program
        // takes.
        options.Environment.remove(QStringLiteral("KRO_HOME"));
        const ChildProcess::Captured r = ChildProcess::RunCaptured(
            QStringLiteral(KRO_TABWRIGHT_PATH),
            {QStringLiteral("--home"), FHome.Path(), QStringLiteral("--config-block"),
             QStringLiteral("TabwrightTest_NoServer"), QStringLiteral("3"), FServer.HostAndPort()},
            options, 60000);
        ASSERT_TRUE(r.Ended);
        EXPECT_EQ(r.ExitCode, trSettings) << r.Errors.toStdString();
        // Exactly one: a message sent both by the log and by the program's ending would count two,
        // a lost one zero.
        EXPECT_EQ(r.Errors.count(reason), 1) << r.Errors.toStdString();
        EXPECT_TRUE(r.Errors.contains(QStringLiteral("Tabwright: ") + reason)) << r.Errors.toStdString();
        EXPECT_EQ(DailyLog().contains(reason), !blocked) << qPrintable(DailyLog());
    }
    QFile::remove(FHome.FilePath(QStringLiteral("Log")));
}

// Command lines typed by hand that cannot work, while the home's server runs: each is refused with its reason on
// standard error and a code other than 0, before anything is made (no log folder, no temporary folder, no mistyped
// home) or asked. A kind without its host gets the usage, as any missing argument.
TEST_F(TabwrightProgram, RefusesABadCommandLineOrHomeOnStandardErrorAndMakesNothing) {
    const QTemporaryDir empty;
    // Both levels of this path are missing below the home, so a program that created the mistyped
    // folder would change the listing compared later.
    const QString typo = FHome.FilePath(QStringLiteral("srv/kroleht"));
    struct Case {
        QString Home; // empty: no --home, the program's own folder
        QStringList Args;
        QString Reason;
        // Only the cases with a missing host name another code, kExitUsage.
        int Code = trSettings;
    };
    const QString noHost = QStringLiteral("missing argument HOST");
    // A lone "--" ends the options and is no argument, so "2 --" still lacks its host. "bogusword"
    // alone is reported as a missing host; only with a host beside it is the kind itself judged.
    // "/pa55" checks that a leading slash doesn't turn the password into an option.
    const std::vector<Case> cases{
        {FHome.Path(), {QStringLiteral("2")}, noHost, kExitUsage},
        {FHome.Path(), {QStringLiteral("0")}, noHost, kExitUsage},
        {FHome.Path(), {QStringLiteral("5")}, noHost, kExitUsage},
        {FHome.Path(), {QStringLiteral("2"), QStringLiteral("--")}, noHost, kExitUsage},
        {FHome.Path(), {QStringLiteral("--"), QStringLiteral("3")}, noHost, kExitUsage},
        {FHome.Path(), {QStringLiteral("bogusword")}, noHost, kExitUsage},
        {QString(), {QStringLiteral("bogusword")}, noHost, kExitUsage},
        {FHome.Path(),
         {QStringLiteral("2"), QStringLiteral("pbx"), QStringLiteral("admin"), QStringLiteral("/pa55")},
         QStringLiteral("a password on the command line is refused")},
        {FHome.Path(), {QStringLiteral("x"), QStringLiteral("pbx")}, QStringLiteral("\"x\" is no system kind")},
        {typo,
         {QStringLiteral("2"), QStringLiteral("pbx")},
         typo + QStringLiteral(" does not exist: it is not the server's home folder (--home DIR)")},
        {empty.path(),
         {QStringLiteral("2"), QStringLiteral("pbx")},
         empty.path() + QStringLiteral(" holds no KRO_SVC.INI: it is not the server's home folder")},
        {QString(),
         {QStringLiteral("bogusword"), QStringLiteral("pbx")},
         QStringLiteral("\"bogusword\" is no system kind")},
        {QString(),
         {QStringLiteral("3"), FServer.HostAndPort()},
         QFileInfo(QStringLiteral(KRO_TABWRIGHT_PATH)).absolutePath() + QStringLiteral(" holds no KRO_SVC.INI")},
    };
    const QString programFolder = QFileInfo(QStringLiteral(KRO_TABWRIGHT_PATH)).absolutePath();
    const QStringList homeBefore = EntriesBelow(FHome.Path());
    // The program's own folder belongs to the build and may already hold a Log folder, so the
    // check compares before and after instead of expecting none.
    const bool programLogBefore = QFileInfo::exists(programFolder + QStringLiteral("/Log"));
    const qsizetype requests = FServer.Requests().size();
    for (const Case& c : cases) {
        const std::string name = (c.Home + QLatin1Char(' ') + c.Args.join(QLatin1Char(' '))).toStdString();
        ChildProcess::Options options;
        options.Environment.remove(QStringLiteral("KRO_HOME"));
        // The options go in front of the case's words, because one case starts with "--" and
        // anything after that would no longer be read as an option.
        QStringList args{QStringLiteral("--config-block"), FBlock.Name()};
        if (!c.Home.isEmpty()) {
            args << QStringLiteral("--home") << c.Home;
        }
        const ChildProcess::Captured r =
            ChildProcess::RunCaptured(QStringLiteral(KRO_TABWRIGHT_PATH), args + c.Args, options, 60000);
        ASSERT_TRUE(r.Ended) << name;
        EXPECT_EQ(r.ExitCode, c.Code) << name << ": " << r.Errors.toStdString();
        EXPECT_TRUE(r.Errors.startsWith(QStringLiteral("Tabwright: "))) << name << ": " << r.Errors.toStdString();
        EXPECT_TRUE(r.Errors.contains(c.Reason)) << name << ": " << r.Errors.toStdString();
        // The usage text must appear for a missing argument and must stay away for the other
        // refusals, where it would bury the reason.
        EXPECT_EQ(r.Errors.contains(QStringLiteral("Usage: Tabwright")), c.Code == kExitUsage)
            << name << ": " << r.Errors.toStdString();
        EXPECT_TRUE(r.Output.isEmpty()) << name << ": " << r.Output.toStdString();
        EXPECT_EQ(EntriesBelow(FHome.Path()), homeBefore) << name;
        EXPECT_TRUE(EntriesBelow(empty.path()).isEmpty()) << name;
        EXPECT_EQ(QFileInfo::exists(programFolder + QStringLiteral("/Log")), programLogBefore) << name;
    }
    // Compared once for all cases. The last case names the real test server, so a run that went on
    // there would be counted.
    EXPECT_EQ(FServer.Requests().size(), requests);
}

} // namespace
} // namespace kro::test
