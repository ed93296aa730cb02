// kro_picturegen: writes the console's schematic front pictures, caption overlays and label files into the
// folder it is given (the build runs it offscreen into the console program's Map/), and, when a second folder is
// given, the chassis cards' definitions into that one (the program's Model/).

#include "console/visual/chassis/U_CardDefinitions.h"
#include "console/visual/picturegen/U_FrontPictures.h"

#include <QGuiApplication>

#include <cstdio>

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 2 && args.size() != 3) {
        std::fprintf(stderr, "usage: kro_picturegen <picture folder> [<card definition folder>]\n");
        return 2;
    }
    QStringList written;
    QString error;
    if (!kro::console::WriteFrontPictures(args[1], &written, &error)) {
        std::fprintf(stderr, "kro_picturegen: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("kro_picturegen: %lld files in %s\n", static_cast<long long>(written.size()), qPrintable(args[1]));
    if (args.size() == 3) {
        QStringList cards;
        if (!kro::chassis::WriteCardDefinitions(args[2], &cards, &error)) {
            std::fprintf(stderr, "kro_picturegen: %s\n", qPrintable(error));
            return 1;
        }
        std::printf("kro_picturegen: %lld card definitions in %s\n", static_cast<long long>(cards.size()),
                    qPrintable(args[2]));
    }
    return 0;
}
