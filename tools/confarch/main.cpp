// Confarch: the configuration backup sorter that the server starts. Arguments: the configuration folder and the
// device list file; "--home DIR" names the server's home folder (its Log folder takes the daily log).

#include "tools/confarch/U_Confarch.h"

#include "common/CU_AppHome.h"
#include "common/CU_CommandLine.h"

#include <QCoreApplication>

int main(int argc, char* argv[]) {
    kro::TCommandLine line(QStringLiteral("Confarch"),
                           QStringLiteral("Sorts the switches' configuration files into a dated folder; the server "
                                          "starts it."));
    line.AddPositional(QStringLiteral("CFG_FOLDER"), QStringLiteral("the configuration folder"),
                       kro::TCommandLine::TArgumentKind::Path);
    line.AddPositional(QStringLiteral("DEVICE_LIST"), QStringLiteral("the device list file (DevList.Dat)"),
                       kro::TCommandLine::TArgumentKind::Path);
    // The server always passes both; fewer is a command line typed by hand, refused before anything is made.
    line.SetPositionalCount(2, 2);
    if (const auto code = line.Parse(kro::ProgramArgumentsOf(argc, argv))) {
        return *code;
    }
    QCoreApplication app(argc, argv);
    const QString home = kro::AppHome::InitFromArgs(argc, argv);
    return kro::RunConfarch(line.Positional(), home);
}
