// Tabwright: the phone-list updater that the server starts. Arguments: kind, host, user and "-" (the password
// then on standard input); "--home DIR" names the server's home folder, "--config-block NAME" another
// configuration block than the server's.

#include "tools/tabwright/UDM_Tabwright.h"

#include "common/CU_AppHome.h"
#include "common/CU_CommandLine.h"

#include <QCoreApplication>

#include <iostream>
#include <string>

int main(int argc, char* argv[]) {
    kro::TCommandLine line(
        QStringLiteral("Tabwright"),
        QStringLiteral("Fetches the IP-phone list into the registered hosts; the server starts it."));
    line.AddOption(QStringLiteral("config-block"),
                   QStringLiteral("the server's configuration block in place of ShareMem_AppConfigData"),
                   QStringLiteral("NAME"));
    line.AddPositional(QStringLiteral("KIND"), QStringLiteral("the phone-list server's kind (0-6)"));
    line.AddPositional(QStringLiteral("HOST"), QStringLiteral("the phone-list server"));
    line.AddPositional(QStringLiteral("[USER]"), QStringLiteral("its account"), kro::TCommandLine::TArgumentKind::Text);
    line.AddPositional(QStringLiteral("[-]"),
                       QStringLiteral("the password is read from standard input (one on the command line is "
                                      "refused); without it the site's stored password is used"),
                       kro::TCommandLine::TArgumentKind::Text);
    // The server always passes the kind and the host: a command line without them is typed by hand and gets the
    // usage before anything is opened.
    line.SetPositionalCount(2, 4);
    if (const auto code = line.Parse(kro::ProgramArgumentsOf(argc, argv))) {
        return *code;
    }
    QCoreApplication app(argc, argv);
    const QString home = kro::AppHome::InitFromArgs(argc, argv);
    // Without the option, the block of the server of the home.
    const QString block = line.Value(QStringLiteral("config-block"));
    auto readInput = []() -> std::optional<QString> {
        std::string text;
        if (!std::getline(std::cin, text)) {
            return std::nullopt;
        }
        if (!text.empty() && text.back() == '\r') {
            text.pop_back();
        }
        return QString::fromStdString(text);
    };
    return kro::RunTabwright(line.Positional(), home, block, readInput);
}
