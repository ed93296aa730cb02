#include "common/CU_ServerKey.h"
#include "testing/TestSupport.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace kro {
namespace {

// A signature holds for exactly the values it was made over: a changed key, ID, level or hash, or another
// server's key, does not match.
TEST(CU_ServerKey, SignatureCoversKeyIDLevelAndHash) {
    test::TempHome home;
    QString error;
    const auto key = TServerKey::LoadOrCreate(home.FilePath(QStringLiteral("Data/server.key")), error);
    ASSERT_TRUE(key) << qPrintable(error);
    const auto other = TServerKey::LoadOrCreate(home.FilePath(QStringLiteral("Data/other.key")), error);
    ASSERT_TRUE(other);
    const QString hash = QStringLiteral("$argon2id$v=19$m=65536,t=2,p=1$c2FsdA$aGFzaA");
    const QString mac = key->SignAccount(7, QStringLiteral("kim"), 0, hash);
    EXPECT_EQ(mac.size(), 64);
    EXPECT_TRUE(key->VerifyAccount(7, QStringLiteral("kim"), 0, hash, mac));
    EXPECT_TRUE(key->VerifyAccount(7, QStringLiteral("kim"), 0, hash, mac.toUpper()));
    struct Case {
        const char* Name;
        std::uint32_t Key;
        const char* ID;
        std::int32_t Level;
        QString Hash;
        QString Mac;
    } cases[] = {
        {"another key", 8, "kim", 0, hash, mac},
        {"another ID", 7, "kimm", 0, hash, mac},
        {"a raised level", 7, "kim", 1, hash, mac},
        {"a swapped hash", 7, "kim", 0, hash + QLatin1Char('x'), mac},
        {"no signature", 7, "kim", 0, hash, QString()},
        {"a cut signature", 7, "kim", 0, hash, mac.left(63)},
        {"another server's", 7, "kim", 0, hash, other->SignAccount(7, QStringLiteral("kim"), 0, hash)},
        // The parts cannot be shifted into one another.
        {"ID into level", 7, "kim1", 0, hash, key->SignAccount(7, QStringLiteral("kim"), 10, hash)},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(key->VerifyAccount(c.Key, QString::fromLatin1(c.ID), c.Level, c.Hash, c.Mac)) << c.Name;
    }
}

// Without the setting the default file is made (mode 0600) and read again; a file the setting names must be
// there, and a key others may read is refused, each with a message naming the file.
TEST(CU_ServerKey, KeyFileFromTheIniFile) {
    test::TempHome home;
    const QString ini = home.FilePath(QStringLiteral("KRO_SVC.INI"));
    const QString file = home.FilePath(QStringLiteral("Data/server.key"));
    QString error;
    const auto made = TServerKey::FromIni(ini, error);
    ASSERT_TRUE(made) << qPrintable(error);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const auto again = TServerKey::FromIni(ini, error);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->SignAccount(1, QStringLiteral("a"), 1, QStringLiteral("h")),
              made->SignAccount(1, QStringLiteral("a"), 1, QStringLiteral("h")));

    home.WriteFile(QStringLiteral("KRO_SVC.INI"), "[Security]\nServerKeyFile=keys/missing.key\n");
    error.clear();
    EXPECT_FALSE(TServerKey::FromIni(ini, error));
    EXPECT_TRUE(error.contains(QLatin1String("missing.key"))) << qPrintable(error);
    EXPECT_FALSE(QFileInfo::exists(home.FilePath(QStringLiteral("keys/missing.key"))));

    home.WriteFile(QStringLiteral("KRO_SVC.INI"), "[Security]\nServerKeyFile=Data/server.key\n");
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0640), 0);
    error.clear();
    EXPECT_FALSE(TServerKey::FromIni(ini, error));
    EXPECT_TRUE(error.contains(QLatin1String("chmod 600"))) << qPrintable(error);
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0600), 0);
    EXPECT_TRUE(TServerKey::FromIni(ini, error)) << qPrintable(error);
}

} // namespace
} // namespace kro
