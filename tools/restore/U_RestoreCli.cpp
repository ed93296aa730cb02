#include "tools/restore/U_RestoreCli.h"

#include "tools/restore/U_BackupFile.h"
#include "tools/restore/U_RestoreRun.h"

#include "common/CU_AppHome.h"

#include <QDir>
#include <QFileInfo>

namespace kro {

namespace {

const QString kList = QStringLiteral("list");
const QString kRestore = QStringLiteral("restore");

} // namespace

TCommandLine RestoreCommandLine() {
    TCommandLine line(QStringLiteral("KRO_Restore"),
                      QStringLiteral("Restores the database from a backup; without a command it opens its window."));
    line.AddOption(kList, QStringLiteral("lists the backups of DIR (default the backup folder) and ends"));
    line.AddOption(kRestore, QStringLiteral("restores the backup FILE and ends"), QStringLiteral("FILE"));
    line.AddPositional(QStringLiteral("[DIR]"), QStringLiteral("the folder of --list"),
                       TCommandLine::TArgumentKind::Path);
    line.SetPositionalCount(0, 1);
    return line;
}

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
    if (list == restore || (restore && !Line.Positional().isEmpty())) {
        return refuse("give either --list [DIR] or --restore FILE");
    }
    auto fail = [&Err](const QString& Reason) {
        Err << "KRO_Restore: " << Reason << '\n';
        Err.flush();
        return 1;
    };
    if (const QString notHome = RestoreHomeProblem(Options); !notHome.isEmpty()) {
        return fail(notHome + (list ? QStringLiteral("; nothing listed.") : QStringLiteral("; nothing restored.")));
    }
    if (list) {
        const QString folder = QDir(Line.Positional().value(0, Options.BackupFolder())).absolutePath();
        // An empty listing would read as a folder without backups.
        if (!QFileInfo(folder).isDir()) {
            return fail(QStringLiteral("the backup folder %1 does not exist; nothing listed.").arg(folder));
        }
        const QStringList files = ListBackupFiles(folder);
        Out << "Backup folder: " << folder << '\n';
        for (const QString& name : files) {
            const TBackupHeader h = ReadBackupHeader(QDir(folder).filePath(name));
            if (h.Ok()) {
                Out << name << '\t' << BackupKindName(h.Kind) << '\t'
                    << h.Time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) << '\t' << h.Tables.join(QLatin1Char(','))
                    << '\n';
            } else {
                Out << name << "\trefused: " << h.Error << '\n';
            }
        }
        Out.flush();
        return 0;
    }
    TRestoreRun run(Options, [&Out](const QString& Text) {
        Out << Text << '\n';
        Out.flush();
    });
    const TRestoreOutcome outcome = run.Run(Line.Value(kRestore));
    if (!outcome.Completed) {
        return fail(outcome.ClosingLine);
    }
    return 0;
}

std::optional<int> RunRestoreCommand(const QStringList& Arguments, const TRestoreOptions& Options, QTextStream& Out,
                                     QTextStream& Err) {
    TCommandLine line = RestoreCommandLine();
    if (const auto code = line.Parse(QStringList{QStringLiteral("KRO_Restore")} + Arguments, Out, Err)) {
        return code;
    }
    return RunParsedRestoreCommand(line, Options, Out, Err);
}

} // namespace kro
