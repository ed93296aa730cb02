#include "tools/restore/U_RestoreCli.h"

#include "tools/restore/U_BackupFile.h"
#include "tools/restore/U_RestoreRun.h"

#include <QDir>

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

std::optional<int> RunParsedRestoreCommand(const TCommandLine& Line, const TRestoreOptions& Options, QTextStream& Out) {
    const bool list = Line.IsSet(kList);
    const bool restore = Line.IsSet(kRestore);
    if (!list && !restore) {
        if (!Line.Positional().isEmpty()) {
            Out << "KRO_Restore: a folder is taken only with --list\n\n" << Line.UsageText();
            Out.flush();
            return kExitUsage;
        }
        return std::nullopt;
    }
    if (list == restore || (restore && !Line.Positional().isEmpty())) {
        Out << "KRO_Restore: give either --list [DIR] or --restore FILE\n\n" << Line.UsageText();
        Out.flush();
        return kExitUsage;
    }
    if (list) {
        const QString folder = Line.Positional().value(0, Options.BackupFolder());
        const QStringList files = ListBackupFiles(folder);
        Out << "Backup folder: " << QDir(folder).absolutePath() << '\n';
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
    return run.Run(Line.Value(kRestore)).Completed ? 0 : 1;
}

std::optional<int> RunRestoreCommand(const QStringList& Arguments, const TRestoreOptions& Options, QTextStream& Out) {
    TCommandLine line = RestoreCommandLine();
    if (const auto code = line.Parse(QStringList{QStringLiteral("KRO_Restore")} + Arguments, Out, Out)) {
        return code;
    }
    return RunParsedRestoreCommand(line, Options, Out);
}

} // namespace kro
