// The bounds of the management port before login, as the settings give them: the last of the waiting logins an
// address may hold is checked within the check wait, so settings that would close waiting logins unchecked are
// lowered and said; settings that hold together are used as they are.
#include "server/U_LoginBounds.h"

#include "common/CU_IniFile.h"
#include "common/U_MgmtCommands.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

namespace kro {
namespace {

TEST(LoginBounds, EveryWaitingLoginOfAnAddressIsCheckedWithinTheCheckWait) {
    struct Case {
        const char* Lines; // of [Security]
        int Places;        // MaxPendingLoginsPerAddress used
        int DelayMs;       // MaxLoginDelay used
        bool Lowered;
    };
    const Case cases[] = {
        {"", kDefaultMaxPendingLoginsPerAddress, 12000, false}, // 24 x (12 s + 3 s): the six minutes exactly
        {"MaxLoginDelay=12000\n", 24, 12000, false},
        {"MaxLoginDelay=1000\n", 24, 1000, false},
        {"MaxLoginDelay=50\n", 24, kMinLoginDelayMs, false}, // below the shortest, as before
        {"MaxLoginDelay=60000\n", 24, 12000, true},
        {"MaxLoginDelay=12001\n", 24, 12000, true},
        {"MaxPendingLoginsPerAddress=4\nMaxLoginDelay=60000\n", 4, 60000, false},
        {"MaxPendingLoginsPerAddress=6\nMaxLoginDelay=60000\n", 6, 57000, true},
        {"MaxPendingLoginsPerAddress=25\n", 25, 11400, true},
        {"MaxPendingLoginsPerAddress=116\nMaxLoginDelay=100\n", 116, 100, false},
        {"MaxPendingLoginsPerAddress=1000\n", 116, 103, true},
        {"MaxPendingLoginsPerAddress=1\nMaxLoginDelay=999999\n", 1, kLoginCheckWaitMs - kLoginCheckAllowanceMs, true},
    };
    test::TempHome home;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Lines);
        home.WriteFile(QStringLiteral("svc.ini"), QByteArray("[Security]\n") + c.Lines);
        TListenerParts parts;
        const QString lowered = ReadLoginBounds(TIniFile(home.FilePath(QStringLiteral("svc.ini"))), parts);
        EXPECT_EQ(parts.MaxPendingLoginsPerAddress, c.Places);
        EXPECT_EQ(parts.LoginGate.MaxDelayMs, c.DelayMs);
        EXPECT_LE(static_cast<qint64>(parts.MaxPendingLoginsPerAddress) *
                      (parts.LoginGate.MaxDelayMs + kLoginCheckAllowanceMs),
                  kLoginCheckWaitMs);
        EXPECT_EQ(!lowered.isEmpty(), c.Lowered) << lowered.toStdString();
        if (c.Lowered) {
            EXPECT_TRUE(lowered.contains(QStringLiteral("MaxPendingLoginsPerAddress=%1 and MaxLoginDelay=%2 are used")
                                             .arg(c.Places)
                                             .arg(c.DelayMs)))
                << lowered.toStdString();
        }
    }
}

} // namespace
} // namespace kro
