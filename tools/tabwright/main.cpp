// Tabwright: the phone-list updater that the server starts. Arguments: kind, host, user and "-" (the password
// then on standard input); "--home DIR" names the home folder, "--config-block NAME" another configuration block
// than the server's.

#include "tools/tabwright/UDM_Tabwright.h"

#include "common/AppConfigData.h"
#include "common/CU_AppHome.h"

#include <QCoreApplication>

#include <iostream>
#include <string>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QString home = kro::AppHome::InitFromArgs(argc, argv);
    QString block = kro::AppConfigBlockOfHost();
    QStringList args;
    const QStringList all = QCoreApplication::arguments().mid(1);
    for (qsizetype i = 0; i < all.size(); ++i) {
        const QString& a = all[i];
        if (a == QLatin1String("--home") || a == QLatin1String("--config-block")) {
            if (a == QLatin1String("--config-block") && i + 1 < all.size()) {
                block = all[i + 1];
            }
            ++i;
        } else if (a.startsWith(QLatin1String("--home="))) {
        } else if (a.startsWith(QLatin1String("--config-block="))) {
            block = a.mid(15);
        } else {
            args << a;
        }
    }
    auto readInput = []() -> std::optional<QString> {
        std::string line;
        if (!std::getline(std::cin, line)) {
            return std::nullopt;
        }
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        return QString::fromStdString(line);
    };
    return kro::RunTabwright(args, home, block, readInput);
}
