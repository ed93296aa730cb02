// The real KRO_Server on each database engine, with its proofs' file held back by the file system: a file that cannot
// be replaced nor removed (immutable, as a read-only or immutable Data folder holds it) stays as it was while the
// server spends and gives proofs. After a stop (SIGTERM or SIGKILL) and a start where it can be written again, a proof
// spent meanwhile is no proof, nor is the one given in its place: the consoles log in with their password, and get a
// proof that holds from then on, across the next stop too.

#include "common/U_MgmtCommands.h"
#include "common/db/tests/DbTestSupport.h"
#include "testing/ServerProcess.h"
#include "testing/TestConsole.h"
#include "testing/TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace kro {
namespace {

constexpr int kReplyMs = 60000;
const test::ServerOperator kNightOp{1, QStringLiteral("night"), QStringLiteral("night pw 1"), 1, {}};

// A file that not even root may replace or remove (the immutable attribute, as "chattr +i" sets it), until Undo.
class TImmutableFile {
public:
    explicit TImmutableFile(const QString& Path) : FPath(QFile::encodeName(Path)) { FError = Set(true); }
    ~TImmutableFile() { Undo(); }
    TImmutableFile(const TImmutableFile&) = delete;
    TImmutableFile& operator=(const TImmutableFile&) = delete;

    // Empty when the file is immutable; else why the file system or the account does not allow it.
    const QString& Error() const { return FError; }
    void Undo() {
        if (FError.isEmpty() && !FUndone) {
            FUndone = Set(false).isEmpty();
        }
    }

private:
    QString Set(bool On) const {
        const int fd = ::open(FPath.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            return QString::fromLocal8Bit(std::strerror(errno));
        }
        int flags = 0;
        QString error;
        if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
            error = QString::fromLocal8Bit(std::strerror(errno));
        } else {
            flags = On ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) {
                error = QString::fromLocal8Bit(std::strerror(errno));
            }
        }
        ::close(fd);
        return error;
    }

    QByteArray FPath;
    QString FError;
    bool FUndone = false;
};

class ServerLoginProofsFileTest : public ::testing::TestWithParam<std::tuple<std::string, bool>> {
protected:
    void SetUp() override {
        if (Engine() == "postgres" && !test::PostgresFromEnv()) {
            if (test::PostgresRequired()) {
                FAIL() << "no PostgreSQL fixture";
            }
            GTEST_SKIP() << "no PostgreSQL fixture";
        }
        Server = std::make_unique<test::ServerProcess>(Engine());
        ASSERT_TRUE(Server->Ok()) << Server->Error().toStdString();
        // The wrong passwords of the test make its address wait a second at most.
        Server->AddIni("[Security]\nMaxLoginDelay=1000\n");
        ASSERT_TRUE(Server->AddOperator(kNightOp)) << Server->Error().toStdString();
        ASSERT_TRUE(Server->Start()) << Server->Error().toStdString();
    }

    void TearDown() override {
        Frozen.reset();
        if (Server && Server->Running()) {
            EXPECT_TRUE(Server->Stop()) << Server->EndDescription().toStdString();
        }
    }

    std::string Engine() const { return std::get<0>(GetParam()); }
    bool Killed() const { return std::get<1>(GetParam()); }

    // The server stops as the case says, and starts again in its home.
    void Restart() {
        if (Killed()) {
            ASSERT_TRUE(Server->Kill()) << Server->EndDescription().toStdString();
        } else {
            ASSERT_TRUE(Server->Stop()) << Server->EndDescription().toStdString();
        }
        Frozen.reset();
        ASSERT_TRUE(Server->Start()) << Server->Error().toStdString();
    }

    // A login on a connection of its own; its answer's text and the proof it carries.
    struct Answer {
        QString Text;
        QByteArray Proof;
        // Logged in: the session of the login before may not have ended yet, and is taken over.
        bool In() const {
            return Text == QStringLiteral("Login OK") || Text == QStringLiteral("Another user is already logged.");
        }
    };
    Answer Login(const QString& Password, const QByteArray& Proof = {}) {
        test::TTestConsole console;
        EXPECT_TRUE(console.Connect(QStringLiteral("127.0.0.1"), static_cast<std::uint16_t>(Server->MgmtPort())));
        EXPECT_TRUE(console.SessionConnect(kReplyMs));
        const auto reply = console.Login(kNightOp.Key, kNightOp.UserID, Password, kReplyMs, Proof);
        if (!reply) {
            return {QStringLiteral("(no answer: %1)").arg(console.LastError()), {}};
        }
        return {reply->Text(48, 254), LoginProofOf(*reply)};
    }

    // Whether Proof is one the server holds: a wrong password presented with it gets it back.
    bool Holds(const QByteArray& Proof) {
        const Answer wrong = Login(QStringLiteral("not the password"), Proof);
        EXPECT_EQ(wrong.Text, QStringLiteral("Unknown User"));
        return !wrong.Proof.isEmpty() && wrong.Proof == Proof;
    }

    std::unique_ptr<test::ServerProcess> Server;
    std::unique_ptr<TImmutableFile> Frozen;
};

TEST_P(ServerLoginProofsFileTest, AProofSpentWhileTheFileWasHeldBackStaysSpent) {
    const Answer first = Login(kNightOp.Password);
    ASSERT_TRUE(first.In()) << first.Text.toStdString();
    ASSERT_TRUE(IsLoginProofForm(first.Proof));
    const QString file = Server->FilePath(QStringLiteral("Data/server.proofs"));
    ASSERT_TRUE(QFile::exists(file));
    QFile before(file);
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    const QByteArray held = before.readAll();
    before.close();

    Frozen = std::make_unique<TImmutableFile>(file);
    if (!Frozen->Error().isEmpty()) {
        GTEST_SKIP() << "this file system or account cannot make a file immutable: " << Frozen->Error().toStdString();
    }
    // The console's next login spends its proof and gets the next; the file cannot take either.
    const Answer second = Login(kNightOp.Password, first.Proof);
    ASSERT_TRUE(second.In()) << second.Text.toStdString();
    ASSERT_TRUE(IsLoginProofForm(second.Proof));
    ASSERT_NE(second.Proof, first.Proof);
    EXPECT_FALSE(Holds(first.Proof)) << "spent while the server runs";
    QFile after(file);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    ASSERT_EQ(after.readAll(), held) << "the file stayed as it was";
    after.close();

    Restart();
    // The spent proof, as a thief would present it after the start: no proof, so no guesses of its own.
    EXPECT_FALSE(Holds(first.Proof));
    EXPECT_FALSE(Holds(second.Proof)) << "the file never held it";
    EXPECT_TRUE(Server->DailyLog().contains(QStringLiteral("is not the database's mark")))
        << Server->DailyLog().toStdString();
    // The console logs in with its password and gets a proof that holds from now on, across a stop as well.
    const Answer again = Login(kNightOp.Password, second.Proof);
    ASSERT_TRUE(again.In()) << again.Text.toStdString();
    ASSERT_TRUE(IsLoginProofForm(again.Proof));
    const Answer next = Login(kNightOp.Password, again.Proof);
    ASSERT_TRUE(next.In()) << next.Text.toStdString();
    Restart();
    EXPECT_FALSE(Holds(again.Proof));
    EXPECT_TRUE(Holds(next.Proof));
}

std::string CaseName(const ::testing::TestParamInfo<std::tuple<std::string, bool>>& Info) {
    return std::get<0>(Info.param) + (std::get<1>(Info.param) ? "_SIGKILL" : "_SIGTERM");
}

INSTANTIATE_TEST_SUITE_P(Engines, ServerLoginProofsFileTest,
                         ::testing::Combine(::testing::ValuesIn(test::DatabaseEngines()), ::testing::Bool()), CaseName);

} // namespace
} // namespace kro
