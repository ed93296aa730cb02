#pragma once
// What the updater's tests share: a configuration block of the test's own for a home whose KRO_SVC.INI names a
// temporary folder, and the options of a run built from its arguments.

#include "tools/tabwright/UDM_Tabwright.h"

#include "common/AppConfigData.h"
#include "common/CU_Cp949.h"
#include "common/CU_IniFile.h"
#include "common/CU_ShareMem.h"
#include "testing/ServerHold.h"

#include <QDir>
#include <QString>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <memory>

namespace kro::test {

// A configuration block as the running server of Home publishes it, under a name of this test process, with its
// hold naming Home and Home's KRO_SVC.INI naming Home/Temp as the temporary folder, as the server writes it there.
// Not Published: the block of a server that has not read its settings yet (no temporary folder published).
class TestConfigBlock {
public:
    explicit TestConfigBlock(const QString& Home, bool Published = true) : FHome(Home) {
        static std::atomic<int> serial{0};
        FName = QStringLiteral("TabwrightTest_%1_%2").arg(::getpid()).arg(serial++);
        FBlock = std::make_unique<TSharedMem>(FName, ShareMemMode::CreateFresh, false, kAppConfigDataSize);
        FHold = std::make_unique<ServerHold>(FName, Home);
        EXPECT_TRUE(FHold->Ok());
        auto* data = reinterpret_cast<TAppConfigData*>(FBlock->Data());
        data->DataPort = 8087;
        if (!Published) {
            return;
        }
        const QDir home(Home);
        WriteCp949Field(data->TempFolder, sizeof(data->TempFolder), TempDir());
        WriteCp949Field(data->DBFolder, sizeof(data->DBFolder), home.filePath(QStringLiteral("Data")));
        EXPECT_TRUE(TIniFile(home.filePath(QStringLiteral("KRO_SVC.INI")))
                        .WriteString(QStringLiteral("Init"), QStringLiteral("TempDir"), TempDir()));
    }
    const QString& Name() const { return FName; }
    const QString& Home() const { return FHome; }
    QString TempDir() const { return QDir(FHome).filePath(QStringLiteral("Temp")); }

private:
    QString FHome;
    QString FName;
    std::unique_ptr<TSharedMem> FBlock;
    std::unique_ptr<ServerHold> FHold;
};

// The options of Args with Password on standard input, the folders read from Block's home.
inline TAppOptions OptionsOf(const QStringList& Args, const TestConfigBlock& Block,
                             const QString& Password = QString()) {
    QString error;
    std::optional<TAppOptions> o = TAppOptions::FromArguments(
        Args, [Password]() -> std::optional<QString> { return Password; }, error);
    if (!o || !o->ReadConfigBlock(Block.Name(), Block.Home(), error)) {
        ADD_FAILURE() << qPrintable(error);
        return TAppOptions();
    }
    return *o;
}

} // namespace kro::test
