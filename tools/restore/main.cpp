// KRO_Restore: restores the system's database from a backup of the server's scheduled backup. With a command
// (--list, --restore) it works on standard output; without one it opens its window.
#include "tools/restore/UF_Restore.h"
#include "tools/restore/U_RestoreCli.h"

#include "common/CU_AppHome.h"

#include <QApplication>
#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

int main(int argc, char** argv) {
    kro::TCommandLine line = kro::RestoreCommandLine();
    if (const auto code = line.Parse(kro::ProgramArgumentsOf(argc, argv))) {
        return *code;
    }
    const QString home = kro::AppHome::InitFromArgs(argc, argv);
    const kro::TRestoreOptions options(home, kro::TRestoreOptions::EditionPrefix(kro::AppHome::ExecutableName()));
    {
        QCoreApplication app(argc, argv);
        QTextStream out(stdout);
        QTextStream err(stderr);
        if (const auto code = kro::RunParsedRestoreCommand(line, options, out, err)) {
            return *code;
        }
    }
    if (!kro::HasDisplay()) {
        std::fprintf(stderr, "KRO_Restore: no display to show the window on; use --list [DIR] and --restore FILE "
                             "from the command line. Nothing was changed.\n");
        return 1;
    }
    if (const QString notHome = kro::RestoreHomeProblem(options); !notHome.isEmpty()) {
        std::fprintf(stderr, "KRO_Restore: %s; nothing restored.\n", qPrintable(notHome));
        return 1;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("KRO Data Restore"));
    kro::TFM_Restore window(options);
    window.show();
    return app.exec();
}
