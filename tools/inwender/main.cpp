// Inwender: the install assistant. Arguments: an optional site tag or "[:disablesyslog]"; "--silent" runs
// without a window and prints each line; "--home DIR" names the program folder.

#include "tools/inwender/UF_Main.h"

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
    QStringList args;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--home") == 0) {
            ++i;
        } else if (std::strncmp(argv[i], "--home=", 7) != 0 && std::strcmp(argv[i], "--silent") != 0) {
            args << QString::fromLocal8Bit(argv[i]);
        }
    }
    if (silent) {
        QCoreApplication app(argc, argv);
        return kro::RunInwenderSilent(home, args, QLocale::system());
    }
    QApplication app(argc, argv);
    kro::TFM_Main form(home, args, QLocale::system());
    form.show();
    QApplication::processEvents();
    QThread::msleep(1000);
    const bool ok = form.RunInstall();
    if (ok) {
        form.close();
    } else {
        // The failure button stays for a moment before the program ends.
        QApplication::processEvents();
        QThread::msleep(1000);
    }
    kro::FlushExceptionLog();
    return ok ? 0 : 1;
}
