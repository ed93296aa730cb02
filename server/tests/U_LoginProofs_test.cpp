// The proofs of an earlier login: each holds for its operator, on the server that gave it, for one login at a time
// and for its days only; a wrong password costs it only at its last allowed failure; the proofs kept stay bounded and
// outlive a restart in a private file that holds only their hashes.
#include "server/U_LoginProofs.h"

#include "common/U_ExceptionLog.h"
#include "common/U_MgmtCommands.h"
#include "testing/TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <set>

#include <sys/stat.h>

namespace kro {
namespace {

using namespace std::chrono_literals;

const QString kAdmin = QStringLiteral("Admin");

TEST(LoginProofs, AProofHoldsOnlyForItsOperatorOnItsServer) {
    TLoginProofs proofs;
    const QByteArray proof = proofs.Renew(1, kAdmin, {});
    EXPECT_TRUE(IsLoginProofForm(proof));
    EXPECT_TRUE(proofs.Holds(1, kAdmin, proof));

    struct Case {
        const char* Name;
        std::uint32_t Key;
        QString OperatorID;
        QByteArray Proof;
    };
    QByteArray flipped = proof;
    flipped[0] = flipped[0] == 'A' ? 'B' : 'A';
    const Case refused[] = {
        {"another operator's key", 2, kAdmin, proof},
        {"another operator ID", 1, QStringLiteral("admin"), proof},
        {"one character changed", 1, kAdmin, flipped},
        {"no proof", 1, kAdmin, QByteArray()},
    };
    for (const Case& c : refused) {
        EXPECT_FALSE(proofs.Holds(c.Key, c.OperatorID, c.Proof)) << c.Name;
    }
    // Another server keeps proofs of its own: this one's is worth nothing there.
    TLoginProofs otherServer;
    otherServer.Renew(1, kAdmin, {});
    EXPECT_FALSE(otherServer.Holds(1, kAdmin, proof));
    // Asking spends nothing.
    EXPECT_TRUE(proofs.Holds(1, kAdmin, proof));
}

TEST(LoginProofs, ALoginSpendsItsProofAndOneThatPassedGetsTheNext) {
    TLoginProofs proofs;
    const QByteArray first = proofs.Renew(1, kAdmin, {});
    const QByteArray second = proofs.Renew(1, kAdmin, first);
    EXPECT_NE(first, second);
    EXPECT_FALSE(proofs.Holds(1, kAdmin, first)) << "a replayed proof";
    EXPECT_TRUE(proofs.Holds(1, kAdmin, second));
    EXPECT_EQ(proofs.Count(), 1u);

    // Wrong passwords presented with it are counted on it, for its own operator only; the last allowed one spends it.
    EXPECT_FALSE(proofs.Fail(2, second));
    EXPECT_TRUE(proofs.Fail(1, second)) << "a typo";
    EXPECT_TRUE(proofs.Fail(1, second));
    EXPECT_TRUE(proofs.Holds(1, kAdmin, second));
    EXPECT_FALSE(proofs.Fail(1, second)) << "the third";
    EXPECT_FALSE(proofs.Holds(1, kAdmin, second));
    EXPECT_EQ(proofs.Count(), 0u);

    // Each console of an operator has a proof of its own.
    const QByteArray desk = proofs.Renew(1, kAdmin, {});
    const QByteArray laptop = proofs.Renew(1, kAdmin, {});
    EXPECT_TRUE(proofs.Holds(1, kAdmin, desk));
    EXPECT_TRUE(proofs.Holds(1, kAdmin, laptop));
}

// A login takes the proof it presents: a second login presenting it meanwhile is not proven by it. The proof comes
// back when no check ran, or after a wrong password that did not spend it; a right one spends it.
TEST(LoginProofs, OneProofAdmitsOneLoginAtATime) {
    TLoginProofs proofs;
    const QByteArray proof = proofs.Renew(1, kAdmin, {});
    EXPECT_FALSE(proofs.Take(1, QStringLiteral("other"), proof));
    ASSERT_TRUE(proofs.Take(1, kAdmin, proof));
    EXPECT_FALSE(proofs.Take(1, kAdmin, proof)) << "taken by the first";
    proofs.Release(1, proof);
    ASSERT_TRUE(proofs.Take(1, kAdmin, proof)) << "no check ran";
    EXPECT_TRUE(proofs.Fail(1, proof));
    ASSERT_TRUE(proofs.Take(1, kAdmin, proof)) << "a typo gives it back";
    const QByteArray next = proofs.Renew(1, kAdmin, proof);
    EXPECT_FALSE(proofs.Take(1, kAdmin, proof));
    EXPECT_TRUE(proofs.Take(1, kAdmin, next));
}

// The proofs outlive a restart: the file (mode 0600) holds their hashes, never a proof itself, with the failures
// counted on each, so a restart gives a stolen proof no guesses afresh. A proof taken when the server stopped is
// free again; one that ran out while it was stopped is gone; a file that others may read is not used, and the next
// write replaces it with one they may not.
TEST(LoginProofs, TheProofsOutliveARestartInAPrivateFile) {
    test::TempHome home;
    const auto log = [] {
        QFile f(ExceptionLogFileName());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };
    const QString file = home.FilePath(QStringLiteral("Data/server.proofs"));
    TLoginProofs::Clock::time_point now = TLoginProofs::Clock::now();
    const auto clock = [&] { return now; };
    QByteArray typed;
    QByteArray taken;
    QByteArray old;
    {
        TLoginProofs proofs({.Days = 14, .FileName = file}, clock);
        old = proofs.Renew(3, QStringLiteral("night shift"), {});
        now += std::chrono::hours(24 * 10);
        typed = proofs.Renew(1, kAdmin, {});
        ASSERT_TRUE(proofs.Fail(1, typed));
        ASSERT_TRUE(proofs.Fail(1, typed));
        taken = proofs.Renew(2, QStringLiteral("oper"), {});
        ASSERT_TRUE(proofs.Take(2, QStringLiteral("oper"), taken));
    }
    QFile kept(file);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    const QByteArray bytes = kept.readAll();
    for (const QByteArray& proof : {typed, taken, old}) {
        EXPECT_FALSE(bytes.contains(proof));
    }
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    now += std::chrono::hours(24 * 5);
    {
        TLoginProofs restarted({.Days = 14, .FileName = file}, clock);
        EXPECT_EQ(restarted.Count(), 2u);
        EXPECT_FALSE(restarted.Holds(3, QStringLiteral("night shift"), old)) << "ran out while stopped";
        EXPECT_TRUE(restarted.Take(2, QStringLiteral("oper"), taken));
        EXPECT_TRUE(restarted.Holds(1, kAdmin, typed));
        EXPECT_FALSE(restarted.Fail(1, typed)) << "its third failure, counted across the restart";
        EXPECT_FALSE(restarted.Holds(1, kAdmin, typed));
    }

    // Readable by others: not used, and replaced at the next write.
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0644), 0);
    TLoginProofs exposed({.FileName = file}, clock);
    EXPECT_EQ(exposed.Count(), 0u);
    EXPECT_TRUE(log().contains(QStringLiteral("may be read by other accounts"))) << log().toStdString();
    const QByteArray fresh = exposed.Renew(1, kAdmin, {});
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(TLoginProofs({.FileName = file}, clock).Holds(1, kAdmin, fresh));

    // A file that is not one of proofs, or lines that are not proofs, are left out and said.
    QFile garbled(file);
    ASSERT_TRUE(garbled.open(QIODevice::WriteOnly | QIODevice::Append));
    garbled.write("1 2 x\n");
    garbled.close();
    TLoginProofs partly({.FileName = file}, clock);
    EXPECT_TRUE(partly.Holds(1, kAdmin, fresh));
    EXPECT_TRUE(log().contains(QStringLiteral("1 lines are not login proofs"))) << log().toStdString();
}

// The file cannot be written (here its folder is a file; a full disk answers the same): the proofs still hold in
// memory, and a run of logins tells the failure once with its count, not once per login; the next write that
// succeeds says so.
TEST(LoginProofs, AFileThatCannotBeWrittenIsToldByCount) {
    test::TempHome home;
    const auto count = [](const QString& Text) {
        QFile f(ExceptionLogFileName());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).count(Text) : 0;
    };
    home.WriteFile(QStringLiteral("Data/blocker"), "a file, not a folder");
    const QString blocker = home.FilePath(QStringLiteral("Data/blocker"));
    const QString failed = QStringLiteral("writes of the login proofs' file not stored");
    const int before = count(failed);
    TLoginProofs proofs({.FileName = blocker + QStringLiteral("/server.proofs")});
    QByteArray proof;
    for (int login = 0; login < 20; ++login) {
        proof = proofs.Renew(1, kAdmin, proof);
        ASSERT_TRUE(proofs.Holds(1, kAdmin, proof));
    }
    EXPECT_EQ(count(failed) - before, 1);

    ASSERT_TRUE(QFile::remove(blocker));
    ASSERT_TRUE(QDir().mkpath(blocker));
    const int back = count(QStringLiteral("writes of the login proofs' file are stored again"));
    proofs.Renew(1, kAdmin, proof);
    EXPECT_EQ(count(QStringLiteral("writes of the login proofs' file are stored again")) - back, 1);
    EXPECT_TRUE(QFile::exists(blocker + QStringLiteral("/server.proofs")));
}

TEST(LoginProofs, AProofRunsOutAfterItsDays) {
    TLoginProofs::Clock::time_point now{};
    TLoginProofs proofs({.Days = 14}, [&] { return now; });
    const QByteArray proof = proofs.Renew(1, kAdmin, {});
    now += std::chrono::hours(24 * 14) - 1s;
    EXPECT_TRUE(proofs.Holds(1, kAdmin, proof));
    now += 1s;
    EXPECT_FALSE(proofs.Holds(1, kAdmin, proof));
    // One that ran out is forgotten with the operator's next login.
    proofs.Renew(1, kAdmin, {});
    EXPECT_EQ(proofs.Count(), 1u);
}

TEST(LoginProofs, TheProofsKeptAreBounded) {
    TLoginProofs::Clock::time_point now{};
    TLoginProofs proofs({.MaxPerOperator = 2, .MaxTotal = 3}, [&] { return now; });
    std::set<QByteArray> given;
    QByteArray first;
    for (std::uint32_t i = 0; i < 3; ++i) {
        now += 1s;
        const QByteArray proof = proofs.Renew(1, kAdmin, {});
        first = i == 0 ? proof : first;
        given.insert(proof);
    }
    EXPECT_EQ(given.size(), 3u) << "every proof is new";
    EXPECT_EQ(proofs.Count(), 2u);
    EXPECT_FALSE(proofs.Holds(1, kAdmin, first)) << "the operator's oldest went";
    for (std::uint32_t key = 2; key < 10; ++key) {
        now += 1s;
        proofs.Renew(key, kAdmin, {});
    }
    EXPECT_EQ(proofs.Count(), 3u);
}

} // namespace
} // namespace kro
