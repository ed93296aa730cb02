// The proofs of an earlier login: each holds for its operator, on the server that gave it, for one login at a time
// and for its days only; a wrong password costs it only at its last allowed failure; the proofs kept stay bounded and
// outlive a restart in a private file that holds only their hashes.
#include "server/U_LoginProofs.h"

#include "common/U_ExceptionLog.h"
#include "common/U_MgmtCommands.h"
#include "testing/TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace kro {
namespace {

using namespace std::chrono_literals;

const QString kAdmin = QStringLiteral("Admin");
// The operator's stored password (its hash, as the account holds it).
const QString kPw = QStringLiteral("$argon2id$v=19$m=65536,t=2,p=1$c2FsdHNhbHQ$aGFzaGhhc2hoYXNo");
// The same operator's password after a change: a new salt makes a new hash, even for the same password.
const QString kNewPw = QStringLiteral("$argon2id$v=19$m=65536,t=2,p=1$bmV3c2FsdA$aGFzaGhhc2hoYXNo");

// The mark of the proofs' file as the database keeps it: it outlives the proofs of one test as the database outlives
// the server's restarts. Down: the database is out of reach.
struct TMarkKept : TLoginProofMark {
    std::optional<std::uint64_t> Read() override {
        std::lock_guard lock(Lock);
        return Down ? std::nullopt : std::optional<std::uint64_t>(Value);
    }
    std::optional<std::uint64_t> Raise(std::uint64_t Above) override {
        std::lock_guard lock(Lock);
        if (Down) {
            return std::nullopt;
        }
        ++Raises;
        Value = std::max(Value, Above) + 1;
        return Value;
    }
    std::mutex Lock;
    std::uint64_t Value = 0;
    int Raises = 0;
    bool Down = false;
};

QString ExceptionLogText() {
    QFile f(ExceptionLogFileName());
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

TEST(LoginProofs, AProofHoldsOnlyForItsOperatorOnItsServer) {
    TLoginProofs proofs;
    const QByteArray proof = proofs.Renew(1, kAdmin, kPw, {});
    EXPECT_TRUE(IsLoginProofForm(proof));
    EXPECT_TRUE(proofs.Holds(1, kAdmin, kPw, proof));

    struct Case {
        const char* Name;
        std::uint32_t Key;
        QString OperatorID;
        QString PasswordHash;
        QByteArray Proof;
    };
    QByteArray flipped = proof;
    flipped[0] = flipped[0] == 'A' ? 'B' : 'A';
    const Case refused[] = {
        {"another operator's key", 2, kAdmin, kPw, proof},
        {"another operator ID", 1, QStringLiteral("admin"), kPw, proof},
        {"another password of the operator", 1, kAdmin, kNewPw, proof},
        {"one character changed", 1, kAdmin, kPw, flipped},
        {"no proof", 1, kAdmin, kPw, QByteArray()},
    };
    for (const Case& c : refused) {
        EXPECT_FALSE(proofs.Holds(c.Key, c.OperatorID, c.PasswordHash, c.Proof)) << c.Name;
        EXPECT_FALSE(proofs.Take(c.Key, c.OperatorID, c.PasswordHash, c.Proof)) << c.Name;
    }
    // Another server keeps proofs of its own: this one's is worth nothing there.
    TLoginProofs otherServer;
    otherServer.Renew(1, kAdmin, kPw, {});
    EXPECT_FALSE(otherServer.Holds(1, kAdmin, kPw, proof));
    // Asking spends nothing.
    EXPECT_TRUE(proofs.Holds(1, kAdmin, kPw, proof));
}

TEST(LoginProofs, ALoginSpendsItsProofAndOneThatPassedGetsTheNext) {
    TLoginProofs proofs;
    const QByteArray first = proofs.Renew(1, kAdmin, kPw, {});
    const QByteArray second = proofs.Renew(1, kAdmin, kPw, first);
    EXPECT_NE(first, second);
    EXPECT_FALSE(proofs.Holds(1, kAdmin, kPw, first)) << "a replayed proof";
    EXPECT_TRUE(proofs.Holds(1, kAdmin, kPw, second));
    EXPECT_EQ(proofs.Count(), 1u);

    // Wrong passwords presented with it are counted on it, for its own operator only; the last allowed one spends it.
    EXPECT_FALSE(proofs.Fail(2, second));
    EXPECT_TRUE(proofs.Fail(1, second)) << "a typo";
    EXPECT_TRUE(proofs.Fail(1, second));
    EXPECT_TRUE(proofs.Holds(1, kAdmin, kPw, second));
    EXPECT_FALSE(proofs.Fail(1, second)) << "the third";
    EXPECT_FALSE(proofs.Holds(1, kAdmin, kPw, second));
    EXPECT_EQ(proofs.Count(), 0u);

    // Each console of an operator has a proof of its own.
    const QByteArray desk = proofs.Renew(1, kAdmin, kPw, {});
    const QByteArray laptop = proofs.Renew(1, kAdmin, kPw, {});
    EXPECT_TRUE(proofs.Holds(1, kAdmin, kPw, desk));
    EXPECT_TRUE(proofs.Holds(1, kAdmin, kPw, laptop));
}

// A login takes the proof it presents: a second login presenting it meanwhile is not proven by it. The proof comes
// back when no check ran, or after a wrong password that did not spend it; a right one spends it.
TEST(LoginProofs, OneProofAdmitsOneLoginAtATime) {
    TLoginProofs proofs;
    const QByteArray proof = proofs.Renew(1, kAdmin, kPw, {});
    EXPECT_FALSE(proofs.Take(1, QStringLiteral("other"), kPw, proof));
    ASSERT_TRUE(proofs.Take(1, kAdmin, kPw, proof));
    EXPECT_FALSE(proofs.Take(1, kAdmin, kPw, proof)) << "taken by the first";
    proofs.Release(1, proof);
    ASSERT_TRUE(proofs.Take(1, kAdmin, kPw, proof)) << "no check ran";
    EXPECT_TRUE(proofs.Fail(1, proof));
    ASSERT_TRUE(proofs.Take(1, kAdmin, kPw, proof)) << "a typo gives it back";
    const QByteArray next = proofs.Renew(1, kAdmin, kPw, proof);
    EXPECT_FALSE(proofs.Take(1, kAdmin, kPw, proof));
    EXPECT_TRUE(proofs.Take(1, kAdmin, kPw, next));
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
    const auto mark = std::make_shared<TMarkKept>();
    TLoginProofs::Clock::time_point now = TLoginProofs::Clock::now();
    const auto clock = [&] { return now; };
    QByteArray typed;
    QByteArray taken;
    QByteArray old;
    {
        TLoginProofs proofs({.Days = 14, .FileName = file, .Mark = mark}, clock);
        old = proofs.Renew(3, QStringLiteral("night shift"), kPw, {});
        now += std::chrono::hours(24 * 10);
        typed = proofs.Renew(1, kAdmin, kPw, {});
        ASSERT_TRUE(proofs.Fail(1, typed));
        ASSERT_TRUE(proofs.Fail(1, typed));
        taken = proofs.Renew(2, QStringLiteral("oper"), kPw, {});
        ASSERT_TRUE(proofs.Take(2, QStringLiteral("oper"), kPw, taken));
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
        TLoginProofs restarted({.Days = 14, .FileName = file, .Mark = mark}, clock);
        EXPECT_EQ(restarted.Count(), 2u);
        EXPECT_FALSE(restarted.Holds(3, QStringLiteral("night shift"), kPw, old)) << "ran out while stopped";
        EXPECT_TRUE(restarted.Take(2, QStringLiteral("oper"), kPw, taken));
        EXPECT_TRUE(restarted.Holds(1, kAdmin, kPw, typed));
        EXPECT_FALSE(restarted.Fail(1, typed)) << "its third failure, counted across the restart";
        EXPECT_FALSE(restarted.Holds(1, kAdmin, kPw, typed));
    }

    // Readable by others: not used, and replaced at the next write.
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0644), 0);
    TLoginProofs exposed({.FileName = file, .Mark = mark}, clock);
    EXPECT_EQ(exposed.Count(), 0u);
    EXPECT_TRUE(log().contains(QStringLiteral("may be read by other accounts"))) << log().toStdString();
    const QByteArray fresh = exposed.Renew(1, kAdmin, kPw, {});
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(TLoginProofs({.FileName = file, .Mark = mark}, clock).Holds(1, kAdmin, kPw, fresh));

    // A file that is not one of proofs, or lines that are not proofs, are left out and said.
    QFile garbled(file);
    ASSERT_TRUE(garbled.open(QIODevice::WriteOnly | QIODevice::Append));
    garbled.write("1 2 x\n");
    garbled.close();
    TLoginProofs partly({.FileName = file, .Mark = mark}, clock);
    EXPECT_TRUE(partly.Holds(1, kAdmin, kPw, fresh));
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
    const auto mark = std::make_shared<TMarkKept>();
    TLoginProofs proofs({.FileName = blocker + QStringLiteral("/server.proofs"), .Mark = mark});
    QByteArray proof;
    for (int login = 0; login < 20; ++login) {
        proof = proofs.Renew(1, kAdmin, kPw, proof);
        ASSERT_TRUE(proofs.Holds(1, kAdmin, kPw, proof));
    }
    EXPECT_EQ(count(failed) - before, 1);
    // A server that stops within the minute tells the failures not told yet.
    {
        TLoginProofs stopping({.FileName = blocker + QStringLiteral("/other.proofs"), .Mark = mark});
        QByteArray mine;
        for (int login = 0; login < 5; ++login) {
            mine = stopping.Renew(2, kAdmin, kPw, mine);
        }
    }
    EXPECT_EQ(count(QStringLiteral("writes of the login proofs' file not stored: 4 since")), 1);
    EXPECT_EQ(count(QStringLiteral(", 5 in all, until the stop at ")), 1);

    ASSERT_TRUE(QFile::remove(blocker));
    ASSERT_TRUE(QDir().mkpath(blocker));
    const int back = count(QStringLiteral("writes of the login proofs' file are stored again"));
    proofs.Renew(1, kAdmin, kPw, proof);
    EXPECT_EQ(count(QStringLiteral("writes of the login proofs' file are stored again")) - back, 1);
    EXPECT_TRUE(QFile::exists(blocker + QStringLiteral("/server.proofs")));
}

// A change of an operator's password spends every proof of his but the one of the console that changed it, which
// holds for the new password; an administrator's change keeps none. A change made where the proofs never hear of it
// (the database, the command line while the server was stopped) leaves them worth nothing all the same: each is
// bound to the password it was given for, and the operator's next login forgets them.
TEST(LoginProofs, APasswordChangeLeavesOnlyTheChangingConsolesProof) {
    TLoginProofs proofs;
    const QByteArray desk = proofs.Renew(1, kAdmin, kPw, {});
    const QByteArray laptop = proofs.Renew(1, kAdmin, kPw, {});
    const QByteArray changer = proofs.Renew(1, kAdmin, kPw, {});
    const QByteArray other = proofs.Renew(2, QStringLiteral("oper"), kPw, {});

    proofs.PasswordChanged(1, kNewPw, changer);
    for (const QString& password : {kPw, kNewPw}) {
        EXPECT_FALSE(proofs.Holds(1, kAdmin, password, desk));
        EXPECT_FALSE(proofs.Holds(1, kAdmin, password, laptop));
    }
    EXPECT_FALSE(proofs.Holds(1, kAdmin, kPw, changer));
    EXPECT_TRUE(proofs.Holds(1, kAdmin, kNewPw, changer));
    EXPECT_TRUE(proofs.Holds(2, QStringLiteral("oper"), kPw, other)) << "another operator's proofs stay";
    EXPECT_EQ(proofs.Count(), 2u);
    // A proof of another console is kept by none.
    proofs.PasswordChanged(1, kPw, desk);
    EXPECT_FALSE(proofs.Holds(1, kAdmin, kPw, desk));
    EXPECT_EQ(proofs.Count(), 1u);

    // An administrator's change: none of the operator's proofs is kept.
    const QByteArray mine = proofs.Renew(2, QStringLiteral("oper"), kPw, other);
    proofs.PasswordChanged(2, kNewPw, {});
    EXPECT_FALSE(proofs.Holds(2, QStringLiteral("oper"), kNewPw, mine));
    EXPECT_FALSE(proofs.Take(2, QStringLiteral("oper"), kNewPw, mine));
    EXPECT_EQ(proofs.Count(), 0u);

    // Changed where the proofs do not hear of it: the operator's account holds another hash.
    const QByteArray before = proofs.Renew(3, QStringLiteral("night"), kPw, {});
    const QByteArray taken = proofs.Renew(3, QStringLiteral("night"), kPw, {});
    EXPECT_FALSE(proofs.Take(3, QStringLiteral("night"), kNewPw, before));
    const QByteArray after = proofs.Renew(3, QStringLiteral("night"), kNewPw, {});
    EXPECT_TRUE(proofs.Holds(3, QStringLiteral("night"), kNewPw, after));
    EXPECT_FALSE(proofs.Holds(3, QStringLiteral("night"), kPw, taken));
    EXPECT_EQ(proofs.Count(), 1u) << "the proofs of the old password went with the next login";
}

// A login of the operator checked against his password as it was before his own change, that ends after the change
// (its check ran meanwhile), gets no proof and takes none: the changing console's proof and the proofs given for the
// new password hold. A login that read the password after the change, or one of another operator, is renewed as ever.
TEST(LoginProofs, ALoginCheckedBeforeAPasswordChangeTakesNoProofOfTheNewPassword) {
    TLoginProofs proofs;
    const QByteArray changer = proofs.Renew(1, kAdmin, kPw, {});
    const QByteArray desk = proofs.Renew(1, kAdmin, kPw, {});
    const QByteArray other = proofs.Renew(2, QStringLiteral("oper"), kPw, {});
    ASSERT_TRUE(proofs.Take(1, kAdmin, kPw, desk));
    // The desk's login read the password, and its check runs, when the changing console changes it.
    const std::uint64_t deskRead = proofs.Changes();
    proofs.PasswordChanged(1, kNewPw, changer);
    const QByteArray newLaptop = proofs.Renew(1, kAdmin, kNewPw, {}, proofs.Changes());

    struct Case {
        const char* Name;
        QString PasswordHash; // the password the login was checked against
        QByteArray Presented;
        std::uint64_t ChangesBefore;
        bool GetsProof;
    };
    const Case logins[] = {
        {"checked against the old password, presenting a proof", kPw, desk, deskRead, false},
        {"checked against the old password, presenting none", kPw, {}, deskRead, false},
        {"checked against the new password, read before the change", kNewPw, {}, deskRead, true},
        {"read after the change", kNewPw, {}, proofs.Changes(), true},
    };
    for (const Case& c : logins) {
        SCOPED_TRACE(c.Name);
        const QByteArray next = proofs.Renew(1, kAdmin, c.PasswordHash, c.Presented, c.ChangesBefore);
        EXPECT_EQ(IsLoginProofForm(next), c.GetsProof);
        EXPECT_EQ(proofs.Holds(1, kAdmin, kNewPw, next), c.GetsProof);
        EXPECT_TRUE(proofs.Holds(1, kAdmin, kNewPw, changer)) << "the changing console's proof holds";
        EXPECT_TRUE(proofs.Holds(1, kAdmin, kNewPw, newLaptop)) << "a proof of the new password holds";
        EXPECT_FALSE(proofs.Holds(1, kAdmin, kPw, desk));
    }
    // A change of operator 1 is nothing to operator 2's logins that read their password before it.
    const QByteArray renewed = proofs.Renew(2, QStringLiteral("oper"), kPw, other, deskRead);
    EXPECT_TRUE(proofs.Holds(2, QStringLiteral("oper"), kPw, renewed));
    EXPECT_FALSE(proofs.Holds(2, QStringLiteral("oper"), kPw, other));
    // The operator's password changed again where the proofs do not hear of it (the database): his next login
    // checked against it renews as before, the proofs of the password this server set going with it.
    const QString outside = QStringLiteral("$argon2id$v=19$m=65536,t=2,p=1$b3V0c2lkZQ$aGFzaGhhc2hoYXNo");
    const QByteArray later = proofs.Renew(1, kAdmin, outside, {}, proofs.Changes());
    EXPECT_TRUE(proofs.Holds(1, kAdmin, outside, later));
    EXPECT_FALSE(proofs.Holds(1, kAdmin, kNewPw, changer));
}

// A proof given before a change stays worth nothing after a restart, though the file still held it because its
// write failed: the account's password is another. The file of the release before, whose proofs are bound to no
// password, is read without complaint and none of its proofs is used; the next write replaces it.
TEST(LoginProofs, AProofOfAnOldPasswordHoldsNotAfterARestart) {
    test::TempHome home;
    const QString file = home.FilePath(QStringLiteral("Data/server.proofs"));
    const auto mark = std::make_shared<TMarkKept>();
    QByteArray desk;
    QByteArray kept;
    QByteArray stale;
    {
        TLoginProofs proofs({.FileName = file, .Mark = mark});
        desk = proofs.Renew(1, kAdmin, kPw, {});
        kept = proofs.Renew(1, kAdmin, kPw, {});
        QFile before(file);
        ASSERT_TRUE(before.open(QIODevice::ReadOnly));
        stale = before.readAll();
        proofs.PasswordChanged(1, kNewPw, kept);
    }
    for (const bool writeFailed : {false, true}) {
        SCOPED_TRACE(writeFailed ? "the file as it was before the change" : "the file as written");
        if (writeFailed) {
            QFile old(file);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ASSERT_EQ(old.write(stale), stale.size());
        }
        TLoginProofs restarted({.FileName = file, .Mark = mark});
        EXPECT_FALSE(restarted.Holds(1, kAdmin, kNewPw, desk));
        // Before the change it held, and it would for the password it was given for.
        EXPECT_EQ(restarted.Holds(1, kAdmin, kPw, desk), writeFailed);
        // The file before the change never heard of the kept proof's new password: that console logs in once
        // without a proof.
        EXPECT_EQ(restarted.Holds(1, kAdmin, kNewPw, kept), !writeFailed);
    }

    QFile older(file);
    ASSERT_TRUE(older.open(QIODevice::WriteOnly | QIODevice::Truncate));
    older.write(QByteArray("login-proofs 1\n1 ") + QByteArray::number(QDateTime::currentSecsSinceEpoch()) + " 0 " +
                QByteArray(64, 'a') + " " + kAdmin.toUtf8().toHex() + "\n");
    older.close();
    TLoginProofs fromOlder({.FileName = file, .Mark = mark});
    EXPECT_EQ(fromOlder.Count(), 0u);
    EXPECT_FALSE(ExceptionLogText().contains(QStringLiteral("is not a file of login proofs")));
    EXPECT_TRUE(ExceptionLogText().contains(QStringLiteral("holds proofs bound to no password")));
    const QByteArray fresh = fromOlder.Renew(1, kAdmin, kNewPw, {});
    EXPECT_TRUE(TLoginProofs({.FileName = file, .Mark = mark}).Holds(1, kAdmin, kNewPw, fresh));
}

// A file that cannot be written (even by root: its name leaves no room for the name of the file that replaces it)
// could keep none of the proofs spent from now on: at a start none of its proofs is used, and that is said. One that
// can be written is used.
TEST(LoginProofs, AFileThatCannotBeWrittenAtAStartIsNotUsed) {
    test::TempHome home;
    const QString writable = home.FilePath(QStringLiteral("Data/server.proofs"));
    const auto mark = std::make_shared<TMarkKept>();
    QByteArray proof;
    {
        TLoginProofs proofs({.FileName = writable, .Mark = mark});
        proof = proofs.Renew(1, kAdmin, kPw, {});
        ASSERT_TRUE(proofs.Fail(1, proof));
    }
    // The longest name a file may have; the writer's own file beside it needs a longer one.
    const QString stuck =
        home.FilePath(QStringLiteral("Data/") + QString(255 - 7, QLatin1Char('p')) + QStringLiteral(".proofs"));
    ASSERT_TRUE(QFile::copy(writable, stuck));
    ASSERT_TRUE(QFile::setPermissions(stuck, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    {
        TLoginProofs usable({.FileName = writable, .Mark = mark});
        EXPECT_TRUE(usable.Holds(1, kAdmin, kPw, proof));
    }
    TLoginProofs restarted({.FileName = stuck, .Mark = mark});
    EXPECT_EQ(restarted.Count(), 0u);
    EXPECT_FALSE(restarted.Holds(1, kAdmin, kPw, proof));
    EXPECT_TRUE(ExceptionLogText().contains(
        QStringLiteral("cannot be written, so it could not keep the proofs spent from now on")))
        << ExceptionLogText().toStdString();
    // The proofs it gives hold while it runs.
    const QByteArray next = restarted.Renew(1, kAdmin, kPw, {});
    EXPECT_TRUE(restarted.Holds(1, kAdmin, kPw, next));
}

// A login takes its proof only once the database's mark is above every file written so far, and the file leaves a
// taken proof out. So whatever the login's outcome, a file that a failed write left as it was before (a read-only or
// immutable folder, where it cannot be removed either) is not trusted at the next start: the proof spent, or counted,
// since does not come back with its allowance of wrong passwords. The file as written holds what the outcome left.
TEST(LoginProofs, AFileLeftFromBeforeAProofWasTakenIsNotTrusted) {
    enum class Outcome { Renewed, FailedOnce, FailedLast, Released };
    struct Case {
        const char* Name;
        Outcome Then;
        bool PresentedHolds; // in the file as written
    };
    const Case cases[] = {
        {"a right password spends it", Outcome::Renewed, false},
        {"a wrong one is counted on it", Outcome::FailedOnce, true},
        {"the last wrong one spends it", Outcome::FailedLast, false},
        {"no check ran", Outcome::Released, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        test::TempHome home;
        const QString file = home.FilePath(QStringLiteral("Data/server.proofs"));
        const auto mark = std::make_shared<TMarkKept>();
        QByteArray presented;
        QByteArray next;
        QByteArray before;
        QByteArray after;
        {
            TLoginProofs proofs({.FileName = file, .Mark = mark});
            presented = proofs.Renew(1, kAdmin, kPw, {});
            if (c.Then == Outcome::FailedLast) {
                ASSERT_TRUE(proofs.Take(1, kAdmin, kPw, presented));
                ASSERT_TRUE(proofs.Fail(1, presented));
                ASSERT_TRUE(proofs.Take(1, kAdmin, kPw, presented));
                ASSERT_TRUE(proofs.Fail(1, presented));
            }
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            before = f.readAll();
            const int raises = mark->Raises;
            ASSERT_TRUE(proofs.Take(1, kAdmin, kPw, presented));
            EXPECT_EQ(mark->Raises, raises + 1) << "raised before the proof was taken";
            switch (c.Then) {
            case Outcome::Renewed:
                next = proofs.Renew(1, kAdmin, kPw, presented);
                break;
            case Outcome::FailedOnce:
                EXPECT_TRUE(proofs.Fail(1, presented));
                break;
            case Outcome::FailedLast:
                EXPECT_FALSE(proofs.Fail(1, presented));
                break;
            case Outcome::Released:
                proofs.Release(1, presented);
                break;
            }
            QFile g(file);
            ASSERT_TRUE(g.open(QIODevice::ReadOnly));
            after = g.readAll();
        }
        // The file as written.
        {
            TLoginProofs restarted({.FileName = file, .Mark = mark});
            EXPECT_EQ(restarted.Holds(1, kAdmin, kPw, presented), c.PresentedHolds);
            if (!next.isEmpty()) {
                EXPECT_TRUE(restarted.Holds(1, kAdmin, kPw, next));
            }
            if (c.Then == Outcome::FailedOnce) {
                ASSERT_TRUE(restarted.Take(1, kAdmin, kPw, presented));
                EXPECT_TRUE(restarted.Fail(1, presented));
                ASSERT_TRUE(restarted.Take(1, kAdmin, kPw, presented));
                EXPECT_FALSE(restarted.Fail(1, presented)) << "its third failure, counted across the restart";
            }
        }
        // The file as it was before the proof was taken: a write that failed left it.
        QFile left(file);
        ASSERT_TRUE(left.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(left.write(before), before.size());
        left.close();
        TLoginProofs restarted({.FileName = file, .Mark = mark});
        EXPECT_EQ(restarted.Count(), 0u);
        EXPECT_FALSE(restarted.Holds(1, kAdmin, kPw, presented));
        EXPECT_FALSE(restarted.Take(1, kAdmin, kPw, presented));
        EXPECT_TRUE(ExceptionLogText().contains(QStringLiteral("is not the database's mark")))
            << ExceptionLogText().toStdString();
    }
}

// A proof is not taken while the mark cannot be raised (the database is out of reach): its login counts it as none,
// it is neither spent nor counted, and it holds again once the mark can be raised. A login without a proof still gets
// one. The failures are told by count, not once per login.
TEST(LoginProofs, AProofIsNotTakenWhileTheMarkCannotBeRaised) {
    test::TempHome home;
    const QString file = home.FilePath(QStringLiteral("Data/server.proofs"));
    const auto mark = std::make_shared<TMarkKept>();
    const auto count = [](const QString& Text) { return ExceptionLogText().count(Text); };
    const QString told = QStringLiteral("raises of the login proofs' mark not stored");
    const int toldBefore = count(told);
    TLoginProofs proofs({.FileName = file, .Mark = mark});
    const QByteArray proof = proofs.Renew(1, kAdmin, kPw, {});
    mark->Down = true;
    for (int login = 0; login < 5; ++login) {
        EXPECT_FALSE(proofs.Take(1, kAdmin, kPw, proof));
        EXPECT_FALSE(proofs.Fail(1, proof)) << "nothing is counted on a proof not taken";
    }
    EXPECT_TRUE(proofs.Holds(1, kAdmin, kPw, proof));
    const QByteArray fresh = proofs.Renew(2, QStringLiteral("oper"), kPw, {});
    EXPECT_TRUE(proofs.Holds(2, QStringLiteral("oper"), kPw, fresh));
    EXPECT_EQ(count(told) - toldBefore, 1);

    mark->Down = false;
    ASSERT_TRUE(proofs.Take(1, kAdmin, kPw, proof));
    const QByteArray next = proofs.Renew(1, kAdmin, kPw, proof);
    EXPECT_FALSE(proofs.Holds(1, kAdmin, kPw, proof));
    EXPECT_TRUE(TLoginProofs({.FileName = file, .Mark = mark}).Holds(1, kAdmin, kPw, next));
}

// At a start the file is trusted only when its generation is the mark the database keeps: not when the mark cannot
// be read, none is kept, or the file is of the release that kept no generation (it may be older than proofs spent
// since). A file of the mark is.
TEST(LoginProofs, AFileIsTrustedOnlyAtTheMarksGeneration) {
    test::TempHome home;
    const QString file = home.FilePath(QStringLiteral("Data/server.proofs"));
    const auto mark = std::make_shared<TMarkKept>();
    QByteArray proof;
    QByteArray written;
    {
        TLoginProofs proofs({.FileName = file, .Mark = mark});
        proof = proofs.Renew(1, kAdmin, kPw, {});
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        written = f.readAll();
    }
    const QByteArray lines = written.mid(written.indexOf('\n') + 1);
    struct Case {
        const char* Name;
        QByteArray File;
        std::shared_ptr<TMarkKept> Mark;
        bool Down;
        bool Trusted;
        const char* Told;
    };
    const Case cases[] = {
        {"the mark's generation", written, mark, false, true, ""},
        {"the mark cannot be read", written, mark, true, false, "the database's mark of the proofs cannot be read"},
        {"no mark is kept", written, nullptr, false, false, "no mark to check it against is kept"},
        {"a generation above the mark", "login-proofs 3 7\n" + lines, mark, false, false,
         "its generation 7 is not the database's mark 0"},
        {"a file that kept no generation", "login-proofs 2\n" + lines, mark, false, false,
         "of a file that kept no generation"},
        {"no generation after the header", "login-proofs 3\n" + lines, mark, false, false,
         "is not a file of login proofs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(c.File), c.File.size());
        f.close();
        mark->Down = c.Down;
        TLoginProofs restarted({.FileName = file, .Mark = c.Mark});
        mark->Down = false;
        EXPECT_EQ(restarted.Holds(1, kAdmin, kPw, proof), c.Trusted);
        EXPECT_TRUE(ExceptionLogText().contains(QString::fromLatin1(c.Told))) << ExceptionLogText().toStdString();
    }
}

// Logins of many operators at once, each taking its proof and getting the next: the proofs given last hold after a
// restart, and none spent before does.
TEST(LoginProofs, ConcurrentLoginsKeepTheLastProofsAcrossARestart) {
    test::TempHome home;
    const QString file = home.FilePath(QStringLiteral("Data/server.proofs"));
    const auto mark = std::make_shared<TMarkKept>();
    constexpr int kOperators = 8;
    constexpr int kRounds = 20;
    std::vector<QByteArray> first(kOperators);
    std::vector<QByteArray> last(kOperators);
    std::atomic<int> refused{0};
    {
        TLoginProofs proofs({.FileName = file, .Mark = mark});
        std::vector<std::thread> threads;
        for (int i = 0; i < kOperators; ++i) {
            threads.emplace_back([&, i] {
                const auto key = static_cast<std::uint32_t>(i + 1);
                QByteArray proof = proofs.Renew(key, kAdmin, kPw, {});
                first[static_cast<std::size_t>(i)] = proof;
                for (int round = 0; round < kRounds; ++round) {
                    if (!proofs.Take(key, kAdmin, kPw, proof)) {
                        ++refused;
                        continue;
                    }
                    proof = proofs.Renew(key, kAdmin, kPw, proof);
                }
                last[static_cast<std::size_t>(i)] = proof;
            });
        }
        for (std::thread& t : threads) {
            t.join();
        }
    }
    EXPECT_EQ(refused.load(), 0);
    TLoginProofs restarted({.FileName = file, .Mark = mark});
    EXPECT_EQ(restarted.Count(), static_cast<std::size_t>(kOperators));
    for (int i = 0; i < kOperators; ++i) {
        const auto key = static_cast<std::uint32_t>(i + 1);
        EXPECT_TRUE(restarted.Holds(key, kAdmin, kPw, last[static_cast<std::size_t>(i)]));
        EXPECT_FALSE(restarted.Holds(key, kAdmin, kPw, first[static_cast<std::size_t>(i)]));
    }
}

TEST(LoginProofs, AProofRunsOutAfterItsDays) {
    TLoginProofs::Clock::time_point now{};
    TLoginProofs proofs({.Days = 14}, [&] { return now; });
    const QByteArray proof = proofs.Renew(1, kAdmin, kPw, {});
    now += std::chrono::hours(24 * 14) - 1s;
    EXPECT_TRUE(proofs.Holds(1, kAdmin, kPw, proof));
    now += 1s;
    EXPECT_FALSE(proofs.Holds(1, kAdmin, kPw, proof));
    // One that ran out is forgotten with the operator's next login.
    proofs.Renew(1, kAdmin, kPw, {});
    EXPECT_EQ(proofs.Count(), 1u);
}

TEST(LoginProofs, TheProofsKeptAreBounded) {
    TLoginProofs::Clock::time_point now{};
    TLoginProofs proofs({.MaxPerOperator = 2, .MaxTotal = 3}, [&] { return now; });
    std::set<QByteArray> given;
    QByteArray first;
    for (std::uint32_t i = 0; i < 3; ++i) {
        now += 1s;
        const QByteArray proof = proofs.Renew(1, kAdmin, kPw, {});
        first = i == 0 ? proof : first;
        given.insert(proof);
    }
    EXPECT_EQ(given.size(), 3u) << "every proof is new";
    EXPECT_EQ(proofs.Count(), 2u);
    EXPECT_FALSE(proofs.Holds(1, kAdmin, kPw, first)) << "the operator's oldest went";
    for (std::uint32_t key = 2; key < 10; ++key) {
        now += 1s;
        proofs.Renew(key, kAdmin, kPw, {});
    }
    EXPECT_EQ(proofs.Count(), 3u);
}

} // namespace
} // namespace kro
