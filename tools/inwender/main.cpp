// Inwender: the install assistant. Arguments: an optional site tag or "[:disablesyslog]"; "--silent" runs
// without a window and prints each line; "--home DIR" names the program folder.

#include "tools/inwender/UF_Main.h"

#include "common/CU_AppHome.h"
#include "common/CU_CommandLine.h"
#include "common/U_ExceptionLog.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char* argv[]) {
    kro::TCommandLine line(QStringLiteral("Inwender"),
                           QStringLiteral("Writes the first settings and installs and starts the server's service."));
    line.AddOption(QStringLiteral("silent"), QStringLiteral("no window: each line is printed"));
    line.AddSwitch(QStringLiteral("silent"), QStringLiteral("the same as --silent"));
    line.AddPositional(QStringLiteral("[TAG]"),
                       QStringLiteral("the site tag, or [:disablesyslog] to leave the syslog receiver out"));
    line.SetPositionalCount(0, 1);
    // A value from Parse is an exit code and ends the run here, before the home is set up or a
    // window is made.
    if (const auto code = line.Parse(kro::ProgramArgumentsOf(argc, argv))) {
        return *code;
    }
    const bool silent = line.IsSet(QStringLiteral("silent"));
    // Has to be settled before QApplication is built, which ends the process by itself when it
    // finds no display to connect to.
    if (!silent && !kro::HasDisplay()) {
        std::fprintf(stderr, "Inwender: no display to show the window on; run it with --silent to install from "
                             "the command line. Nothing was changed.\n");
        return 1;
    }
    const QString home = kro::AppHome::InitFromArgs(argc, argv);
    const QStringList args = line.Positional();
    if (silent) {
        // Needs no display, so the silent run works on a machine without one. Qt allows one
        // application object at a time, hence one in each branch.
        QCoreApplication app(argc, argv);
        return kro::RunInwenderSilent(home, args, QLocale::system());
    }
    QApplication app(argc, argv);
    kro::TFM_Main form(home, args, QLocale::system());
    const int code = form.Run();
    // The silent branch needs no such line, as RunInwenderSilent flushes the log itself.
    kro::FlushExceptionLog();
    return code;
}
