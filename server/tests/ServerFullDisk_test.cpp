// The real KRO_Server with its home's Data folder on a small tmpfs in a private mount namespace (unshare -rm):
// switches that register and detections that switches report while the disk is full (a row each) are stored once
// space returns, each once; the database stays whole, the log says what happened and the server goes on. The test
// reaches the tmpfs through nsenter.

#include "testing/DetectionMessages.h"
#include "testing/ServerProcess.h"
#include "testing/TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace kro {
namespace {
namespace fulldisk {

constexpr int kStepMs = 60000;
constexpr int kBefore = 2;      // switches registered while there is space
constexpr int kDuring = 12;     // switches registered while the disk is full
constexpr int kDetections = 20; // detections a switch reports while the disk is full, a row each

// Runs the program under a fresh user and mount namespace with a tmpfs over the home's Data folder (what the folder
// held is copied onto it), and copies the tmpfs back into the folder once the program has ended. SIGTERM goes on
// to the program, so the server stops as usual.
const char kWrapper[] = R"(#!/bin/sh
if [ -z "$KRO_TMPFS_NS" ]; then KRO_TMPFS_NS=1 exec unshare -rm "$0" "$@"; fi
data=%1
mkdir -p "$data" || exit 89
keep=%2
mkdir -p "$keep" && cp -a "$data/." "$keep/" || exit 90
mount -t tmpfs -o size=%3,mode=0700 tmpfs "$data" || exit 91
cp -a "$keep/." "$data/" || exit 92
%4 "$@" &
child=$!
trap 'kill -TERM "$child" 2>/dev/null' TERM INT
wait "$child"
rc=$?
while kill -0 "$child" 2>/dev/null; do wait "$child"; rc=$?; done
rm -rf "$keep" && mkdir "$keep" && cp -a "$data/." "$keep/" && umount "$data" && cp -a "$keep/." "$data/" || exit 93
exit $rc
)";

QString Quoted(const QString& Text) {
    return QLatin1Char('\'') + QString(Text).replace(QLatin1Char('\''), QLatin1String("'\\''")) + QLatin1Char('\'');
}

// Runs a command; its standard output, or nothing when it failed.
std::optional<QString> RunCommand(const QString& Program, const QStringList& Arguments) {
    QProcess process;
    process.start(Program, Arguments);
    if (!process.waitForFinished(kStepMs) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        return std::nullopt;
    }
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

class ServerFullDiskTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!RunCommand(QStringLiteral("unshare"), {QStringLiteral("-rm"), QStringLiteral("true")})) {
            GTEST_SKIP() << "no private mount namespace here (unshare -rm fails): the Data folder cannot be put on a "
                            "tmpfs of the test's own";
        }
        if (QStandardPaths::findExecutable(QStringLiteral("nsenter")).isEmpty() ||
            !QFile::exists(QStringLiteral("/usr/bin/python3"))) {
            GTEST_SKIP() << "nsenter or /usr/bin/python3 is missing: the tmpfs cannot be reached";
        }
        ASSERT_TRUE(Server.Ok()) << Server.Error().toStdString();
        ASSERT_TRUE(FScripts.isValid());
        const QString wrapper = FScripts.filePath(QStringLiteral("kro-on-tmpfs.sh"));
        QFile f(wrapper);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QString::fromLatin1(kWrapper)
                    .arg(Quoted(Data()), Quoted(FScripts.filePath(QStringLiteral("kept"))), QStringLiteral("48m"),
                         Quoted(test::ServerProcess::BuiltProgram()))
                    .toUtf8());
        f.close();
        ASSERT_TRUE(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        Server.SetProgram(wrapper);
    }

    QString Data() const { return Server.FilePath(QStringLiteral("Data")); }
    // A command inside the server's namespaces (as their root), where the tmpfs is.
    std::optional<QString> Inside(const QStringList& Command) {
        QStringList arguments{QStringLiteral("-t"),
                              QString::number(Server.Pid()),
                              QStringLiteral("-U"),
                              QStringLiteral("-m"),
                              QStringLiteral("--preserve-credentials"),
                              QStringLiteral("--")};
        return RunCommand(QStringLiteral("nsenter"), arguments + Command);
    }
    // A query on the server's database where it lies; the rows' first values, one a line.
    std::optional<QString> Query(const QString& Sql) {
        const QString script = QStringLiteral("import sqlite3,sys\n"
                                              "c=sqlite3.connect('file:'+sys.argv[1]+'?mode=ro',uri=True,timeout=30)\n"
                                              "print('\\n'.join(str(r[0]) for r in c.execute(sys.argv[2])))\n");
        return Inside(
            {QStringLiteral("/usr/bin/python3"), QStringLiteral("-c"), script, Server.Database().FileName, Sql});
    }
    // The open detections stored for sequence numbers From .. To.
    int Detections(int From, int To) {
        const auto rows =
            Query(QStringLiteral("SELECT COUNT(*) FROM MDS_Tmp WHERE SeqNo BETWEEN %1 AND %2").arg(From).arg(To));
        return rows ? rows->toInt() : -1;
    }
    // A switch reports detections From .. To (kind 11), each a row of its own.
    static bool Detect(test::FakeSwitchAgent& Agent, int From, int To) {
        std::vector<QByteArray> messages;
        const auto now = static_cast<std::int32_t>(QDateTime::currentSecsSinceEpoch());
        for (int seq = From; seq <= To; ++seq) {
            messages.push_back(test::Message(11, test::Detection(seq, now), {}));
        }
        return Agent.SendMessages(messages) && Agent.Echo();
    }
    int Switches(const QString& Prefix) {
        const auto names = Query(
            QStringLiteral("SELECT COUNT(*) FROM Device WHERE DELETED = 0 AND MANAGE_NAME LIKE '%1%'").arg(Prefix));
        return names ? names->toInt() : -1;
    }
    bool Fill() {
        // dd ends with "No space left on device": the file is as big as the disk allows.
        Inside({QStringLiteral("dd"), QStringLiteral("if=/dev/zero"), QStringLiteral("of=") + Data() + "/fill",
                QStringLiteral("bs=64k")});
        const auto free = Inside({QStringLiteral("df"), QStringLiteral("--output=avail"), Data()});
        return free && free->split(QLatin1Char('\n')).last().trimmed() == QLatin1String("0");
    }

    test::ServerProcess Server{"sqlite"};
    QTemporaryDir FScripts;
};

TEST_F(ServerFullDiskTest, WhatSwitchesSendOnAFullDiskIsStoredOnceSpaceReturns) {
    ASSERT_TRUE(Server.Start()) << Server.Error().toStdString();
    std::vector<std::unique_ptr<test::FakeSwitchAgent>> agents;
    for (int n = 1; n <= kBefore; ++n) {
        agents.push_back(Server.ConnectAgent(static_cast<std::uint32_t>(n), QStringLiteral("before-%1").arg(n)));
        ASSERT_NE(agents.back(), nullptr);
        ASSERT_TRUE(agents.back()->Echo());
    }
    ASSERT_TRUE(Detect(*agents.front(), 1000, 1000));
    ASSERT_TRUE(test::WaitUntil(
        [&] { return Switches(QStringLiteral("before-")) == kBefore && Detections(1000, 1000) == 1; }, kStepMs))
        << Server.DailyLog().toStdString();

    ASSERT_TRUE(Fill());
    for (int n = 1; n <= kDuring; ++n) {
        agents.push_back(Server.ConnectAgent(static_cast<std::uint32_t>(100 + n), QStringLiteral("during-%1").arg(n)));
        ASSERT_NE(agents.back(), nullptr);
        ASSERT_TRUE(agents.back()->Echo()); // accepted: the port goes on
    }
    ASSERT_TRUE(Detect(*agents.front(), 1, kDetections));
    // The drain met the full disk and said so.
    ASSERT_TRUE(test::WaitUntil(
        [&] { return Server.DailyLog().contains(QStringLiteral("out of space (database or disk is full")); }, kStepMs))
        << Server.DailyLog().toStdString();
    EXPECT_EQ(Switches(QStringLiteral("during-")), 0);
    EXPECT_EQ(Detections(1, kDetections), 0);

    ASSERT_TRUE(Inside({QStringLiteral("rm"), Data() + "/fill"}));
    EXPECT_TRUE(test::WaitUntil(
        [&] { return Switches(QStringLiteral("during-")) >= kDuring && Detections(1, kDetections) >= kDetections; },
        kStepMs))
        << Server.DailyLog().toStdString();
    EXPECT_EQ(Detections(1, kDetections), kDetections);
    EXPECT_EQ(Detections(1000, 1000), 1);
    EXPECT_EQ(Switches(QStringLiteral("during-")), kDuring);
    EXPECT_EQ(Switches(QStringLiteral("before-")), kBefore);
    EXPECT_EQ(Query(QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
    for (auto& agent : agents) {
        EXPECT_TRUE(agent->Echo());
    }
    EXPECT_TRUE(Server.Running());
    EXPECT_TRUE(Server.Stop()) << Server.Output().toStdString();
}

} // namespace fulldisk
} // namespace
} // namespace kro
