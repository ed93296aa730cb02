// The console's login proofs: one per server and operator, in a file only the user may read; one that others may
// read is not used.
#include "console/core/U_LoginProofFile.h"

#include "common/U_MgmtCommands.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <future>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kro::console {
namespace {

QByteArray ProofOf(char C) {
    return QByteArray(kLoginProofSize, C);
}

TEST(LoginProofFile, KeepsOneProofPerServerAndOperatorInAPrivateFile) {
    kro::test::TempHome home;
    TLoginProofFile file(home.FilePath(QStringLiteral("user/LoginProofs")));
    const QString server = QStringLiteral("10.0.0.1:8085");
    const QString other = QStringLiteral("10.0.0.2:8085");
    EXPECT_TRUE(file.Proof(server, 1).isEmpty());
    ASSERT_TRUE(file.Keep(server, 1, ProofOf('a')));
    ASSERT_TRUE(file.Keep(server, 2, ProofOf('b')));
    ASSERT_TRUE(file.Keep(other, 1, ProofOf('c')));
    EXPECT_EQ(QFile::permissions(file.FileName()),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    // Another console of the same user reads what this one kept.
    TLoginProofFile again(file.FileName());
    EXPECT_EQ(again.Proof(server, 1), ProofOf('a'));
    EXPECT_EQ(again.Proof(server, 2), ProofOf('b'));
    EXPECT_EQ(again.Proof(other, 1), ProofOf('c'));
    // The next proof replaces the one kept; an empty one forgets it.
    ASSERT_TRUE(file.Keep(server, 1, ProofOf('d')));
    EXPECT_EQ(file.Proof(server, 1), ProofOf('d'));
    ASSERT_TRUE(file.Keep(server, 2, QByteArray()));
    EXPECT_TRUE(file.Proof(server, 2).isEmpty());
    EXPECT_EQ(file.Proof(other, 1), ProofOf('c'));
    // Only a proof is kept.
    EXPECT_FALSE(file.Keep(server, 3, "not a proof"));
    EXPECT_TRUE(file.Proof(server, 3).isEmpty());
}

TEST(LoginProofFile, AFileOthersMayReadIsNotUsed) {
    kro::test::TempHome home;
    TLoginProofFile file(home.FilePath(QStringLiteral("LoginProofs")));
    const QString server = QStringLiteral("10.0.0.1:8085");
    ASSERT_TRUE(file.Keep(server, 1, ProofOf('a')));
    ASSERT_TRUE(QFile::setPermissions(file.FileName(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
    EXPECT_TRUE(file.Proof(server, 1).isEmpty());
    // Keeping the next one writes a private file again.
    ASSERT_TRUE(file.Keep(server, 1, ProofOf('b')));
    EXPECT_EQ(file.Proof(server, 1), ProofOf('b'));
}

// Only a regular file of bounded size is read: a FIFO is never waited on, and a file larger than the bound is not
// read at all, even when a proof stands at its start. The next proof kept replaces either with a private file.
TEST(LoginProofFile, OnlyARegularFileOfBoundedSizeIsRead) {
    kro::test::TempHome home;
    const QString server = QStringLiteral("10.0.0.1:8085");
    const QByteArray line = server.toUtf8() + "\t1\t" + ProofOf('a') + '\n';
    struct Case {
        const char* Name;
        bool Fifo;
        qint64 Size; // of a regular file: the line, then zeros
        bool Used;
    };
    const std::vector<Case> cases = {
        {"a FIFO with a proof in it", true, 0, false},
        {"a file of the largest size", false, TLoginProofFile::kMaxFileSize, true},
        {"a file a byte larger", false, TLoginProofFile::kMaxFileSize + 1, false},
        {"a file of 2 GiB", false, qint64{2} << 30, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TLoginProofFile file(home.FilePath(QString::fromLatin1(c.Name)));
        const QByteArray path = QFile::encodeName(file.FileName());
        // The FIFO's other end, held by the test: a reader that waits for its end waits until it is closed.
        int writer = -1;
        if (c.Fifo) {
            ASSERT_EQ(::mkfifo(path.constData(), 0600), 0);
            writer = ::open(path.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(writer, 0);
            ASSERT_EQ(::write(writer, line.constData(), line.size()), line.size());
        } else {
            QFile f(file.FileName());
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            ASSERT_EQ(f.write(line), line.size());
            ASSERT_TRUE(f.resize(c.Size)); // sparse: no time to write it
            f.close();
            ASSERT_TRUE(QFile::setPermissions(file.FileName(), QFile::ReadOwner | QFile::WriteOwner));
        }
        std::future<QByteArray> read = std::async(std::launch::async, [&] { return file.Proof(server, 1); });
        const bool answered = read.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        if (writer >= 0) {
            ::close(writer);
        }
        EXPECT_EQ(read.get(), c.Used ? ProofOf('a') : QByteArray());
        if (!answered) {
            // The FIFO, now without a writer, would hold the next open too.
            ADD_FAILURE() << "the read waited on the file";
            continue;
        }
        ASSERT_TRUE(file.Keep(server, 1, ProofOf('b')));
        EXPECT_EQ(file.Proof(server, 1), ProofOf('b'));
        const QFileInfo kept(file.FileName());
        EXPECT_TRUE(kept.isFile() && !kept.isSymLink());
        EXPECT_LT(kept.size(), 1024);
    }
}

} // namespace
} // namespace kro::console
