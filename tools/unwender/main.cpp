// Unwender: the uninstall assistant. "--silent" runs without a window and prints each line; "--home DIR"
// names the program folder.

#include "tools/unwender/UF_Uninstall.h"

#include "common/CU_AppHome.h"
#include "common/U_ExceptionLog.h"

#include <QApplication>
#include <QThread>

#include <cstring>

int main(int argc, char* argv[]) {
    bool silent = false;
    for (int i = 1; i < argc; ++i) {
        silent = silent || std::strcmp(argv[i], "--silent") == 0;
    }
    const QString home = kro::AppHome::InitFromArgs(argc, argv);
    if (silent) {
        QCoreApplication app(argc, argv);
        return kro::RunUnwenderSilent(home);
    }
    QApplication app(argc, argv);
    kro::TFM_Uninstall form(home);
    form.show();
    QApplication::processEvents();
    QThread::msleep(1000);
    int failed = 0;
    for (const kro::TUninstallResult& r : form.UninstallAll()) {
        failed += r.Outcome == kro::TUninstallResult::Failed ? 1 : 0;
    }
    QApplication::processEvents();
    QThread::msleep(1000);
    kro::FlushExceptionLog();
    return failed == 0 ? 0 : 1;
}
