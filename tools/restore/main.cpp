// KRO_Restore: restores the system's database from a backup of the server's scheduled backup. With a command
// (--list, --restore) it works on standard output; without one it opens its window. Either obeys SIGINT, SIGTERM and
// SIGHUP, and removes its copies of backups when it ends.
#include "tools/restore/UF_Restore.h"
#include "tools/restore/U_BackupSource.h"
#include "tools/restore/U_RestoreCli.h"

#include "common/CU_AppHome.h"
#include "common/CU_StopSignalWatcher.h"

#include <QApplication>
#include <QCoreApplication>

#include <csignal>
#include <cstdio>

int main(int argc, char** argv) {
    kro::TCommandLine line = kro::RestoreCommandLine();
    if (const auto code = line.Parse(kro::ProgramArgumentsOf(argc, argv))) {
        return *code;
    }
    const QString home = kro::AppHome::InitFromArgs(argc, argv);
    const kro::TRestoreOptions options(home, kro::TRestoreOptions::EditionPrefix(kro::AppHome::ExecutableName()));
    // A copy that passes a file size limit fails with its reason, as one that finds the disk full does.
    std::signal(SIGXFSZ, SIG_IGN);
    // What a killed run could not remove.
    kro::TBackupSource::RemoveDeadCopies();
    {
        QCoreApplication app(argc, argv);
        if (const auto code = kro::RunRestoreCommandUntilStopped(line, options)) {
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
    // The window ends as when closed: a run goes on to its end first.
    kro::TStopSignalWatcher watcher;
    QObject::connect(&watcher, &kro::TStopSignalWatcher::StopRequested, &app, &QCoreApplication::quit);
    window.show();
    const int code = app.exec();
    const int signal = kro::TStopSignalWatcher::Received();
    return signal != 0 ? kro::kExitSignalBase + signal : code;
}
