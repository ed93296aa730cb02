#pragma once
// What the updater's tests share: a configuration block of the test's own with a temporary folder, and the
// options of a run built from its arguments.

#include "tools/tabwright/UDM_Tabwright.h"

#include "common/AppConfigData.h"
#include "common/CU_Cp949.h"
#include "common/CU_ShareMem.h"

#include <QDir>
#include <QString>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <memory>

namespace kro::test {

// A configuration block as the server publishes it, under a name of this test process.
class TestConfigBlock {
public:
    explicit TestConfigBlock(const QString& TempDir, const QString& DBFolder = QString()) {
        static std::atomic<int> serial{0};
        FName = QStringLiteral("TabwrightTest_%1_%2").arg(::getpid()).arg(serial++);
        FBlock = std::make_unique<TSharedMem>(FName, ShareMemMode::CreateFresh, false, kAppConfigDataSize);
        auto* data = reinterpret_cast<TAppConfigData*>(FBlock->Data());
        WriteCp949Field(data->TempFolder, sizeof(data->TempFolder), TempDir);
        WriteCp949Field(data->DBFolder, sizeof(data->DBFolder), DBFolder);
        data->DataPort = 8087;
    }
    const QString& Name() const { return FName; }

private:
    QString FName;
    std::unique_ptr<TSharedMem> FBlock;
};

// The options of Args with Password on standard input, the folders read from Block.
inline TAppOptions OptionsOf(const QStringList& Args, const TestConfigBlock& Block,
                             const QString& Password = QString()) {
    QString error;
    std::optional<TAppOptions> o = TAppOptions::FromArguments(
        Args, [Password]() -> std::optional<QString> { return Password; }, error);
    // A block of no server has no hold that names a home.
    if (!o || !o->ReadConfigBlock(Block.Name(), QString(), error)) {
        ADD_FAILURE() << qPrintable(error);
        return TAppOptions();
    }
    return *o;
}

} // namespace kro::test
