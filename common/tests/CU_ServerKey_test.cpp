#include "common/CU_ServerKey.h"
#include "testing/TestSupport.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <thread>
#include <vector>

namespace kro {
namespace {

// A signature holds for exactly the values it was made over: a changed key, ID, level, hash, change date or term,
// or another server's key, does not match.
TEST(CU_ServerKey, SignatureCoversEveryFieldALoginReads) {
    test::TempHome home;
    QString error;
    const auto key = TServerKey::LoadOrCreate(home.FilePath(QStringLiteral("Data/server.key")), error);
    ASSERT_TRUE(key) << qPrintable(error);
    const auto other = TServerKey::LoadOrCreate(home.FilePath(QStringLiteral("Data/other.key")), error);
    ASSERT_TRUE(other);
    const QString hash = QStringLiteral("$argon2id$v=19$m=65536,t=2,p=1$c2FsdA$aGFzaA");
    const TAccountRow kim{7, QStringLiteral("kim"), 0, hash, 46000, 30};
    const std::optional<QString> mac = key->SignAccount(kim, error);
    ASSERT_TRUE(mac) << qPrintable(error);
    EXPECT_EQ(mac->size(), 64);
    EXPECT_TRUE(key->VerifyAccount(kim, *mac));
    EXPECT_TRUE(key->VerifyAccount(kim, mac->toUpper()));
    const auto changed = [&](const std::function<void(TAccountRow&)>& Change) {
        TAccountRow row = kim;
        Change(row);
        return row;
    };
    const TAccountRow otherKey = changed([](TAccountRow& R) { R.Key = 8; });
    const std::optional<QString> foreign = other->SignAccount(otherKey, error);
    ASSERT_TRUE(foreign);
    struct Case {
        const char* Name;
        TAccountRow Row;
        QString Mac;
    } cases[] = {
        {"another key", otherKey, *mac},
        {"another ID", changed([](TAccountRow& R) { R.UserID = QStringLiteral("kimm"); }), *mac},
        {"a raised level", changed([](TAccountRow& R) { R.PowerLevel = 1; }), *mac},
        {"a swapped hash", changed([&](TAccountRow& R) { R.PasswordHash += QLatin1Char('x'); }), *mac},
        {"another change date", changed([](TAccountRow& R) { R.PWChangeDate = 46001; }), *mac},
        {"no change date", changed([](TAccountRow& R) { R.PWChangeDate.reset(); }), *mac},
        {"another term", changed([](TAccountRow& R) { R.PWChangeTerm = 0; }), *mac},
        {"no signature", kim, QString()},
        {"a cut signature", kim, mac->left(63)},
        {"another server's", otherKey, *foreign},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(key->VerifyAccount(c.Row, c.Mac)) << c.Name;
    }
}

// Each signature of an account ends the ones before it, also for the very same values (a row saved before a
// demotion and a promotion again): the ledger beside the key (mode 0600) keeps the last one across loads, and a
// ledger other accounts may read is refused.
TEST(CU_ServerKey, OnlyTheLastSignatureOfAnAccountHolds) {
    test::TempHome home;
    const QString file = home.FilePath(QStringLiteral("Data/server.key"));
    QString error;
    auto key = TServerKey::LoadOrCreate(file, error);
    ASSERT_TRUE(key) << qPrintable(error);
    const TAccountRow admin{3, QStringLiteral("lee"), 1, QStringLiteral("h1"), 46000, 0};
    TAccountRow demoted = admin;
    demoted.PowerLevel = 0;
    const std::optional<QString> promoted = key->SignAccount(admin, error);
    const std::optional<QString> after = key->SignAccount(demoted, error);
    const std::optional<QString> again = key->SignAccount(admin, error);
    ASSERT_TRUE(promoted && after && again) << qPrintable(error);
    EXPECT_NE(*promoted, *again);
    EXPECT_FALSE(key->VerifyAccount(admin, *promoted));
    EXPECT_FALSE(key->VerifyAccount(demoted, *after));
    EXPECT_TRUE(key->VerifyAccount(admin, *again));
    // Another account's signatures are its own.
    const TAccountRow other{4, QStringLiteral("park"), 0, QStringLiteral("h2"), std::nullopt, 0};
    const std::optional<QString> park = key->SignAccount(other, error);
    ASSERT_TRUE(park);
    EXPECT_TRUE(key->VerifyAccount(admin, *again));

    const QString ledger = TServerKey::LedgerFileOf(file);
    EXPECT_EQ(ledger, home.FilePath(QStringLiteral("Data/server.accounts")));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(ledger).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto reloaded = TServerKey::Load(file, error);
    ASSERT_TRUE(reloaded) << qPrintable(error);
    EXPECT_TRUE(reloaded->VerifyAccount(admin, *again));
    EXPECT_TRUE(reloaded->VerifyAccount(other, *park));
    EXPECT_FALSE(reloaded->VerifyAccount(admin, *promoted));

    // A ledger removed on purpose (a database restored from a backup): the account's signatures hold again until
    // it is signed anew, and then only the new one.
    ASSERT_TRUE(QFile::rename(ledger, ledger + QStringLiteral(".kept")));
    auto unledgered = TServerKey::Load(file, error);
    ASSERT_TRUE(unledgered) << qPrintable(error);
    EXPECT_TRUE(unledgered->VerifyAccount(admin, *promoted));
    EXPECT_TRUE(unledgered->VerifyAccount(demoted, *after));
    EXPECT_FALSE(unledgered->VerifyAccount(demoted, *promoted));
    const std::optional<QString> fresh = unledgered->SignAccount(demoted, error);
    ASSERT_TRUE(fresh) << qPrintable(error);
    EXPECT_TRUE(unledgered->VerifyAccount(demoted, *fresh));
    EXPECT_FALSE(unledgered->VerifyAccount(admin, *promoted));
    ASSERT_TRUE(QFile::remove(ledger));
    ASSERT_TRUE(QFile::rename(ledger + QStringLiteral(".kept"), ledger));

    ASSERT_EQ(::chmod(QFile::encodeName(ledger).constData(), 0644), 0);
    error.clear();
    EXPECT_FALSE(TServerKey::Load(file, error));
    EXPECT_TRUE(error.contains(QLatin1String("chmod 600"))) << qPrintable(error);
    ASSERT_EQ(::chmod(QFile::encodeName(ledger).constData(), 0600), 0);
    home.WriteFile(QStringLiteral("Data/server.accounts"), "3 x abc\n");
    ASSERT_EQ(::chmod(QFile::encodeName(ledger).constData(), 0600), 0);
    error.clear();
    EXPECT_FALSE(TServerKey::Load(file, error));
    EXPECT_TRUE(error.contains(QLatin1String("line 1"))) << qPrintable(error);
}

// Sessions sign accounts at once: every account's last signature holds, in memory and in the file written last.
// Run under ThreadSanitizer as well.
TEST(CU_ServerKey, AccountsSignedAtOnceKeepTheirLastSignatures) {
    test::TempHome home;
    const QString file = home.FilePath(QStringLiteral("Data/server.key"));
    QString error;
    const auto key = TServerKey::LoadOrCreate(file, error);
    ASSERT_TRUE(key) << qPrintable(error);
    constexpr int kAccounts = 4;
    constexpr int kSignatures = 10;
    std::vector<QString> last(kAccounts);
    std::vector<std::thread> sessions;
    for (int a = 0; a < kAccounts; ++a) {
        sessions.emplace_back([&, a] {
            const TAccountRow row{
                static_cast<std::uint32_t>(a), QStringLiteral("op%1").arg(a), 0, QStringLiteral("h"), 46000, 30};
            for (int i = 0; i < kSignatures; ++i) {
                QString why;
                last[static_cast<std::size_t>(a)] = key->SignAccount(row, why).value_or(why);
            }
        });
    }
    for (std::thread& t : sessions) {
        t.join();
    }
    const auto reloaded = TServerKey::Load(file, error);
    ASSERT_TRUE(reloaded) << qPrintable(error);
    for (int a = 0; a < kAccounts; ++a) {
        const TAccountRow row{
            static_cast<std::uint32_t>(a), QStringLiteral("op%1").arg(a), 0, QStringLiteral("h"), 46000, 30};
        EXPECT_TRUE(key->VerifyAccount(row, last[static_cast<std::size_t>(a)])) << a;
        EXPECT_TRUE(reloaded->VerifyAccount(row, last[static_cast<std::size_t>(a)])) << a;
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
    // The same key: what one signed, the other verifies.
    const TAccountRow row{1, QStringLiteral("a"), 1, QStringLiteral("h"), std::nullopt, 0};
    const std::optional<QString> mac = made->SignAccount(row, error);
    ASSERT_TRUE(mac) << qPrintable(error);
    const auto reread = TServerKey::FromIni(ini, error);
    ASSERT_TRUE(reread);
    EXPECT_TRUE(reread->VerifyAccount(row, *mac));
    EXPECT_TRUE(again.has_value());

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
