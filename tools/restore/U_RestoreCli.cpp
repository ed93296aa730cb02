#include "tools/restore/U_RestoreCli.h"

#include "tools/restore/U_BackupFile.h"
#include "tools/restore/U_RestoreRun.h"

#include <QDir>

namespace kro {

std::optional<int> RunRestoreCommand(const QStringList& Arguments, const TRestoreOptions& Options, QTextStream& Out) {
    if (Arguments.isEmpty()) {
        return std::nullopt;
    }
    const QString command = Arguments.first();
    if (command == QLatin1String("--list") && Arguments.size() <= 2) {
        const QString folder = Arguments.value(1, Options.BackupFolder());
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
    if (command == QLatin1String("--restore") && Arguments.size() == 2) {
        TRestoreRun run(Options, [&Out](const QString& Line) {
            Out << Line << '\n';
            Out.flush();
        });
        return run.Run(Arguments.at(1)).Completed ? 0 : 1;
    }
    Out << "usage: KRO_Restore [--home DIR] [--list [DIR] | --restore FILE]\n";
    Out.flush();
    return 2;
}

} // namespace kro
