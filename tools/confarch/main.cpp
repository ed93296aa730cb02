// Confarch: the configuration backup sorter that the server starts. Arguments: the configuration folder and the
// device list file; "--home DIR" names the home folder (its Log folder takes the daily log).

#include "tools/confarch/U_Confarch.h"

#include "common/CU_AppHome.h"

#include <QCoreApplication>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QString home = kro::AppHome::InitFromArgs(argc, argv);
    QStringList args;
    const QStringList all = QCoreApplication::arguments().mid(1);
    for (qsizetype i = 0; i < all.size(); ++i) {
        if (all[i] == QLatin1String("--home")) {
            ++i;
        } else if (!all[i].startsWith(QLatin1String("--home="))) {
            args << all[i];
        }
    }
    return kro::RunConfarch(args, home);
}
