// The Setup page's folder requests as a console that does not check them sends them, over a real connection to the
// real KRO_Server: a folder is made and written into KRO_SVC.INI only when its request's code-page text carried it
// whole.

#include "common/CU_Cp949.h"
#include "common/CU_IniFile.h"
#include "common/U_FolderRequest.h"
#include "common/U_MgmtCommands.h"
#include "testing/HomePairs.h"
#include "testing/ServerProcess.h"
#include "testing/TestConsole.h"
#include "testing/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <map>

#include <gtest/gtest.h>

namespace kro {
namespace {

constexpr int kTimeoutMs = 30000;
const test::ServerOperator kAdmin{1, QStringLiteral("chief"), QStringLiteral("Chief pw"), 1, {}};

// A folder request whose text field holds Bytes as they are.
TMgmtPacket FolderFrame(std::int32_t Code, const QByteArray& Bytes) {
    TMgmtPacket frame = TMgmtPacket::Standard(Code, 0, 0, 0);
    frame.SetField(MgmtTextOffset, Bytes.left(MgmtTextSize - 1));
    frame.StampChecksum();
    return frame;
}

// Where each folder request lands in KRO_SVC.INI.
struct FolderKey {
    std::int32_t Code;
    const char* Section;
    const char* Key;
};
const FolderKey kFolderKeys[] = {{cmdSetDataPath, "Init", "DB"},
                                 {cmdSetReportPath, "Init", "Report"},
                                 {cmdSetLogPath, "Init", "Log"},
                                 {cmdSetCfgPath, "Init", "Cfg"},
                                 {cmdSetBackupPath, "BackUp", "Data"}};

// An older console sends "?" for a letter outside the code page, an odd peer bytes that are no code page 949 text,
// and a console that did not check a folder cut at the field's end: each of the five requests is refused with a
// line in the log, and the server neither makes the folder nor writes it. A folder that came whole, Hangul and all,
// is made and written, after them: once it stands, the requests before it have been handled.
TEST(ServerFolderRequests, OnlyAFolderThatCameWholeIsMadeAndWritten) {
    test::ServerProcess server;
    ASSERT_TRUE(server.Ok()) << server.Error().toStdString();
    ASSERT_TRUE(server.AddOperator(kAdmin)) << server.Error().toStdString();
    ASSERT_TRUE(server.Start()) << server.Error().toStdString();
    const QString asked = server.FilePath(QStringLiteral("asked"));
    const auto stored = [&](const FolderKey& Key) {
        const TIniFile ini(server.FilePath(QStringLiteral("KRO_SVC.INI")));
        return ini.ReadString(QLatin1String(Key.Section), QLatin1String(Key.Key), QString());
    };
    std::map<std::int32_t, QString> before;
    for (const FolderKey& key : kFolderKeys) {
        before[key.Code] = stored(key);
    }

    test::TTestConsole console;
    ASSERT_TRUE(
        console.Connect(QStringLiteral("127.0.0.1"), static_cast<std::uint16_t>(server.MgmtPort()), kTimeoutMs));
    ASSERT_TRUE(console.SessionConnect(kTimeoutMs)) << console.LastError().toStdString();
    const std::optional<TMgmtPacket> login = console.Login(kAdmin.Key, kAdmin.UserID, kAdmin.Password, kTimeoutMs);
    ASSERT_TRUE(login && login->Text() == QLatin1String("Login OK")) << console.LastError().toStdString();

    const QByteArray base = StringToCp949(asked + QLatin1Char('/'));
    const QByteArray refused[] = {
        StringToCp949(asked + QStringLiteral("/Data_backup \u00FC")), // as a console that does not check sends it
        base + QByteArray("Data_backup \xFF\xFE"), base + QByteArray(MgmtTextSize, 'd'), // cut by the field's end
    };
    int sent = 0;
    for (const FolderKey& key : kFolderKeys) {
        for (const QByteArray& bytes : refused) {
            ASSERT_TRUE(console.Send(FolderFrame(key.Code, bytes)));
            ++sent;
        }
    }
    const QString whole = asked + QStringLiteral("/Data_backup 백업");
    ASSERT_TRUE(console.Send(FolderFrame(cmdSetBackupPath, StringToCp949(whole))));
    const FolderKey& backup = kFolderKeys[4];
    ASSERT_TRUE(test::WaitUntil([&] { return QDir(server.Home()).filePath(stored(backup)) == whole; }, kTimeoutMs))
        << stored(backup).toStdString();

    // The folder asked stands, and nothing else was made beside it.
    EXPECT_TRUE(QFileInfo(whole).isDir());
    EXPECT_EQ(test::EntriesOf(asked), QStringList{QStringLiteral("Data_backup 백업")});
    for (const FolderKey& key : kFolderKeys) {
        if (key.Code != cmdSetBackupPath) {
            EXPECT_EQ(stored(key), before[key.Code]) << key.Key;
        }
    }
    const QString log = server.Journal();
    EXPECT_EQ(log.count(QRegularExpression(QStringLiteral("folder \".*\" refused: "))), sent) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("the server refuses \"?\""))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("bytes that are no code page 949 text"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("and the request carries at most %1").arg(MaxFolderRequestBytes())))
        << log.toStdString();
    EXPECT_TRUE(server.Stop()) << server.EndDescription().toStdString();
}

} // namespace
} // namespace kro
