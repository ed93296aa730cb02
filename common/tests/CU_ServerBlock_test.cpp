#include "common/CU_ServerBlock.h"

#include "common/AppConfigData.h"
#include "common/CU_ShareMem.h"
#include "testing/TestBlocks.h"
#include "testing/TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <optional>
#include <sys/mman.h>
#include <unistd.h>

namespace kro {
namespace {

// KRO_BLOCK_SUFFIX as a case sets it, the test's own value back afterwards.
class SuffixVariable {
public:
    explicit SuffixVariable(const std::optional<QByteArray>& Value)
        : FSaved(qEnvironmentVariableIsSet(kBlockSuffixVariable) ? std::optional(qgetenv(kBlockSuffixVariable))
                                                                 : std::nullopt) {
        Set(Value);
    }
    ~SuffixVariable() { Set(FSaved); }
    SuffixVariable(const SuffixVariable&) = delete;
    SuffixVariable& operator=(const SuffixVariable&) = delete;

private:
    static void Set(const std::optional<QByteArray>& Value) {
        if (Value) {
            qputenv(kBlockSuffixVariable, *Value);
        } else {
            qunsetenv(kBlockSuffixVariable);
        }
    }
    std::optional<QByteArray> FSaved;
};

// A hold as a server writes it before it makes its blocks, removed at the end.
class Hold {
public:
    Hold(const QString& ConfigBlock, const QByteArray& Text)
        : FName(TSharedMem::SystemName(TServerBlock::HoldName(ConfigBlock))) {
        const int fd = ::shm_open(FName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
        EXPECT_GE(fd, 0);
        if (fd >= 0) {
            EXPECT_EQ(::write(fd, Text.constData(), static_cast<size_t>(Text.size())), Text.size());
            ::close(fd);
        }
    }
    ~Hold() { ::shm_unlink(FName.c_str()); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    std::string FName;
};

TEST(ServerBlock, TheHomesOwnSuffixNamesTheBlock) {
    struct Case {
        const char* Name;
        QByteArray IniSuffix;               // [Init] BlockSuffix of the home; empty: none
        std::optional<QByteArray> Variable; // KRO_BLOCK_SUFFIX; nothing: unset
        QString Block;                      // the block taken; empty: refused
        QString Reason;                     // a part of the refusal
    };
    const std::vector<Case> cases{
        {"plain names", "", std::nullopt, QStringLiteral("ShareMem_AppConfigData"), {}},
        // Run by hand on the second home without the variable: its own blocks, never the plain ones.
        {"suffix of the home", "_b", std::nullopt, QStringLiteral("ShareMem_AppConfigData_b"), {}},
        // As the server passes its suffix to the programs it starts.
        {"passed as the home's", "_b", QByteArray("_b"), QStringLiteral("ShareMem_AppConfigData_b"), {}},
        {"empty variable", "_b", QByteArray(""), QStringLiteral("ShareMem_AppConfigData_b"), {}},
        // A server that takes its suffix from its environment passes it on the same way.
        {"the variable alone", "", QByteArray("_env"), QStringLiteral("ShareMem_AppConfigData_env"), {}},
        {"another server's suffix",
         "_b",
         QByteArray("_a"),
         {},
         QStringLiteral("KRO_BLOCK_SUFFIX=\"_a\" names other "
                        "blocks than BlockSuffix=\"_b\"")},
        {"no block's suffix in the INI", "/x", std::nullopt, {}, QStringLiteral("the block suffix \"/x\"")},
        {"no block's suffix in the variable", "", QByteArray("../x"), {}, QStringLiteral("the block suffix \"../x\"")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        test::TempHome home;
        home.WriteFile(QStringLiteral("KRO_SVC.INI"), c.IniSuffix.isEmpty()
                                                          ? QByteArray("[Database]\nDriver=sqlite\n")
                                                          : "[Init]\nBlockSuffix=" + c.IniSuffix + "\n");
        const SuffixVariable variable(c.Variable);
        QString error;
        const std::optional<QString> name = TServerBlock::NameOfHome(home.Path(), error);
        if (c.Block.isEmpty()) {
            EXPECT_FALSE(name) << qPrintable(*name);
            EXPECT_TRUE(error.contains(c.Reason)) << qPrintable(error);
        } else {
            ASSERT_TRUE(name) << qPrintable(error);
            EXPECT_EQ(*name, c.Block);
        }
    }
}

TEST(ServerBlock, OnlyPlainSuffixes) {
    for (const char* good : {"", "_test_1", "site-2.b"}) {
        EXPECT_TRUE(TServerBlock::ValidSuffix(QString::fromLatin1(good))) << good;
    }
    for (const char* bad : {"/x", "a b", "../x", "%2F"}) {
        EXPECT_FALSE(TServerBlock::ValidSuffix(QString::fromLatin1(bad))) << bad;
    }
    EXPECT_FALSE(TServerBlock::ValidSuffix(QString(65, QLatin1Char('a'))));
}

// The block is taken only for the home its hold names (by any path to that folder); a block without a hold, made by
// no server, is taken as it is; a missing block names the home whose server should have made it.
TEST(ServerBlock, ABlockHeldForAnotherHomeIsRefused) {
    test::TempHome home;
    test::TempHome other;
    const QString link = other.FilePath(QStringLiteral("link-to-home"));
    ASSERT_TRUE(QFile::link(home.Path(), link));
    const QString name = TServerBlock::ConfigBlockName(test::UniqueBlockName("_sb"));
    QString error;

    EXPECT_FALSE(TServerBlock::OpenForHome(name, home.Path(), error));
    EXPECT_TRUE(error.contains(
        QStringLiteral("no configuration block \"%1\" (is the server of %2 running?)").arg(name, home.Path())))
        << qPrintable(error);

    const TSharedMem made(name, ShareMemMode::CreateFresh, false, kAppConfigDataSize);
    error.clear();
    EXPECT_TRUE(TServerBlock::OpenForHome(name, home.Path(), error)) << qPrintable(error);
    {
        const Hold hold(name, "4242\n" + home.Path().toUtf8() + "\n");
        EXPECT_TRUE(TServerBlock::OpenForHome(name, home.Path(), error)) << qPrintable(error);
        EXPECT_TRUE(TServerBlock::OpenForHome(name, link + QStringLiteral("/"), error)) << qPrintable(error);
        error.clear();
        EXPECT_FALSE(TServerBlock::OpenForHome(name, other.Path(), error));
        EXPECT_TRUE(error.contains(QStringLiteral("\"%1\" is the one of the server of %2 (process 4242), not of %3")
                                       .arg(name, home.Path(), other.Path())))
            << qPrintable(error);
    }
    // A stopping server empties its hold before it removes it.
    const Hold emptied(name, QByteArray());
    EXPECT_TRUE(TServerBlock::OpenForHome(name, other.Path(), error)) << qPrintable(error);
}

} // namespace
} // namespace kro
