#pragma once
// Renders a widget to a PNG file so that its look can be checked by eye. Files go to KRO_WIDGET_SHOTS (the
// widget test programs get <build>/<module>/widget-shots), else to <temp>/kro-widget-shots.

#include <QImage>
#include <QString>

class QWidget;

namespace kro::test {

QString WidgetShotFolder();
// The widget and its children as they paint now (the window frame is not part of it).
QImage RenderWidget(QWidget& Widget);
// Writes <folder>/<Name>.png (characters other than letters, digits, "-" and "_" become "_") and returns the
// file's path; empty, with a warning, when it cannot be written. A build under the Thread sanitizer writes no file
// and returns the path the shot would have had.
QString SaveWidgetShot(QWidget& Widget, const QString& Name);

} // namespace kro::test
