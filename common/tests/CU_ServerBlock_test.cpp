#include "common/CU_ServerBlock.h"

#include "common/AppConfigData.h"
#include "common/CU_ShareMem.h"
#include "testing/ServerHold.h"
#include "testing/TestBlocks.h"
#include "testing/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <optional>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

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

// The block is taken only for the home its hold names (by any path to that folder), and only while the process the
// hold names holds it; a missing block names the home whose server should have made it.
TEST(ServerBlock, ABlockIsTakenOnlyFromTheLiveServerOfItsHome) {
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

    // A process that has ended, whose number no live holder has.
    QProcess ended;
    ended.start(QStringLiteral("true"), QStringList());
    ASSERT_TRUE(ended.waitForFinished(30000));
    const qint64 endedPid = ended.processId();
    const qint64 self = ::getpid();
    const QString hold = TServerBlock::HoldName(name);

    struct Case {
        const char* Name;
        std::optional<QByteArray> Text; // the hold's text; nothing: no hold
        bool Locked;                    // this process holds the hold, as a running server does
        QString Home;                   // the home the program works on
        QString Reason;                 // a part of the refusal; empty: taken
    };
    const QByteArray ofHome = test::ServerHold::TextOf(self, home.Path());
    const std::vector<Case> cases{
        {"the live server of the home", ofHome, true, home.Path(), {}},
        {"the home by a link", ofHome, true, link + QStringLiteral("/"), {}},
        {"the live server of another home", ofHome, true, other.Path(),
         QStringLiteral("\"%1\" is the one of the server of %2 (process %3), not of %4")
             .arg(name, home.Path())
             .arg(self)
             .arg(other.Path())},
        // A block made by no server, or one whose hold was removed.
        {"no hold", std::nullopt, false, home.Path(),
         QStringLiteral("the configuration block \"%1\" has no hold %2 naming its server: a server that has "
                        "stopped, or no server, made it; is the server of %3 running?")
             .arg(name, hold, home.Path())},
        // A stopping server empties its hold before it removes it.
        {"an emptied hold", QByteArray(), false, home.Path(), QStringLiteral("has no hold %1").arg(hold)},
        // A server killed leaves its hold, unlocked.
        {"a dead holder", test::ServerHold::TextOf(endedPid, home.Path()), false, home.Path(),
         QStringLiteral("the server of %1 is not running: its process %2 ended without removing its configuration "
                        "block \"%3\"")
             .arg(home.Path())
             .arg(endedPid)
             .arg(name)},
        // The dead holder's number now belongs to a live process that is no server.
        {"a dead holder's number taken again", ofHome, false, home.Path(),
         QStringLiteral("the server of %1 is not running: its process %2 ended").arg(home.Path()).arg(self)},
        {"a hold that names another process than its holder", test::ServerHold::TextOf(endedPid, home.Path()), true,
         home.Path(),
         QStringLiteral("names process %1, but process %2 holds it: is the server of %3 running?")
             .arg(endedPid)
             .arg(self)
             .arg(home.Path())},
    };
    const TSharedMem made(name, ShareMemMode::CreateFresh, false, kAppConfigDataSize);
    // A second server of the host, here this process, holds the hold of its own blocks all along: a lock of the
    // process a hold names tells nothing unless it is on that hold.
    const test::ServerHold second(TServerBlock::ConfigBlockName(test::UniqueBlockName("_sb2")), other.Path());
    ASSERT_TRUE(second.Ok());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::optional<test::ServerHold> held;
        if (c.Text) {
            held.emplace(name, *c.Text, c.Locked);
            ASSERT_TRUE(held->Ok());
        }
        error.clear();
        const std::unique_ptr<TSharedMem> block = TServerBlock::OpenForHome(name, c.Home, error);
        if (c.Reason.isEmpty()) {
            EXPECT_TRUE(block) << qPrintable(error);
        } else {
            EXPECT_FALSE(block);
            EXPECT_TRUE(error.contains(c.Reason)) << qPrintable(error);
        }
    }
}

// A block that this account may not read (of a server run by another account) is refused with that cause, never
// with a question whether the server runs, which it does. Run as root, the block is opened by a child that has
// dropped to the account "nobody".
TEST(ServerBlock, ABlockTheAccountMayNotReadIsRefusedWithThatCause) {
    test::TempHome home;
    const QString name = TServerBlock::ConfigBlockName(test::UniqueBlockName("_sbr"));
    const TSharedMem made(name, ShareMemMode::CreateFresh, false, kAppConfigDataSize);
    const test::ServerHold held(name, home.Path());
    ASSERT_TRUE(held.Ok());
    const int fd = ::shm_open(TSharedMem::SystemName(name).c_str(), O_RDONLY | O_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    const bool closed = ::fchmod(fd, 0) == 0;
    ::close(fd);
    ASSERT_TRUE(closed);
    // 0: refused with the cause; 1: taken; 2: refused as if no server ran; 3: the account could not be left.
    const auto open = [&] {
        QString error;
        if (TServerBlock::OpenForHome(name, home.Path(), error)) {
            return 1;
        }
        std::fprintf(stderr, "%s\n", qPrintable(error));
        const QString cause =
            QStringLiteral("cannot read the configuration block \"%1\" of the server of %2: ").arg(name, home.Path());
        return error.startsWith(cause) && error.contains(QLatin1String(std::strerror(EACCES))) &&
                       !error.contains(QLatin1String("running?"))
                   ? 0
                   : 2;
    };
    if (::geteuid() != 0) {
        EXPECT_EQ(open(), 0);
        return;
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        constexpr gid_t kNobody = 65534;
        ::_exit(::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0 ? open() : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
} // namespace kro
