/*
 * Tests the site key, which is kept in a file and used to encrypt and decrypt stored secrets.
 * LoadOrCreate makes the file if it is missing, Load only reads it, and both refuse a file whose
 * mode lets other accounts in. The tests compare keys indirectly, by letting one object open what
 * another encrypted. Each test works in its own temporary home, so no key carries over from one to
 * the next.
 */
#include "common/CU_Secret.h"
#include "testing/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace kro {
namespace {

TEST(CU_Secret, KeyFileIsMadeOnceWithMode0600) {
    test::TempHome home;
    const QString file = home.FilePath(QStringLiteral("Data/site.key"));
    QString error;
    const auto first = TSiteKey::LoadOrCreate(file, error);
    ASSERT_TRUE(first.has_value()) << qPrintable(error);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    // The mask removes the file type bits that stat returns along with the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(QFileInfo(file).size(), TSiteKey::KeySize);

    // The same file gives the same key: what one program encrypts, another opens.
    const auto second = TSiteKey::LoadOrCreate(file, error);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->Decrypt(first->Encrypt(QStringLiteral("public"))), QStringLiteral("public"));
}

TEST(CU_Secret, ProgramsStartingTogetherAgreeOnOneKey) {
    // Several programs may find the key missing at the same moment: each must come away with the one key that
    // is written, never with a half-written file.
    test::TempHome home;
    constexpr int kPrograms = 8;
    for (int round = 0; round < 10; ++round) {
        // A new name per round means the key is missing again each time, so all ten rounds repeat
        // the race to create it.
        const QString file = home.FilePath(QStringLiteral("Data/race%1.key").arg(round));
        // Both vectors get their full size before any thread starts. Each thread then writes only
        // its own slot, so no lock is needed, and the main thread reads them after the joins.
        std::vector<std::optional<TSiteKey>> keys(kPrograms);
        std::vector<QString> errors(kPrograms);
        std::atomic<int> ready{0};
        std::vector<std::thread> programs;
        for (int i = 0; i < kPrograms; ++i) {
            programs.emplace_back([&, i] {
                // A simple barrier: each thread reports in and spins until all eight have, so that
                // the calls to LoadOrCreate overlap as much as possible.
                ready.fetch_add(1);
                while (ready.load() < kPrograms) {
                    std::this_thread::yield();
                }
                keys[static_cast<std::size_t>(i)] = TSiteKey::LoadOrCreate(file, errors[static_cast<std::size_t>(i)]);
            });
        }
        for (std::thread& t : programs) {
            t.join();
        }
        for (int i = 0; i < kPrograms; ++i) {
            const auto& key = keys[static_cast<std::size_t>(i)];
            ASSERT_TRUE(key.has_value()) << "round " << round << ": "
                                         << qPrintable(errors[static_cast<std::size_t>(i)]);
            // keys[0] is safe to dereference because the first pass of this loop has already
            // asserted it.
            EXPECT_EQ(keys[0]->Decrypt(key->Encrypt(QStringLiteral("shared"))), QStringLiteral("shared"));
        }
        EXPECT_EQ(QFileInfo(file).size(), TSiteKey::KeySize);
        // Nothing but the key is left in its folder.
        EXPECT_EQ(QFileInfo(file)
                      .dir()
                      .entryList({QStringLiteral("race%1.key*").arg(round)}, QDir::Files | QDir::Hidden)
                      .size(),
                  1);
    }
}

TEST(CU_Secret, EncryptAndDecrypt) {
    test::TempHome home;
    QString error;
    const auto key = TSiteKey::LoadOrCreate(home.FilePath(QStringLiteral("a.key")), error);
    const auto other = TSiteKey::LoadOrCreate(home.FilePath(QStringLiteral("b.key")), error);
    ASSERT_TRUE(key && other);

    const QString stored = key->Encrypt(QStringLiteral("비밀 secret"));
    EXPECT_TRUE(IsEncryptedSecret(stored));
    EXPECT_TRUE(stored.startsWith(QLatin1String("enc:1:")));
    EXPECT_FALSE(stored.contains(QLatin1String("secret")));
    EXPECT_NE(key->Encrypt(QStringLiteral("x")), key->Encrypt(QStringLiteral("x"))); // a fresh nonce each time
    EXPECT_EQ(key->Decrypt(stored), QStringLiteral("비밀 secret"));
    // An empty text stays empty and gets no prefix, so an unset secret remains recognisable as
    // unset.
    EXPECT_EQ(key->Encrypt(QString()), QString());

    struct Case {
        const char* Name;
        QString Stored;
        std::optional<QString> Expected;
    };
    QString flipped = stored;
    // The prefix "enc:1:" takes indexes 0 to 5, so index 10 is the fifth character of the encoded
    // part. Swapping between A and B guarantees a change while the text remains valid base64, so
    // the refusal must come from decryption and not from decoding.
    flipped[10] = flipped[10] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
    // Text without the prefix is returned unchanged. With the prefix it must decrypt, or the
    // result is nullopt, which callers can tell apart from a valid empty secret.
    const Case cases[] = {
        {"old plain row", QStringLiteral("public"), QStringLiteral("public")},
        {"empty", QString(), QString()},
        {"another site's key", other->Encrypt(QStringLiteral("x")), std::nullopt},
        {"damaged box", flipped, std::nullopt},
        {"not base64", QStringLiteral("enc:1:***"), std::nullopt},
        {"too short", QStringLiteral("enc:1:AAAA"), std::nullopt},
        {"prefix only", QStringLiteral("enc:1:"), std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(key->Decrypt(c.Stored), c.Expected) << c.Name;
    }
}

TEST(CU_Secret, BadKeyFilesAreRefused) {
    test::TempHome home;
    home.WriteFile(QStringLiteral("short.key"), QByteArray(31, 'k'));
    home.WriteFile(QStringLiteral("long.key"), QByteArray(33, 'k'));
    // Owner-only permissions are set first so that these files are refused for their size and not
    // for their mode.
    for (const char* name : {"short.key", "long.key"}) {
        ASSERT_TRUE(QFile::setPermissions(home.FilePath(QString::fromLatin1(name)),
                                          QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    }
    QString error;
    EXPECT_FALSE(TSiteKey::LoadOrCreate(home.FilePath(QStringLiteral("short.key")), error).has_value());
    EXPECT_TRUE(error.contains(QLatin1String("not a key"))) << qPrintable(error);
    EXPECT_FALSE(TSiteKey::LoadOrCreate(home.FilePath(QStringLiteral("long.key")), error).has_value());
    // Folders cannot be created under /proc, so making the key there has to fail.
    EXPECT_FALSE(TSiteKey::LoadOrCreate(QStringLiteral("/proc/kro-no-such-place/site.key"), error).has_value());
    EXPECT_FALSE(error.isEmpty());
}

// A key that another account may read is refused, with a message that says what to do; the owner's own key
// is read.
TEST(CU_Secret, KeyReadableByOthersIsRefused) {
    test::TempHome home;
    const QString file = home.FilePath(QStringLiteral("Data/site.key"));
    QString error;
    const auto made = TSiteKey::LoadOrCreate(file, error);
    ASSERT_TRUE(made.has_value()) << qPrintable(error);
    const QString secret = made->Encrypt(QStringLiteral("public"));
    const struct {
        mode_t Mode;
        bool Read;
    } cases[] = {{0600, true}, {0400, true}, {0644, false}, {0640, false}, {0604, false}, {0660, false}};
    for (const auto& c : cases) {
        ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), c.Mode), 0);
        // Cleared for each mode, so a message left from an earlier one cannot satisfy the check
        // below.
        error.clear();
        const auto loaded = TSiteKey::Load(file, error);
        const auto again = TSiteKey::LoadOrCreate(file, error);
        // Octal output shows a failing mode as 644 rather than 420.
        EXPECT_EQ(loaded.has_value(), c.Read) << std::oct << c.Mode;
        EXPECT_EQ(again.has_value(), c.Read) << std::oct << c.Mode;
        if (c.Read) {
            EXPECT_EQ(loaded->Decrypt(secret), QStringLiteral("public"));
        } else {
            EXPECT_TRUE(error.contains(QLatin1String("chmod 600"))) << qPrintable(error);
        }
    }
    EXPECT_FALSE(TSiteKey::Load(home.FilePath(QStringLiteral("Data/none.key")), error).has_value());
    EXPECT_FALSE(QFileInfo::exists(home.FilePath(QStringLiteral("Data/none.key")))); // Load never makes one
}

TEST(CU_Secret, KeyFileNameFromTheIniFile) {
    test::TempHome home;
    const QString ini = home.FilePath(QStringLiteral("KRO_SVC.INI"));
    // The INI file does not exist yet, so this is the default: Data/site.key beside it. A relative
    // SiteKeyFile is also resolved from the INI file's folder, and an absolute one is taken as it
    // stands.
    EXPECT_EQ(TSiteKey::FileNameFromIni(ini), home.FilePath(QStringLiteral("Data/site.key")));
    home.WriteFile(QStringLiteral("KRO_SVC.INI"), "[Security]\nSiteKeyFile=keys/k.bin\n");
    EXPECT_EQ(TSiteKey::FileNameFromIni(ini), home.FilePath(QStringLiteral("keys/k.bin")));
    home.WriteFile(QStringLiteral("KRO_SVC.INI"), "[Security]\nSiteKeyFile=/etc/kro/site.key\n");
    EXPECT_EQ(TSiteKey::FileNameFromIni(ini), QStringLiteral("/etc/kro/site.key"));
}

} // namespace
} // namespace kro
