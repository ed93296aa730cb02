/*
 * Checks the sorter on two levels against a throw-away server home. In-process tests call
 * TConfarch directly with a fixed day and compare its result code, its failures and the files left
 * on disk. Child-process tests start the built program and check exit code, standard output,
 * standard error and the daily log; they use the real date, since the command line has no argument
 * for the day. A run consumes its input, because it deletes the device list and files of unlisted
 * keys, so tests that run more than once set the folder up again or rely on what the previous run
 * removed.
 */
#include "tools/confarch/U_Confarch.h"

#include "common/CU_CommandLine.h"
#include "common/U_ExceptionLog.h"
#include "testing/ChildProcess.h"
#include "testing/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kro::test {
namespace {

// These two constants belong together: the day handed to the sorter, 31 March 2026, must give the
// folder name CFG_20260331. Change one and the other has to follow.
const QDate kToday(2026, 3, 31);
const QString kDayFolder = QStringLiteral("CFG_20260331");

// A file that cannot be opened reads as empty, so a missing file and an empty one look the same to
// the caller; comparisons with non-empty text catch both.
QByteArray ReadAll(const QString& Name) {
    QFile f(Name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The names of the regular files of a folder, sorted.
QStringList FilesOf(const QString& Folder) {
    // Sub-folders are left out, so the day folder does not show in a listing of the configuration
    // folder unless a plain file stands in its place. A folder that does not exist gives an empty
    // list.
    return QDir(Folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// GoogleTest builds a new fixture for each test, so tests do not share a home; the cases inside
// one test do, and must clean up between themselves.
class ConfarchTest : public ::testing::Test {
protected:
    // The program works only on a server's home.
    void SetUp() override { FHome.WriteFile(QStringLiteral("KRO_SVC.INI"), "[Init]\n"); }

    // Ends in a slash, so callers append file names directly. Dest() has no slash at its end, and
    // callers add one.
    QString Cfg() const { return FHome.FilePath(QStringLiteral("CFG")) + QLatin1Char('/'); }
    QString ListFile() const { return Cfg() + QStringLiteral("DevList.Dat"); }
    QString Dest() const { return Cfg() + kDayFolder; }

    // Each file holds its own name, so a copy shows where it came from.
    void Put(const QStringList& Files) {
        // Made even when Files is empty, so that an empty folder can be told from one that cannot
        // be listed.
        QDir().mkpath(Cfg());
        for (const QString& name : Files) {
            FHome.WriteFile(QStringLiteral("CFG/") + name, name.toUtf8());
        }
    }
    void PutList(const QByteArray& Text) { FHome.WriteFile(QStringLiteral("CFG/DevList.Dat"), Text); }

    // Without a Sorter a local one is used and its failures are lost with it. A test that wants to
    // read Failures() passes its own, and then that sorter's day counts, so it must be built with
    // kToday as well.
    TConfarchResult Run(TConfarch* Sorter = nullptr) {
        TConfarch own(TConfarchParts{[] { return kToday; }});
        TConfarch& c = Sorter != nullptr ? *Sorter : own;
        return c.CopyConfigFiles({Cfg(), ListFile()});
    }

    // The home's daily log files, concatenated.
    QString DailyLog() const {
        // Stays empty when the Log folder is missing or when a plain file blocks its place, so it
        // can be compared before and after a run in either state.
        QString text;
        for (const QString& f : QDir(FHome.FilePath(QStringLiteral("Log"))).entryList(QDir::Files)) {
            text += QString::fromUtf8(ReadAll(FHome.FilePath(QStringLiteral("Log/")) + f));
        }
        return text;
    }

    TempHome FHome;
};

// One row of the sorting table: what lies in the configuration folder before the run and what must
// be there, and in the day folder, afterwards.
struct SortCase {
    const char* Name;
    QStringList Files;
    // No value means that no list file is written at all, which is a different case from a list
    // that names no device.
    std::optional<QByteArray> DeviceList;
    QStringList Copied; // the day folder's files, sorted
    QStringList Left;   // the configuration folder's files afterwards, sorted (the device list included)
    // Needed beside Copied because an empty listing does not tell an empty day folder from a
    // missing one: the row with "CCC=" copies nothing and still makes the folder.
    bool DayFolder;
    TConfarchResult Result;
};

// Only the newest file of a key is ever touched. With AAA-1 and AAA-2 and no AAA in the list,
// AAA-2 is deleted and AAA-1 stays, to become the newest for the next run. In the row with mixed
// case "abc-0102.CFG" beats "ABC-0101.CFG", and the copy keeps the spelling of the file, not that
// of the list.
TEST_F(ConfarchTest, SortsTheNewestFileOfEachKeyByTheDeviceList) {
    const std::vector<SortCase> cases{
        {"a key of two characters is ignored, one of three is taken",
         {"AB-1.CFG", "ABC-1.CFG"},
         QByteArray("AB=Two\nABC=Three\n"),
         {"ABC-1(Three).CFG"},
         {"AB-1.CFG", "ABC-1.CFG"},
         true,
         crDone},
        {"of two stamps only the newer is copied, the older stays",
         {"ABC-0101.CFG", "ABC-0102.CFG"},
         QByteArray("ABC=Core-1\n"),
         {"ABC-0102(Core-1).CFG"},
         {"ABC-0101.CFG", "ABC-0102.CFG"},
         true,
         crDone},
        {"the example of the copy name",
         {"A1B2C3-0105.CFG"},
         QByteArray("A1B2C3=Core-1\n"),
         {"A1B2C3-0105(Core-1).CFG"},
         {"A1B2C3-0105.CFG"},
         true,
         crDone},
        {"keys that differ in case are one key; the list is matched without case",
         {"abc-0102.CFG", "ABC-0101.CFG"},
         QByteArray("Abc=Edge\n"),
         {"abc-0102(Edge).CFG"},
         {"ABC-0101.CFG", "abc-0102.CFG"},
         true,
         crDone},
        {"the extension in any case; other files and sub-folders are not taken",
         {"DEF-1.cfg", "DEF-2.txt", "sub/DEF-9.CFG", "GHI-1.Cfg.bak"},
         QByteArray("DEF=Lower\n"),
         {"DEF-1(Lower).cfg"},
         {"DEF-1.cfg", "DEF-2.txt", "GHI-1.Cfg.bak"},
         true,
         crDone},
        {"the newest file of a key the list does not name is deleted, not copied",
         {"AAA-1.CFG", "AAA-2.CFG", "BBB-1.CFG"},
         QByteArray("BBB=Kept\n"),
         {"BBB-1(Kept).CFG"},
         {"AAA-1.CFG", "BBB-1.CFG"},
         true,
         crDone},
        {"an empty device name deletes like a missing one", {"CCC-1.CFG"}, QByteArray("CCC=\n"), {}, {}, true, crDone},
        {"the first line of a key wins; a CR line end is not part of the name",
         {"DDD-1.CFG"},
         QByteArray("DDD=First\r\nDDD=Second\r\n"),
         {"DDD-1(First).CFG"},
         {"DDD-1.CFG"},
         true,
         crDone},
        {"names with a separator or dots land in the day folder",
         {"EEE-1.CFG", "FFF-1.CFG", "GGG-1.CFG"},
         QByteArray("EEE=../../escape\nFFF=..\nGGG=a\\b\tc\n"),
         {"EEE-1(.._.._escape).CFG", "FFF-1(__).CFG", "GGG-1(a_b_c).CFG"},
         {"EEE-1.CFG", "FFF-1.CFG", "GGG-1.CFG"},
         true,
         crDone},
        {"an empty folder leaves the device list and makes no day folder",
         {},
         QByteArray("ABC=Core\n"),
         {},
         {"DevList.Dat"},
         false,
         crDone},
        {"an empty folder without a device list: its own code, nothing made",
         {},
         std::nullopt,
         {},
         {},
         false,
         crNoDeviceList},
        {"a missing device list: the error file, nothing copied or deleted",
         {"ABC-1.CFG", "XYZ-1.CFG"},
         std::nullopt,
         {"CFGBackup_Err.Log"},
         {"ABC-1.CFG", "XYZ-1.CFG"},
         true,
         crNoDeviceList},
    };
    for (const SortCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The cases share one home, so files of the previous case, its day folder included, would
        // otherwise be sorted again or counted in this one.
        QDir(Cfg()).removeRecursively();
        QDir().mkpath(Cfg());
        Put(c.Files);
        if (c.DeviceList) {
            PutList(*c.DeviceList);
        }
        EXPECT_EQ(Run(), c.Result);
        EXPECT_EQ(QFileInfo(Dest()).isDir(), c.DayFolder);
        EXPECT_EQ(FilesOf(Dest()), c.Copied);
        EXPECT_EQ(FilesOf(Cfg()), c.Left);
        // The error file lies in the day folder like a copy but has no device name in it, so it is
        // compared with its fixed text and skips the check of the copied bytes.
        for (const QString& copy : FilesOf(Dest())) {
            if (copy == QLatin1String(TConfarch::kErrorFile)) {
                EXPECT_EQ(ReadAll(Dest() + QLatin1Char('/') + copy), QByteArray("Device List Not found!\n"));
                continue;
            }
            // The copy holds the bytes of the file whose name it carries before the device's.
            const QString source = copy.left(copy.indexOf(QLatin1Char('('))) + copy.right(4);
            // Put wrote each file's own name into it, so the content shows the source. For
            // "ABC-0102(Core-1).CFG" the text before "(" and the last four characters give
            // "ABC-0102.CFG". This works only while no file name in the table has a "(" of its
            // own.
            EXPECT_EQ(ReadAll(Dest() + QLatin1Char('/') + copy), source.toUtf8()) << qPrintable(copy);
        }
    }
}

// Key and file name of one entry can come from different files. The three AAA files form one key,
// spelled "AAA" after the first one listed, but the newest is "aaa-0002.CFG": a lower-case "a" is
// the greater byte, which decides before the digits 0003 and 0002 are reached.
TEST_F(ConfarchTest, BuildsTheListInFirstAppearanceOrderWithTheGreatestName) {
    // Written out of order on purpose, so that the expected order AAA, MMM, ZZZ can only come from
    // sorting.
    Put({"ZZZ-0001.CFG", "AAA-0003.CFG", "aaa-0002.CFG", "AAA-0001.CFG", "MMM-0001.CFG"});
    std::vector<TConfigFileEntry> list;
    QString error;
    ASSERT_TRUE(TConfarch::BuildConfigFileList(Cfg().toStdString(), list, error));
    const std::vector<TConfigFileEntry> expected{{QStringLiteral("AAA"), "aaa-0002.CFG"},
                                                 {QStringLiteral("MMM"), "MMM-0001.CFG"},
                                                 {QStringLiteral("ZZZ"), "ZZZ-0001.CFG"}};
    EXPECT_EQ(list, expected);
    // The path becomes "CFG/missing", which was never made.
    EXPECT_FALSE(TConfarch::BuildConfigFileList(Cfg().toStdString() + "missing", list, error));
    EXPECT_FALSE(error.isEmpty());
}

TEST_F(ConfarchTest, KeepsCopyNamesWithinTheSystemsLimit) {
    const std::string name = "ABC-0101.CFG";
    EXPECT_EQ(TConfarch::BackupFileName(name, QStringLiteral("Core-1")), "ABC-0101(Core-1).CFG");
    // Each of the 300 syllables takes three bytes in UTF-8, 900 in all. "ABC-0101.CFG" and the two
    // brackets use 14 of the 255 bytes, which leaves 241: room for at most 80 whole syllables, 240
    // bytes, and a cut at exactly 241 would split one.
    const std::string longName = TConfarch::BackupFileName(name, QString(300, QChar(0xAC00)));
    EXPECT_LE(longName.size(), 255u);
    EXPECT_TRUE(longName.ends_with(").CFG"));
    // Not a broken character at the cut: the name reads back as valid UTF-8 of whole syllables.
    const QString back = QString::fromStdString(longName);
    // Reading broken UTF-8 puts a replacement character in place of the bad bytes, so a name cut
    // inside a syllable would not convert back to the same bytes.
    EXPECT_EQ(back.toStdString(), longName);
    // Each unwanted character is replaced on its own, so the two control characters 0x01 and 0x7F
    // give two underscores, not one.
    EXPECT_EQ(TConfarch::SafeDeviceName(QStringLiteral("a\x01") + QChar(0x7F) + QStringLiteral("b/c\\d")),
              QStringLiteral("a__b_c_d"));
    EXPECT_EQ(TConfarch::SafeDeviceName(QStringLiteral(".")), QStringLiteral("_"));
    EXPECT_EQ(TConfarch::SafeDeviceName(QStringLiteral("...")), QStringLiteral("..."));
}

TEST_F(ConfarchTest, AFailedCopyIsLoggedAndTheOthersAreDone) {
    Put({"AAA-1.CFG", "BBB-1.CFG", "CCC-1.CFG"});
    // CCC is not in the list, so this run has a copy that fails, a copy that works and a deletion,
    // and shows that the first does not stop the other two.
    PutList("AAA=Blocked\nBBB=Free\n");
    // A folder where AAA's copy would go: even the superuser cannot copy a file over it.
    QDir().mkpath(Dest() + QStringLiteral("/AAA-1(Blocked).CFG"));
    TConfarch sorter(TConfarchParts{[] { return kToday; }});
    EXPECT_EQ(Run(&sorter), crFileErrors);
    // The folder that blocks AAA's copy is still there but does not show, since FilesOf lists only
    // files.
    EXPECT_EQ(FilesOf(Dest()), QStringList{QStringLiteral("BBB-1(Free).CFG")});
    // The device list is gone as well: a failed copy does not keep it for another try.
    EXPECT_EQ(FilesOf(Cfg()), (QStringList{QStringLiteral("AAA-1.CFG"), QStringLiteral("BBB-1.CFG")}));
    ASSERT_EQ(sorter.Failures().size(), 1);
    EXPECT_TRUE(sorter.Failures()[0].contains(QStringLiteral("AAA-1(Blocked).CFG")))
        << qPrintable(sorter.Failures()[0]);
    // Flushed first, so that what was logged is in the file before it is read.
    FlushExceptionLog();
    EXPECT_TRUE(QString::fromUtf8(ReadAll(ExceptionLogFileName())).contains(QStringLiteral("AAA-1(Blocked).CFG")));
}

TEST_F(ConfarchTest, ADayFolderThatCannotBeMadeFailsEveryCopyButNotTheDeletions) {
    struct Case {
        const char* Name;
        std::optional<QByteArray> DeviceList;
        TConfarchResult Result;
        QStringList Left;
        QStringList Failures; // how each begins; the folder's failure is said once, not again per file
    };
    const QString cannotMake = QStringLiteral("cannot make ") + Dest();
    // With the list, CCC is unlisted and is deleted although no copy could be made. Without it
    // nothing may be deleted, so CCC stays, and crNoDeviceList wins over crFileErrors although the
    // day folder failed too. The day folder's name is among the files left because a plain file
    // bears it here.
    const std::vector<Case> cases{
        {"with the device list",
         QByteArray("AAA=Core\nBBB=Edge\n"),
         crFileErrors,
         {"AAA-1.CFG", "BBB-1.CFG", kDayFolder},
         {cannotMake}},
        {"without the device list",
         std::nullopt,
         crNoDeviceList,
         {"AAA-1.CFG", "BBB-1.CFG", "CCC-1.CFG", kDayFolder},
         {cannotMake, QStringLiteral("device list ") + ListFile() + QStringLiteral(" not found")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        QDir(Cfg()).removeRecursively();
        Put({"AAA-1.CFG", "BBB-1.CFG", "CCC-1.CFG"});
        if (c.DeviceList) {
            PutList(*c.DeviceList);
        }
        // A plain file at that path keeps a folder of the same name from being made, whatever the
        // account's rights.
        FHome.WriteFile(QStringLiteral("CFG/") + kDayFolder, "a file where the folder should be");
        TConfarch sorter(TConfarchParts{[] { return kToday; }});
        EXPECT_EQ(Run(&sorter), c.Result);
        EXPECT_FALSE(QFileInfo(Dest()).isDir());
        EXPECT_EQ(FilesOf(Cfg()), c.Left);
        const QStringList failures = sorter.Failures();
        // Must stop the test on a mismatch, because the loop below uses the same index for both
        // lists.
        ASSERT_EQ(failures.size(), c.Failures.size()) << qPrintable(failures.join(QLatin1Char('\n')));
        for (qsizetype i = 0; i < failures.size(); ++i) {
            // Only the beginning is compared, so the text after it may differ.
            EXPECT_TRUE(failures[i].startsWith(c.Failures[i])) << qPrintable(failures[i]);
        }
    }
}

// What the program tells on standard error, run where the day folder cannot be made: each failure once, whether the
// daily log takes it or cannot be written (its folder blocked by a file, which stops the superuser too; or a folder
// the account may not write, for which the program runs as "nobody" when run as root), and that the log cannot be
// written once.
TEST_F(ConfarchTest, TheProgramSaysEachFailureOnceAlsoWhenItsLogCannotBeWritten) {
    enum class Log { Written, BlockedByAFile, ReadOnly };
    struct Case {
        const char* Name;
        Log State;
        QString Problem; // how the line that the log cannot be written goes on; empty: none
    };
    const QString folder = FHome.FilePath(QStringLiteral("Log"));
    const std::vector<Case> cases{
        {"the log written", Log::Written, {}},
        {"the log blocked", Log::BlockedByAFile, QStringLiteral("cannot make ") + folder},
        {"a log folder the account may not write", Log::ReadOnly, QStringLiteral("cannot write ") + folder},
    };
    const auto all = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::WriteGroup |
                     QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    // The execute bits stay, so that the folder can still be entered and its files listed; only
    // writing is taken away.
    const auto readOnly =
        QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        QDir(Cfg()).removeRecursively();
        // The previous case may have left a folder, a read-only folder or a plain file here. Write
        // permission comes back first, since an ordinary account cannot empty a folder without it;
        // then one of the two removals fits what is there and the other does nothing.
        QFile::setPermissions(folder, all);
        QDir(folder).removeRecursively();
        QFile::remove(folder);
        Put({"AAA-1.CFG", "BBB-1.CFG", "CCC-1.CFG"});
        PutList("AAA=Core\nBBB=Edge\n");
        if (c.State == Log::BlockedByAFile) {
            FHome.WriteFile(QStringLiteral("Log"), "a file where the log folder should be");
        }
        // The day of the run's folder is today's: block that one.
        const QString day = QStringLiteral("CFG_") + QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
        FHome.WriteFile(QStringLiteral("CFG/") + day, "a file where the folder should be");
        ChildProcess::Options options;
        // Keeps a KRO_HOME set in the tester's own environment from reaching the child.
        options.Environment.remove(QStringLiteral("KRO_HOME"));
        if (c.State == Log::ReadOnly) {
            // The day's log of an earlier run, as the server's account leaves it.
            ASSERT_TRUE(ChildProcess::RunCaptured(QStringLiteral(KRO_CONFARCH_PATH),
                                                  {QStringLiteral("--home"), FHome.Path(), Cfg(), ListFile()}, options,
                                                  60000)
                            .Ended);
            // The run before has deleted the list, so it is written again; without it the second
            // run would end with crNoDeviceList. It has to be there before the loop below opens
            // the files' permissions.
            PutList("AAA=Core\nBBB=Edge\n");
            const QStringList logs = QDir(folder).entryList(QDir::Files);
            // Without a log file the loop below would change nothing and the case would not test
            // what it claims.
            ASSERT_FALSE(logs.isEmpty());
            for (const QString& f : logs) {
                QFile::setPermissions(QDir(folder).filePath(f), readOnly);
            }
            QFile::setPermissions(folder, readOnly);
            // Everything but the log is opened to all accounts, so that "nobody" can read the
            // files and delete the list, and the log and the blocked day folder stay the only
            // causes of failure.
            QFile::setPermissions(FHome.Path(), all);
            QFile::setPermissions(Cfg(), all);
            for (const QString& f : FilesOf(Cfg())) {
                QFile::setPermissions(Cfg() + f, all);
            }
            options.AsNobody = true;
        }
        // In the read-only case the log already holds the lines of the first run, so the check
        // further down is for an unchanged log, not an empty one.
        const QString logBefore = DailyLog();
        const ChildProcess::Captured r =
            ChildProcess::RunCaptured(QStringLiteral(KRO_CONFARCH_PATH),
                                      {QStringLiteral("--home"), FHome.Path(), Cfg(), ListFile()}, options, 60000);
        ASSERT_TRUE(r.Ended);
        // Past midnight the program would use a folder that nothing blocks. mid(4) drops "CFG_"
        // and leaves the date. The skip leaves the whole test, not just this case.
        if (QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) != day.mid(4)) {
            GTEST_SKIP() << "the day changed during the run";
        }
        EXPECT_EQ(r.ExitCode, crFileErrors) << r.Errors.toStdString();
        // Two devices are listed and neither can be copied, yet one line is expected: the folder's
        // failure stands for both. The line about the log comes before it, hence the prepend.
        QStringList expected{QStringLiteral("Confarch: cannot make ") + Cfg() + day};
        if (!c.Problem.isEmpty()) {
            expected.prepend(QStringLiteral("Confarch: the daily log cannot be written (") + c.Problem);
        }
        const QStringList lines = r.Errors.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // The exact count is what proves "once": a repeated message would add a line.
        ASSERT_EQ(lines.size(), expected.size()) << r.Errors.toStdString();
        for (qsizetype i = 0; i < lines.size(); ++i) {
            EXPECT_TRUE(lines[i].startsWith(expected[i])) << qPrintable(lines[i]);
        }
        EXPECT_EQ(r.Output.count(QStringLiteral("Confarch: 0 configuration files copied")), 1)
            << r.Output.toStdString();
        if (c.Problem.isEmpty()) {
            EXPECT_TRUE(DailyLog().contains(QStringLiteral("cannot make ") + Cfg() + day)) << qPrintable(DailyLog());
        } else {
            // Nothing may have been added to the log that was reported as not writable.
            EXPECT_EQ(DailyLog(), logBefore);
        }
    }
    // Gives write permission back, because an ordinary account could not remove the log files from
    // a read-only folder afterwards.
    QFile::setPermissions(folder, all);
}

// Unlike a day folder that cannot be made, this one exists, so the failure comes from the copy
// itself and names the file that could not be written.
TEST_F(ConfarchTest, AReadOnlyDayFolderIsLoggedAndTheRunGoesOn) {
    Put({"AAA-1.CFG", "BBB-1.CFG"});
    PutList("AAA=Core\n");
    const QString day = QStringLiteral("CFG_") + QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
    const QString dest = Cfg() + day;
    // Both folders are made before the run so that their permissions can be set: the log open to
    // all, the day folder closed.
    QDir().mkpath(dest);
    QDir().mkpath(FHome.FilePath(QStringLiteral("Log")));
    const auto all = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::WriteGroup |
                     QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    const auto readOnly =
        QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
    // The superuser writes into any folder: as root the program runs as "nobody", who may change the
    // configuration folder and the log but not the day folder.
    for (const QString& f : {FHome.Path(), Cfg(), FHome.FilePath(QStringLiteral("Log"))}) {
        QFile::setPermissions(f, all);
    }
    for (const QString& f : FilesOf(Cfg())) {
        QFile::setPermissions(Cfg() + f, all);
    }
    QFile::setPermissions(dest, readOnly);
    QString program = QStringLiteral(KRO_CONFARCH_PATH);
    QStringList args{QStringLiteral("--home"), FHome.Path(), Cfg(), ListFile()};
    if (::geteuid() == 0) {
        // The new list takes in the old program path and the old arguments, so it must be built
        // before program is replaced by "setpriv" below.
        args = QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                           QStringLiteral("--clear-groups"), program} +
               args;
        program = QStringLiteral("setpriv");
    }
    ChildProcess p;
    ChildProcess::Options opt;
    opt.OutputFile = FHome.FilePath(QStringLiteral("out.txt"));
    ASSERT_TRUE(p.Start(program, args, opt)) << qPrintable(p.Error());
    ASSERT_TRUE(p.WaitForFinished(60000));
    // Restored before the skip below can leave the test, so that the folder can be removed later.
    QFile::setPermissions(dest, all);
    if (QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) != day.mid(4)) {
        GTEST_SKIP() << "the day changed during the run";
    }
    EXPECT_EQ(p.ExitCode(), crFileErrors) << ReadAll(opt.OutputFile).toStdString();
    EXPECT_TRUE(FilesOf(dest).isEmpty());
    // The deletion of the unlisted key and of the device list were still done.
    EXPECT_EQ(FilesOf(Cfg()), QStringList{QStringLiteral("AAA-1.CFG")});
    QByteArray logs;
    for (const QString& f : QDir(FHome.FilePath(QStringLiteral("Log"))).entryList(QDir::Files)) {
        logs += ReadAll(FHome.FilePath(QStringLiteral("Log/")) + f);
    }
    EXPECT_TRUE(logs.contains("AAA-1(Core).CFG")) << logs.toStdString();
}

TEST_F(ConfarchTest, WithoutArgumentsNothingHappens) {
    Put({"AAA-1.CFG"});
    PutList("AAA=Core\n");
    // No day is set, which is fine here: neither call gets as far as needing a day folder.
    TConfarch sorter;
    EXPECT_EQ(sorter.CopyConfigFiles({}), crUsage);
    EXPECT_EQ(FilesOf(Cfg()), (QStringList{QStringLiteral("AAA-1.CFG"), QStringLiteral("DevList.Dat")}));
    // The device list does exist here, so the code can only come from the folder.
    EXPECT_EQ(sorter.CopyConfigFiles({Cfg() + QStringLiteral("nothing-here/"), ListFile()}), crNoFolder);
}

TEST_F(ConfarchTest, TheProgramSortsIntoTodaysFolderAndReportsByItsExitCode) {
    Put({"AAA-1.CFG", "BBB-1.CFG"});
    PutList("AAA=Core\n");
    // Taken before the start, and again after the end, because the program reads the clock itself;
    // either day is then accepted.
    const QString before = QStringLiteral("CFG_") + QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
    ChildProcess p;
    ChildProcess::Options opt;
    opt.OutputFile = FHome.FilePath(QStringLiteral("out.txt"));
    ASSERT_TRUE(
        p.Start(QStringLiteral(KRO_CONFARCH_PATH), {QStringLiteral("--home"), FHome.Path(), Cfg(), ListFile()}, opt))
        << qPrintable(p.Error());
    ASSERT_TRUE(p.WaitForFinished(60000));
    EXPECT_EQ(p.ExitCode(), crDone);
    // A run across midnight names the later day: the folder is the day of the start or of the end.
    const QString after = QStringLiteral("CFG_") + QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
    EXPECT_TRUE(QFileInfo::exists(Cfg() + before + QStringLiteral("/AAA-1(Core).CFG")) ||
                QFileInfo::exists(Cfg() + after + QStringLiteral("/AAA-1(Core).CFG")));
    // The next run depends on this: with the same arguments it now finds no list and must end with
    // crNoDeviceList.
    EXPECT_FALSE(QFileInfo::exists(ListFile()));
    // What the run did is in the home's daily log and on standard output.
    const QString done =
        QStringLiteral("1 configuration files copied into %1; 1 deleted, their devices no longer listed");
    const QString log = DailyLog();
    // Read now, because the second run below is given the same output file.
    const QString output = QString::fromUtf8(ReadAll(opt.OutputFile));
    EXPECT_TRUE(log.contains(done.arg(Cfg() + before)) || log.contains(done.arg(Cfg() + after))) << qPrintable(log);
    EXPECT_TRUE(output.startsWith(QStringLiteral("Confarch: ") + done.arg(Cfg() + before)) ||
                output.startsWith(QStringLiteral("Confarch: ") + done.arg(Cfg() + after)))
        << qPrintable(output);

    ChildProcess missing;
    ASSERT_TRUE(missing.Start(QStringLiteral(KRO_CONFARCH_PATH),
                              {QStringLiteral("--home"), FHome.Path(), Cfg(), ListFile()}, opt));
    ASSERT_TRUE(missing.WaitForFinished(60000));
    EXPECT_EQ(missing.ExitCode(), crNoDeviceList);

    // A folder that cannot be listed has its own code, not the refused command line's, and no usage text.
    ChildProcess::Options options;
    options.Environment.remove(QStringLiteral("KRO_HOME"));
    const ChildProcess::Captured unlisted = ChildProcess::RunCaptured(
        QStringLiteral(KRO_CONFARCH_PATH),
        {QStringLiteral("--home"), FHome.Path(), Cfg() + QStringLiteral("nothing-here/"), ListFile()}, options, 60000);
    ASSERT_TRUE(unlisted.Ended);
    EXPECT_EQ(unlisted.ExitCode, crNoFolder);
    EXPECT_NE(unlisted.ExitCode, kExitUsage);
    EXPECT_TRUE(unlisted.Errors.startsWith(QStringLiteral("Confarch: "))) << unlisted.Errors.toStdString();
    EXPECT_FALSE(unlisted.Errors.contains(QStringLiteral("Usage:"))) << unlisted.Errors.toStdString();
    QStringList logs = QDir(FHome.FilePath(QStringLiteral("Log"))).entryList(QDir::Files);
    // The log file's name carries the program's name, which tells its lines from those of other
    // programs that log in this home.
    ASSERT_FALSE(logs.filter(QStringLiteral("Confarch")).isEmpty()) << qPrintable(logs.join(QLatin1Char(' ')));
}

// Command lines typed by hand that cannot work: each is refused with its reason on standard error and a code
// other than 0, before anything is made (no log folder, no day folder, no error file, no mistyped home) or deleted.
TEST_F(ConfarchTest, RefusesABadCommandLineOrHomeOnStandardErrorAndMakesNothing) {
    Put({"AAA-1.CFG", "BBB-1.CFG"});
    PutList("AAA=Core\n");
    const QTemporaryDir empty;
    // Lies inside the test's home, so that a program which made the mistyped folder would show up
    // in the comparison of entries below.
    const QString typo = FHome.FilePath(QStringLiteral("srv/kroleht"));
    const QString programFolder = QFileInfo(QStringLiteral(KRO_CONFARCH_PATH)).absolutePath();
    struct Case {
        QString Home; // empty: no --home, the program's own folder
        QStringList Args;
        int Exit;
        QString Reason;
    };
    // The first two rows are refused while the command line is parsed, before the home is looked
    // at, and so get kExitUsage and the usage text. The other three parse well and are refused for
    // their home, with crUsage and the reason alone.
    const std::vector<Case> cases{
        {FHome.Path(), {Cfg()}, kExitUsage, QStringLiteral("missing argument DEVICE_LIST")},
        {FHome.Path(), {}, kExitUsage, QStringLiteral("missing argument CFG_FOLDER")},
        {typo,
         {Cfg(), ListFile()},
         crUsage,
         typo + QStringLiteral(" does not exist: it is not the server's home folder (--home DIR)")},
        {empty.path(),
         {Cfg(), ListFile()},
         crUsage,
         empty.path() + QStringLiteral(" holds no KRO_SVC.INI: it is not the server's home folder")},
        {QString(), {Cfg(), ListFile()}, crUsage, programFolder + QStringLiteral(" holds no KRO_SVC.INI")},
    };
    const QStringList homeBefore = EntriesBelow(FHome.Path());
    // An earlier run may have left a Log folder beside the program, so the test asks only that
    // this does not change.
    const bool programLogBefore = QFileInfo::exists(programFolder + QStringLiteral("/Log"));
    for (const Case& c : cases) {
        const std::string name = (c.Home + QLatin1Char(' ') + c.Args.join(QLatin1Char(' '))).toStdString();
        ChildProcess::Options options;
        // Matters most for the row without --home, which must fall back to the program's own
        // folder and not to a home named in the environment.
        options.Environment.remove(QStringLiteral("KRO_HOME"));
        const QStringList home = c.Home.isEmpty() ? QStringList() : QStringList{QStringLiteral("--home"), c.Home};
        const ChildProcess::Captured r =
            ChildProcess::RunCaptured(QStringLiteral(KRO_CONFARCH_PATH), home + c.Args, options, 60000);
        ASSERT_TRUE(r.Ended) << name;
        EXPECT_EQ(r.ExitCode, c.Exit) << name << ": " << r.Errors.toStdString();
        EXPECT_TRUE(r.Errors.startsWith(QStringLiteral("Confarch: ") + c.Reason))
            << name << ": " << r.Errors.toStdString();
        // Checks both directions: the usage text comes with kExitUsage and is absent with crUsage.
        EXPECT_EQ(r.Errors.contains(QStringLiteral("Usage: Confarch")), c.Exit == kExitUsage) << name;
        EXPECT_TRUE(r.Output.isEmpty()) << name << ": " << r.Output.toStdString();
        EXPECT_EQ(EntriesBelow(FHome.Path()), homeBefore) << name;
        EXPECT_TRUE(EntriesBelow(empty.path()).isEmpty()) << name;
        EXPECT_EQ(QFileInfo::exists(programFolder + QStringLiteral("/Log")), programLogBefore) << name;
    }
}

} // namespace
} // namespace kro::test
