// KRO_Restore: restores the system's database from a backup of the server's scheduled backup. With a command
// (--list, --restore) it works on standard output; without one it opens its window.
#include "tools/restore/UF_Restore.h"
#include "tools/restore/U_RestoreCli.h"

#include "common/CU_AppHome.h"

#include <QApplication>
#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>
#include <memory>

int main(int argc, char** argv) {
    const QString home = kro::AppHome::InitFromArgs(argc, argv);
    QStringList arguments;
    for (int i = 1; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        if (a == QLatin1String("--home")) {
            ++i; // taken by the home folder
        } else if (!a.startsWith(QLatin1String("--home="))) {
            arguments << a;
        }
    }
    const kro::TRestoreOptions options(home, kro::TRestoreOptions::EditionPrefix(kro::AppHome::ExecutableName()));
    if (!arguments.isEmpty()) {
        QCoreApplication app(argc, argv);
        QTextStream out(stdout);
        return *kro::RunRestoreCommand(arguments, options, out);
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("KRO Data Restore"));
    kro::TFM_Restore window(options);
    window.show();
    return app.exec();
}
