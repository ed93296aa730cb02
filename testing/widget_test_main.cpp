// Entry of every widget test program: a QApplication on the offscreen platform (unless the caller chose another,
// such as xcb under Xvfb), the Fusion style and 96 dpi, so that rendering does not depend on the desktop.
#include "testing/WidgetTest.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--list-classes") == 0) {
        std::fputs(kro::test::WidgetTestNames().c_str(), stdout);
        return 0;
    }
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication::setAttribute(Qt::AA_Use96Dpi, true);
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    return kro::test::RunWidgetTests(argc, argv) == 0 ? 0 : 1;
}
