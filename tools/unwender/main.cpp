// Unwender: the uninstall assistant. "--silent" runs without a window and prints each line; "--home DIR"
// names the program folder.

#include "tools/unwender/UF_Uninstall.h"

#include "common/CU_AppHome.h"
#include "common/CU_CommandLine.h"
#include "common/U_ExceptionLog.h"

#include <QApplication>
#include <QThread>

#include <cstdio>

// Parses the options, settles the home folder and then takes one of two ways: printed lines
// without a window, or the form. Both return 0 when no service failed and 1 otherwise.
int main(int argc, char* argv[]) {
    kro::TCommandLine line(QStringLiteral("Unwender"), QStringLiteral("Stops and removes the product's services."));
    line.AddOption(QStringLiteral("silent"), QStringLiteral("no window: each line is printed"));
    line.AddSwitch(QStringLiteral("silent"), QStringLiteral("the same as --silent"));
    // A value from Parse is an exit code and ends the program before any service is touched.
    if (const auto code = line.Parse(kro::ProgramArgumentsOf(argc, argv))) {
        return *code;
    }
    const bool silent = line.IsSet(QStringLiteral("silent"));
    // Checked before QApplication is built, because Qt aborts the process when it cannot reach a
    // display.
    if (!silent && !kro::HasDisplay()) {
        std::fprintf(stderr, "Unwender: no display to show the window on; run it with --silent to uninstall from "
                             "the command line. Nothing was changed.\n");
        return 1;
    }
    const QString home = kro::AppHome::InitFromArgs(argc, argv);
    if (silent) {
        QCoreApplication app(argc, argv);
        return kro::RunUnwenderSilent(home);
    }
    QApplication app(argc, argv);
    kro::TFM_Uninstall form(home);
    form.show();
    // No event loop runs here, so the window gets its first paint from this call; the pause then
    // keeps it readable.
    QApplication::processEvents();
    QThread::msleep(1000);
    int failed = 0;
    for (const kro::TUninstallResult& r : form.UninstallAll()) {
        failed += r.Outcome == kro::TUninstallResult::Failed ? 1 : 0;
    }
    // Handles what is still pending and leaves the last line visible for a second before the
    // window closes.
    QApplication::processEvents();
    QThread::msleep(1000);
    kro::FlushExceptionLog();
    return failed == 0 ? 0 : 1;
}
