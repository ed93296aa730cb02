// The suite's check for shared blocks left behind (testing/blocks-left.sh), run on a folder of its own: what a test
// program left is counted whatever its name, and what live programs beside the run may own is only named.

#include "testing/ChildProcess.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace kro::test {
namespace {

// A block's file in Folder, last written AgeSeconds ago.
bool MakeBlock(const QDir& Folder, const QString& Name, int AgeSeconds) {
    QFile file(Folder.filePath(Name));
    return file.open(QIODevice::WriteOnly) &&
           file.setFileTime(QDateTime::currentDateTime().addSecs(-AgeSeconds), QFileDevice::FileModificationTime);
}

// A process number that no process can have: above the host's largest.
QString NumberOfNoProcess() {
    QFile limit(QStringLiteral("/proc/sys/kernel/pid_max"));
    const qint64 max = limit.open(QIODevice::ReadOnly) ? limit.readAll().trimmed().toLongLong() : 0;
    return QString::number(max > 0 ? max + 1 : 4194305);
}

TEST(BlocksLeft, CountsWhatTestProgramsLeftAndNamesWhatLiveProgramsMayOwn) {
    const QString me = QString::number(::getpid());
    constexpr int kStampAge = 3600;
    struct Case {
        const char* What;
        QString Name;
        int AgeSeconds;
        bool HeldOpen;
        int ExitCode; // 1: counted
        bool Named;   // the name is in the output
    };
    const Case cases[] = {
        {"a block without the mark that nobody holds", QStringLiteral("KROServerState_x"), 0, false, 1, true},
        {"a marked block of a process that ended", QStringLiteral("WatchDogFlag-test-%1-ab-0").arg(NumberOfNoProcess()),
         0, false, 1, true},
        // The number now belongs to this process, which started long after the block was last written.
        {"a marked block whose process number a later process took",
         QStringLiteral("WatchDogFlag-test-%1-ab-1").arg(me), 1800, false, 1, true},
        {"a marked block of a test program that still runs", QStringLiteral("WatchDogFlag-test-%1-ab-2").arg(me), 0,
         false, 0, true},
        {"a block without the mark that a live process holds", QStringLiteral("ShareMem_AppConfigData_other"), 0, true,
         0, true},
        {"a segment of PostgreSQL", QStringLiteral("PostgreSQL.12345"), 0, false, 0, false},
        {"a block older than the run", QStringLiteral("KROServerState_old"), 2 * kStampAge, false, 0, false},
    };
    const QString script = qEnvironmentVariable("KRO_TEST_SOURCE_DIR") + QStringLiteral("/testing/blocks-left.sh");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        const QDir folder(root.path());
        const QString stamp = root.filePath(QStringLiteral("stamp"));
        ASSERT_TRUE(folder.mkdir(QStringLiteral("shm")));
        const QDir blocks(root.filePath(QStringLiteral("shm")));
        ASSERT_TRUE(MakeBlock(folder, QStringLiteral("stamp"), kStampAge));
        ASSERT_TRUE(MakeBlock(blocks, c.Name, c.AgeSeconds));
        QFile holder(blocks.filePath(c.Name));
        if (c.HeldOpen) {
            ASSERT_TRUE(holder.open(QIODevice::ReadOnly));
        }
        const ChildProcess::Captured run = ChildProcess::RunCaptured(
            QStringLiteral("bash"), {script, stamp, blocks.path()}, ChildProcess::Options(), 60000);
        ASSERT_TRUE(run.Ended) << run.Errors.toStdString();
        EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Output.toStdString() << run.Errors.toStdString();
        EXPECT_EQ(run.Output.contains(QStringLiteral("  ") + c.Name), c.Named) << run.Output.toStdString();
        EXPECT_TRUE(run.Errors.isEmpty()) << run.Errors.toStdString();
    }
}

} // namespace
} // namespace kro::test
