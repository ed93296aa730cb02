// The console's login proofs: one per server and operator, in a file only the user may read; one that others may
// read is not used.
#include "console/core/U_LoginProofFile.h"

#include "common/U_MgmtCommands.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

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

} // namespace
} // namespace kro::console
