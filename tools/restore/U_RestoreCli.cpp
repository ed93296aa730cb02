/*
 * Turns the restore tool's command line into a listing or a restore and an exit code; a result
 * without a value means that no command was given and the window is wanted.
 * RunParsedRestoreCommand does the work on the streams it is handed. RunRestoreCommandUntilStopped
 * runs it on a worker thread while the calling thread's event loop stays free for stop signals.
 * The listing looks for a signal between backups, and a timer ends the whole process when a
 * stopped listing takes too long.
 */
#include "tools/restore/U_RestoreCli.h"

#include "tools/restore/U_BackupFile.h"
#include "tools/restore/U_BackupSource.h"
#include "tools/restore/U_RestoreRun.h"

#include "common/CU_AppHome.h"
#include "common/CU_StopSignalWatcher.h"
#include "common/CU_ThreadHandOver.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace kro {

namespace {

const QString kList = QStringLiteral("list");
const QString kRestore = QStringLiteral("restore");
// How long a stopped listing may take to end by itself: a copy ends within a chunk, SQLite's check of a backup not.
constexpr int kListingStopMs = 250;

} // namespace

TCommandLine RestoreCommandLine() {
    TCommandLine line(QStringLiteral("KRO_Restore"),
                      QStringLiteral("Restores the database from a backup; without a command it opens its window."));
    line.AddOption(kList, QStringLiteral("lists the backups of DIR (default the backup folder) and ends"));
    line.AddOption(kRestore, QStringLiteral("restores the backup FILE and ends"), QStringLiteral("FILE"));
    line.AddPositional(QStringLiteral("[DIR]"), QStringLiteral("the folder of --list"),
                       TCommandLine::TArgumentKind::Path);
    // One folder is accepted here whatever the option beside it; RunParsedRestoreCommand refuses
    // it afterwards unless --list is set.
    line.SetPositionalCount(0, 1);
    return line;
}

// The home is judged by the first of IniNames, the _SVC.INI file, so the order of that list
// matters here.
QString RestoreHomeProblem(const TRestoreOptions& Options) {
    return AppHome::NotServerHome(Options.Home(), Options.IniNames().constFirst());
}

std::optional<int> RunParsedRestoreCommand(const TCommandLine& Line, const TRestoreOptions& Options, QTextStream& Out,
                                           QTextStream& Err) {
    const bool list = Line.IsSet(kList);
    const bool restore = Line.IsSet(kRestore);
    auto refuse = [&Line, &Err](const char* Reason) {
        Err << "KRO_Restore: " << Reason << "\n\n" << Line.UsageText();
        Err.flush();
        return kExitUsage;
    };
    if (!list && !restore) {
        if (!Line.Positional().isEmpty()) {
            return refuse("a folder is taken only with --list");
        }
        return std::nullopt;
    }
    // With neither option handled above, equal flags can only mean that both were given.
    if (list == restore || (restore && !Line.Positional().isEmpty())) {
        return refuse("give either --list [DIR] or --restore FILE");
    }
    auto fail = [&Err](const QString& Reason, int Code = 1) {
        Err << "KRO_Restore: " << Reason << '\n';
        Err.flush();
        return Code;
    };
    if (const QString notHome = RestoreHomeProblem(Options); !notHome.isEmpty()) {
        return fail(notHome + (list ? QStringLiteral("; nothing listed.") : QStringLiteral("; nothing restored.")));
    }
    if (list) {
        // Without a DIR the options' backup folder is taken; a relative DIR is resolved against
        // the current folder, not against the home.
        const QString folder = QDir(Line.Positional().value(0, Options.BackupFolder())).absolutePath();
        // An empty listing would read as a folder without backups.
        if (!QFileInfo(folder).isDir()) {
            return fail(QStringLiteral("the backup folder %1 does not exist; nothing listed.").arg(folder));
        }
        const QStringList files = ListBackupFiles(folder);
        Out << "Backup folder: " << folder << '\n';
        QStringList notRead;
        auto stopped = [&Out, &fail] {
            Out.flush();
            const int signal = TStopSignalWatcher::Received();
            return fail(QStringLiteral("stopped by signal %1; the listing is incomplete.").arg(signal),
                        kExitSignalBase + signal);
        };
        for (const QString& name : files) {
            // Looked at before each backup as well as after it, so that a signal does not start
            // another long read.
            if (TStopSignalWatcher::Received() != 0) {
                return stopped();
            }
            const TBackupHeader h = ReadBackupHeader(QDir(folder).filePath(name));
            // A backup whose reading the signal cut short is not judged.
            if (TStopSignalWatcher::Received() != 0) {
                return stopped();
            }
            if (h.Ok()) {
                Out << name << '\t' << BackupKindName(h.Kind) << '\t'
                    << h.Time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) << '\t' << h.Tables.join(QLatin1Char(','))
                    << '\n';
            } else if (h.NotRead) {
                Out << name << "\tnot read: " << h.Error << '\n';
                notRead << name;
            } else {
                // A refused backup was read and judged, so it leaves the exit code at 0; only the
                // names in notRead turn the listing into a failure.
                Out << name << "\trefused: " << h.Error << '\n';
            }
        }
        Out.flush();
        // What could not be read may be a good backup: the listing does not tell the whole folder.
        if (!notRead.isEmpty()) {
            return fail(QStringLiteral("%1 could not be read; see its line.").arg(notRead.join(QStringLiteral(", "))));
        }
        return 0;
    }
    // Flushed line by line, so that a long restore shows its progress even when the output is a
    // pipe.
    TRestoreRun run(Options, [&Out](const QString& Text) {
        Out << Text << '\n';
        Out.flush();
    });
    const TRestoreOutcome outcome = run.Run(Line.Value(kRestore));
    if (!outcome.Completed) {
        // The signal counts only for a restore that did not complete. One that got SIGTERM after
        // its checks and still ran to a good end returns 0.
        const int signal = TStopSignalWatcher::Received();
        return fail(outcome.ClosingLine, signal != 0 ? kExitSignalBase + signal : 1);
    }
    return 0;
}

std::optional<int> RunRestoreCommand(const QStringList& Arguments, const TRestoreOptions& Options, QTextStream& Out,
                                     QTextStream& Err) {
    TCommandLine line = RestoreCommandLine();
    // Parse gets the program name as first element, which Arguments lacks. A code from it ends the
    // command here, before the options or the home are looked at.
    if (const auto code = line.Parse(QStringList{QStringLiteral("KRO_Restore")} + Arguments, Out, Err)) {
        return code;
    }
    return RunParsedRestoreCommand(line, Options, Out, Err);
}

// The worker uses the streams, the loop and the result of this function by reference, so the
// function must not return before the thread has ended. The watcher exists before the thread
// starts, and the thread starts only once the timer is connected.
std::optional<int> RunRestoreCommandUntilStopped(const TCommandLine& Line, const TRestoreOptions& Options) {
    TStopSignalWatcher watcher;
    TThreadHandOver handOver;
    QEventLoop loop;
    std::optional<int> code;
    QTextStream out(stdout);
    QTextStream err(stderr);
    const std::unique_ptr<QThread> work(QThread::create([&] {
        const std::optional<int> result = RunParsedRestoreCommand(Line, Options, out, err);
        handOver.Post([&loop, &code, result] {
            code = result;
            loop.quit();
        });
    }));
    work->setObjectName(QStringLiteral("RestoreCommand"));
    QTimer late;
    late.setSingleShot(true);
    // A restore runs on to its end in order (what it stopped is started again); a listing only reads.
    if (Line.IsSet(kList)) {
        QObject::connect(&watcher, &TStopSignalWatcher::StopRequested, &late, [&late] {
            // A second signal does not restart a running timer, so the limit counts from the first
            // one.
            if (!late.isActive()) {
                late.start(kListingStopMs);
            }
        });
    }
    QObject::connect(&late, &QTimer::timeout, [] {
        // The listing is in SQLite's check of a copy, which nothing stops: the copies go from under it, and the
        // program ends without waiting for it.
        TBackupSource::RemoveLiveCopies();
        const int signal = TStopSignalWatcher::Received();
        std::fflush(stdout);
        std::fprintf(stderr, "KRO_Restore: stopped by signal %d; the listing is incomplete.\n", signal);
        // Ends the process without destructors or exit handlers, since the worker is still busy
        // with objects of this function. What normal cleanup would do has to come before it: the
        // copies are removed and stdout's buffer is flushed above.
        std::_Exit(kExitSignalBase + signal);
    });
    work->start();
    loop.exec();
    // The loop can quit while the worker is still leaving its function; waiting here keeps the
    // captured locals alive until it has.
    work->wait();
    return code;
}

} // namespace kro
