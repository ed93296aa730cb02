// The private copy of a backup read with its WAL file, as the real program makes it in the temporary folder that
// TMPDIR names: removed on every end (a stop signal in the middle of the copy too), a killed run's copy removed by
// the next run while a live run's stays, and a copy that finds no room ending the listing with a code other than 0.
#include "tools/restore/U_BackupSource.h"
#include "tools/restore/tests/RestoreTestSupport.h"

#include "testing/ChildProcess.h"
#include "testing/FakeSystemctl.h"
#include "testing/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include <unistd.h>

namespace kro::test {
namespace {

constexpr int kChildMs = 60000;
// The backup of the copies that a signal must find half-made: holes, read at once, written at the disk's pace.
constexpr qint64 kBigBackup = qint64(2) * 1024 * 1024 * 1024;

class BackupCopies : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FTemp.isValid() && FBackups.isValid());
        FHome.WriteFile(QStringLiteral("KRO_SVC.INI"), "[Database]\nDriver=sqlite\n");
    }

    // A copy of a live WAL-mode database with its log, as Name in the backup folder; Size, when given, is the
    // file's length, the rest of it a hole.
    QString WalBackup(const QString& Name, qint64 Size = 0) {
        const QString live = FHome.FilePath(QStringLiteral("live.sqlite3"));
        const QString file = FBackups.filePath(Name);
        // Copied while the database is open, as a copy of a running site's is: the rows are in the log.
        QFile::remove(file);
        QFile::remove(file + QStringLiteral("-wal"));
        bool ok = SQLiteFileOfRows(live, true, [&] {
            return QFile::copy(live, file) && QFile::copy(live + QStringLiteral("-wal"), file + "-wal");
        });
        if (ok && Size > 0) {
            ok = QFile(file).resize(Size);
        }
        return ok && QFileInfo(file + QStringLiteral("-wal")).size() > 0 ? file : QString();
    }

    // The copy folders in the temporary folder.
    QStringList Copies() const {
        return QDir(FTemp.path()).entryList({QStringLiteral("KRO_Restore-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    }
    // What the temporary folder holds, without what lies in its folders.
    QStringList TopLevel() const {
        return QDir(FTemp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    }
    // The size of the copy of the backup in Folder; -1 before it is made.
    qint64 CopySize(const QString& Folder) const {
        const QFileInfo copy(QDir(FTemp.filePath(Folder)).filePath(QStringLiteral("backup.sqlite3")));
        return copy.exists() ? copy.size() : -1;
    }
    // The one copy folder beside Known that has started to fill.
    QString WaitForNewCopy(const QStringList& Known = {}) const {
        QString found;
        WaitUntil(
            [&] {
                for (const QString& folder : Copies()) {
                    if (!Known.contains(folder) && CopySize(folder) > 0) {
                        found = folder;
                        return true;
                    }
                }
                return false;
            },
            kChildMs);
        return found;
    }

    ChildProcess::Options Options(const QString& Name) const {
        ChildProcess::Options options;
        for (const char* name : {"KRO_HOME", "DISPLAY", "WAYLAND_DISPLAY", "INVOCATION_ID", "NOTIFY_SOCKET"}) {
            options.Environment.remove(QLatin1String(name));
        }
        options.Environment.insert(QStringLiteral("TMPDIR"), FTemp.path());
        options.OutputFile = FHome.FilePath(Name + QStringLiteral(".out"));
        options.ErrorFile = FHome.FilePath(Name + QStringLiteral(".err"));
        options.EndWithParent = true;
        return options;
    }
    bool StartList(ChildProcess& Child, const QString& Name, const QString& Folder) const {
        return Child.Start(QStringLiteral(KRO_RESTORE_PATH),
                           {QStringLiteral("--home"), FHome.Path(), QStringLiteral("--list"), Folder}, Options(Name));
    }
    QString Text(const QString& File) const {
        QFile f(FHome.FilePath(File));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    TempHome FHome;
    QTemporaryDir FTemp;
    QTemporaryDir FBackups;
};

TEST_F(BackupCopies, AStopSignalEndsTheCopyAtOnceAndLeavesNoCopy) {
    const QString backup = WalBackup(QStringLiteral("big.bak"), kBigBackup);
    ASSERT_FALSE(backup.isEmpty());
    struct Case {
        const char* Name;
        int Signal;
        int Exit;
    };
    const std::vector<Case> cases{{"SIGTERM", SIGTERM, 143}, {"SIGINT", SIGINT, 130}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ChildProcess child;
        ASSERT_TRUE(StartList(child, QLatin1String(c.Name), FBackups.path())) << qPrintable(child.Error());
        const QString copy = WaitForNewCopy();
        ASSERT_FALSE(copy.isEmpty()) << qPrintable(Text(QLatin1String(c.Name) + QStringLiteral(".err")));
        // Held with the copy half-made, the signal comes in the middle of it.
        ASSERT_TRUE(child.Pause(kChildMs));
        EXPECT_LT(CopySize(copy), kBigBackup);
        child.Signal(c.Signal);
        child.Resume();
        ASSERT_TRUE(child.WaitForFinished(kChildMs));
        EXPECT_EQ(child.ExitCode(), c.Exit);
        EXPECT_TRUE(Copies().isEmpty()) << qPrintable(Copies().join(QLatin1Char(' ')));
        const QString errors = Text(QLatin1String(c.Name) + QStringLiteral(".err"));
        EXPECT_TRUE(errors.startsWith(
            QStringLiteral("KRO_Restore: stopped by signal %1; the listing is incomplete.").arg(c.Signal)))
            << qPrintable(errors);
        // The backup that was being read is not judged.
        EXPECT_FALSE(Text(QLatin1String(c.Name) + QStringLiteral(".out")).contains(QStringLiteral("big.bak")));
    }
}

// A listing stopped while a backup is read by what the signal cannot stop (SQLite's check of a copy; here
// pg_restore reading an archive, which this fake never ends) ends at once all the same.
TEST_F(BackupCopies, AListingStoppedWhereTheReadCannotBeStoppedEndsAtOnce) {
    const QTemporaryDir bin;
    const QString started = FHome.FilePath(QStringLiteral("pg_restore.pid"));
    FHome.WriteFile(QStringLiteral("archive.bak"), "PGDMP");
    ASSERT_TRUE(QFile::copy(FHome.FilePath(QStringLiteral("archive.bak")), FBackups.filePath("archive.bak")));
    QFile tool(bin.filePath(QStringLiteral("pg_restore")));
    ASSERT_TRUE(tool.open(QIODevice::WriteOnly));
    tool.write(
        QStringLiteral("#!/bin/sh\necho $$ > '%1.new' && mv '%1.new' '%1'\nexec sleep 120\n").arg(started).toUtf8());
    tool.close();
    ASSERT_TRUE(tool.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    ChildProcess::Options options = Options(QStringLiteral("archive"));
    options.Environment.insert(QStringLiteral("PATH"),
                               bin.path() + QLatin1Char(':') + options.Environment.value(QStringLiteral("PATH")));
    ChildProcess child;
    ASSERT_TRUE(child.Start(QStringLiteral(KRO_RESTORE_PATH),
                            {QStringLiteral("--home"), FHome.Path(), QStringLiteral("--list"), FBackups.path()},
                            options))
        << qPrintable(child.Error());
    ASSERT_TRUE(WaitUntil([&] { return QFileInfo::exists(started); }, kChildMs))
        << qPrintable(Text(QStringLiteral("archive.err")));
    child.Signal(SIGTERM);
    const bool ended = child.WaitForFinished(kChildMs);
    // The fake is this test's to end.
    QFile pid(started);
    if (pid.open(QIODevice::ReadOnly)) {
        ::kill(static_cast<pid_t>(pid.readAll().trimmed().toLongLong()), SIGKILL);
    }
    ASSERT_TRUE(ended);
    EXPECT_EQ(child.ExitCode(), 143);
    EXPECT_TRUE(Text(QStringLiteral("archive.err"))
                    .startsWith(QStringLiteral("KRO_Restore: stopped by signal 15; the listing is incomplete.")))
        << qPrintable(Text(QStringLiteral("archive.err")));
}

// A restore stopped while it copies its backup to check it: nothing is stopped or changed, and the copy is gone.
TEST_F(BackupCopies, ARestoreStoppedWhileItsBackupIsCopiedChangesNothing) {
    FakeSystemctl systemctl;
    ASSERT_TRUE(systemctl.Ok());
    systemctl.SetUnitState(QStringLiteral("KRO_SERVER.service"), QStringLiteral("active"));
    const QString backup = WalBackup(QStringLiteral("big.bak"), kBigBackup);
    ASSERT_FALSE(backup.isEmpty());
    ChildProcess child;
    ASSERT_TRUE(child.Start(QStringLiteral(KRO_RESTORE_PATH),
                            {QStringLiteral("--home"), FHome.Path(), QStringLiteral("--restore"), backup},
                            Options(QStringLiteral("restore"))))
        << qPrintable(child.Error());
    ASSERT_FALSE(WaitForNewCopy().isEmpty()) << qPrintable(Text(QStringLiteral("restore.err")));
    ASSERT_TRUE(child.Pause(kChildMs));
    child.Signal(SIGTERM);
    child.Resume();
    ASSERT_TRUE(child.WaitForFinished(kChildMs));
    EXPECT_EQ(child.ExitCode(), 143);
    EXPECT_TRUE(Copies().isEmpty()) << qPrintable(Copies().join(QLatin1Char(' ')));
    EXPECT_TRUE(systemctl.Controls().isEmpty()) << qPrintable(systemctl.Controls().join(QLatin1Char(' ')));
    EXPECT_EQ(systemctl.UnitState(QStringLiteral("KRO_SERVER.service")), QStringLiteral("active"));
    EXPECT_TRUE(Text(QStringLiteral("restore.out")).contains(QStringLiteral("stopped by signal 15")))
        << qPrintable(Text(QStringLiteral("restore.out")));
    EXPECT_EQ(Text(QStringLiteral("restore.err")),
              QStringLiteral("KRO_Restore: KRO Restore failed while reading the backup; the previous data is "
                             "intact.\n"));
}

TEST_F(BackupCopies, TheNextRunRemovesAKilledRunsCopyAndKeepsALiveRunsAndOthers) {
    ASSERT_FALSE(WalBackup(QStringLiteral("big.bak"), kBigBackup).isEmpty());
    // What is no copy of a run of this account: other names, a file, another account's folder (made as root).
    for (const QString& folder : {QStringLiteral("KRO_Restore-keep.me"), QStringLiteral("KRO_Restore-abc1234"),
                                  QStringLiteral("KRO_Restore-short"), QStringLiteral("Other-abc123")}) {
        ASSERT_TRUE(QDir(FTemp.path()).mkdir(folder));
    }
    QFile file(FTemp.filePath(QStringLiteral("KRO_Restore-fi1e00")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    if (::geteuid() == 0) {
        const QString foreign = FTemp.filePath(QStringLiteral("KRO_Restore-n0body"));
        ASSERT_TRUE(QDir().mkdir(foreign));
        ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
    }
    const QStringList before = TopLevel();

    ChildProcess killed;
    ASSERT_TRUE(StartList(killed, QStringLiteral("killed"), FBackups.path())) << qPrintable(killed.Error());
    const QString left = WaitForNewCopy();
    ASSERT_FALSE(left.isEmpty()) << qPrintable(Text(QStringLiteral("killed.err")));
    killed.Signal(SIGKILL);
    ASSERT_TRUE(killed.WaitForFinished(kChildMs));
    ASSERT_TRUE(Copies().contains(left));

    // The next run removes the leftover as it starts, then copies for itself.
    ChildProcess live;
    ASSERT_TRUE(StartList(live, QStringLiteral("live"), FBackups.path())) << qPrintable(live.Error());
    const QString held = WaitForNewCopy({left});
    ASSERT_FALSE(held.isEmpty()) << qPrintable(Text(QStringLiteral("live.err")));
    ASSERT_TRUE(live.Pause(kChildMs));
    EXPECT_TRUE(WaitUntil([&] { return !Copies().contains(left); }, kChildMs));

    // A run beside it leaves the live run's copy alone.
    const QTemporaryDir empty;
    ChildProcess beside;
    ASSERT_TRUE(StartList(beside, QStringLiteral("beside"), empty.path())) << qPrintable(beside.Error());
    ASSERT_TRUE(beside.WaitForFinished(kChildMs));
    EXPECT_EQ(beside.ExitCode(), 0) << qPrintable(Text(QStringLiteral("beside.err")));
    QStringList now = TopLevel();
    EXPECT_TRUE(now.removeOne(held)) << qPrintable(now.join(QLatin1Char(' ')));
    EXPECT_EQ(now, before);

    live.Resume();
    live.Signal(SIGTERM);
    ASSERT_TRUE(live.WaitForFinished(kChildMs));
    EXPECT_EQ(live.ExitCode(), 143);
    EXPECT_EQ(TopLevel(), before);
}

TEST_F(BackupCopies, ACopyThatFindsNoRoomEndsTheListingWithItsReason) {
    // A backup read in place needs no room and is listed as before.
    ASSERT_FALSE(WalBackup(QStringLiteral("logged.bak")).isEmpty());
    ASSERT_TRUE(QFile::copy(FHome.FilePath(QStringLiteral("live.sqlite3")), FBackups.filePath("alone.bak")));
    struct Case {
        const char* Name;
        QString Shell;  // what the program runs under
        qint64 Size;    // of the backup with its log; 0: as made
        QString Reason; // how the backup's line goes on after "not read: "
        QString Cause;  // and how it ends
    };
    const qint64 room = QStorageInfo(FTemp.path()).bytesAvailable();
    ASSERT_GT(room, 0);
    const std::vector<Case> cases{
        // A file size limit well below the backup's: the main file's few pages fit, the log that holds the rows
        // does not, and the write that passes it fails, as on a full disk.
        {"a write that finds no room", QStringLiteral("ulimit -f 64 && exec \"$0\" \"$@\""), 0,
         QStringLiteral("cannot copy the backup's WAL file: cannot write ") + FTemp.path() +
             QStringLiteral("/KRO_Restore-"),
         QStringLiteral("/backup.sqlite3-wal: File too large\n")},
        // A backup larger than the free room (a hole, which takes none where it lies) is not copied at all.
        {"less room than the backup", QStringLiteral("exec \"$0\" \"$@\""), room + qint64(1024) * 1024 * 1024,
         QStringLiteral("no room in the temporary folder %1 to copy the backup with its WAL file: ").arg(FTemp.path()),
         QStringLiteral(" free (TMPDIR names another folder)\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.Size > 0) {
            ASSERT_TRUE(QFile(FBackups.filePath("logged.bak")).resize(c.Size));
        }
        const ChildProcess::Captured r = ChildProcess::RunCaptured(
            QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"), c.Shell, QStringLiteral(KRO_RESTORE_PATH), QStringLiteral("--home"), FHome.Path(),
             QStringLiteral("--list"), FBackups.path()},
            Options(QStringLiteral("full")), kChildMs);
        ASSERT_TRUE(r.Ended);
        EXPECT_EQ(r.ExitCode, 1) << r.Errors.toStdString();
        EXPECT_TRUE(r.Output.contains(QStringLiteral("alone.bak\tSQLite database\t"))) << r.Output.toStdString();
        EXPECT_TRUE(r.Output.contains(QStringLiteral("logged.bak\tnot read: ") + c.Reason)) << r.Output.toStdString();
        EXPECT_TRUE(r.Output.endsWith(c.Cause)) << r.Output.toStdString();
        EXPECT_EQ(r.Errors, QStringLiteral("KRO_Restore: logged.bak could not be read; see its line.\n"));
        EXPECT_TRUE(Copies().isEmpty()) << qPrintable(Copies().join(QLatin1Char(' ')));
    }
}

// A TMPDIR that names no folder: the backup read with its log is not read, saying why, and the folder the program runs
// in keeps what it holds (a copy folder of a killed run's name there too) and gets nothing new.
TEST_F(BackupCopies, ATemporaryFolderThatIsNoneReadsNothingAndLeavesTheCurrentFolderAlone) {
    ASSERT_FALSE(WalBackup(QStringLiteral("logged.bak")).isEmpty());
    ASSERT_TRUE(QFile::copy(FHome.FilePath(QStringLiteral("live.sqlite3")), FBackups.filePath("alone.bak")));
    const QTemporaryDir current;
    ASSERT_TRUE(current.isValid());
    const QString file = FTemp.filePath(QStringLiteral("a-file"));
    QFile made(file);
    ASSERT_TRUE(made.open(QIODevice::WriteOnly));
    made.close();
    struct Case {
        const char* Name;
        QString Temp;   // TMPDIR
        QString Reason; // how the backup's line goes on after "not read: "
    };
    const QString missing = FTemp.filePath(QStringLiteral("missing"));
    const std::vector<Case> cases{
        {"a folder that does not exist", missing,
         QStringLiteral("cannot copy the backup to read it with its WAL file: the temporary folder %1 (TMPDIR) does "
                        "not exist\n")
             .arg(missing)},
        {"a file", file,
         QStringLiteral("cannot make a temporary folder to read the backup with its WAL file: Not a directory\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(QDir(current.path()).mkpath(QStringLiteral("KRO_Restore-abc123")));
        ChildProcess::Options options = Options(QStringLiteral("none"));
        options.Environment.insert(QStringLiteral("TMPDIR"), c.Temp);
        const ChildProcess::Captured r =
            ChildProcess::RunCaptured(QStringLiteral("/bin/sh"),
                                      {QStringLiteral("-c"), QStringLiteral("cd \"$0\" && exec \"$@\""), current.path(),
                                       QStringLiteral(KRO_RESTORE_PATH), QStringLiteral("--home"), FHome.Path(),
                                       QStringLiteral("--list"), FBackups.path()},
                                      options, kChildMs);
        ASSERT_TRUE(r.Ended);
        EXPECT_EQ(r.ExitCode, 1) << r.Errors.toStdString();
        EXPECT_TRUE(r.Output.contains(QStringLiteral("alone.bak\tSQLite database\t"))) << r.Output.toStdString();
        EXPECT_TRUE(r.Output.contains(QStringLiteral("logged.bak\tnot read: ") + c.Reason)) << r.Output.toStdString();
        EXPECT_EQ(r.Errors, QStringLiteral("KRO_Restore: logged.bak could not be read; see its line.\n"));
        EXPECT_EQ(QDir(current.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  QStringList{QStringLiteral("KRO_Restore-abc123")});
        EXPECT_FALSE(QFileInfo::exists(missing));
    }
}

} // namespace
} // namespace kro::test
