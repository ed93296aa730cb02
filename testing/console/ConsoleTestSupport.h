#pragma once
// Console options in a temporary home for the tests of the objects that read them: KRO.INI written by the test,
// an instance block of a name no real console uses, removed again at the end.

#include "console/core/U_AppOptions.h"
#include "testing/TestBlocks.h"
#include "testing/TestSupport.h"

#include <memory>

namespace kro::console::test {

class TestOptions {
public:
    explicit TestOptions(const QByteArray& Ini = {}) {
        FHome.WriteFile(QStringLiteral("KRO.INI"), Ini);
        TAppOptionsSetup setup;
        setup.BlockPrefix = FPrefix;
        setup.UserIniFile = FHome.FilePath(QStringLiteral("user.ini"));
        setup.ListenForMessages = false;
        FOptions = std::make_unique<TAppOptions>(FHome.Path(), setup);
    }
    ~TestOptions() {
        FOptions.reset();
        kro::test::RemoveBlocksWithPrefix(FPrefix);
    }
    TAppOptions& Options() { return *FOptions; }
    const kro::test::TempHome& Home() const { return FHome; }

private:
    kro::test::TempHome FHome;
    const QString FPrefix = kro::test::UniqueBlockPrefix("KROOBJTEST");
    std::unique_ptr<TAppOptions> FOptions;
};

} // namespace kro::console::test
