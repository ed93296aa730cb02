#pragma once
// What an operator sees of a widget in a window: shown, inside the window, as large as its content needs and not
// covered by another widget; and the texts a view shows, for checks that a page shows the device it was opened for.

#include <QSize>
#include <QString>
#include <QStringList>

class QAbstractItemModel;
class QWidget;

namespace kro::test {

// Why Widget is not seen whole in Window, empty when it is: hidden, outside the window (or cut off by a parent),
// smaller than Needed, or covered at one of its points by a widget that is not one of its own.
QString NotSeen(const QWidget& Widget, const QWidget& Window, QSize Needed = QSize(1, 1));

// Every text of a model's cells (all rows at every depth, every column), in order.
QStringList ModelTexts(const QAbstractItemModel& Model);

// True when one cell of the model shows exactly Text (blanks around it aside).
bool ModelShows(const QAbstractItemModel& Model, const QString& Text);

} // namespace kro::test
