// A console reduced to its options, for the single-instance tests: takes the instance block of the host that
// HOME/KRO.INI names and reports what it found in HOME/state-<pid> ("first" or "other"). The first console
// then writes "activated" into that file when another asks it to show itself, and ends when HOME/stop appears.
//   kro_console_instance_probe HOME BLOCK-PREFIX

#include "common/CU_AppHome.h"
#include "console/core/U_AppOptions.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTimer>

#include <unistd.h>

namespace {

void Append(const QString& FileName, const QByteArray& Line) {
    QFile f(FileName);
    if (f.open(QIODevice::WriteOnly | QIODevice::Append)) {
        f.write(Line + '\n');
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        return 2;
    }
    const QDir home(args[1]);
    kro::AppHome::Set(home.path()); // its daily log goes below the test's home
    kro::console::TAppOptionsSetup setup;
    setup.BlockPrefix = args[2];
    setup.UserIniFile = home.filePath(QStringLiteral("user.ini"));
    kro::console::TAppOptions options(home.path(), setup);
    const QString state = home.filePath(QStringLiteral("state-%1").arg(::getpid()));
    if (options.OtherInstance) {
        Append(state, "other");
        return 3;
    }
    QObject::connect(&options, &kro::console::TAppOptions::ActivateRequested, &app,
                     [&] { Append(state, "activated"); });
    Append(state, "first");
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        if (QFile::exists(home.filePath(QStringLiteral("stop")))) {
            app.quit();
        }
    });
    poll.start(50);
    return app.exec();
}
