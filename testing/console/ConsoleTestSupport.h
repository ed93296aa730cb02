#pragma once
// Console options in a temporary home for the tests of the objects that read them: KRO.INI written by the test,
// an instance block of a name no real console uses, removed again at the end.

#include "common/CU_ShareMem.h"
#include "console/core/U_AppOptions.h"
#include "testing/TestSupport.h"

#include <sys/mman.h>
#include <unistd.h>

#include <memory>

namespace kro::console::test {

class TestOptions {
public:
    explicit TestOptions(const QByteArray& Ini = {}) {
        static int counter = 0;
        FHome.WriteFile(QStringLiteral("KRO.INI"), Ini);
        TAppOptionsSetup setup;
        setup.BlockPrefix = QStringLiteral("KROOBJTEST%1-%2/").arg(::getpid()).arg(++counter);
        setup.UserIniFile = FHome.FilePath(QStringLiteral("user.ini"));
        setup.ListenForMessages = false;
        FOptions = std::make_unique<TAppOptions>(FHome.Path(), setup);
    }
    ~TestOptions() {
        const QString name = FOptions->BlockName();
        FOptions.reset();
        shm_unlink(TSharedMem::SystemName(name).c_str());
        shm_unlink(TSharedMem::SystemName(name + QStringLiteral("_Lock")).c_str());
    }
    TAppOptions& Options() { return *FOptions; }
    const kro::test::TempHome& Home() const { return FHome; }

private:
    kro::test::TempHome FHome;
    std::unique_ptr<TAppOptions> FOptions;
};

} // namespace kro::console::test
