/*
 * Checks what a window really displays, through widget geometry and through the texts of item
 * models. NotSeen runs its tests from the cheapest to the most specific and returns the first
 * reason as a sentence for the test's output, or an empty string. ShownRect gives it the visible
 * part of the widget, and ModelShows searches the list that ModelTexts gathers.
 */
#include "testing/console/ScreenChecks.h"

#include <QAbstractItemModel>
#include <QRect>
#include <QWidget>

#include <algorithm>
#include <functional>

namespace kro::test {

namespace {

QString Describe(const QWidget& Widget) {
    const QString name = Widget.objectName();
    return QString::fromLatin1(Widget.metaObject()->className()) +
           (name.isEmpty() ? QString() : QStringLiteral(" ") + name);
}

// The part of Widget inside every parent up to Window, in Window's coordinates.
QRect ShownRect(const QWidget& Widget, const QWidget& Window) {
    // The parent walk below starts above the widget and would miss Window if it began at Window
    // itself.
    if (&Widget == &Window) {
        return Window.rect();
    }
    // mapTo needs Window to be an ancestor of Widget, which NotSeen has checked before it calls
    // here.
    QRect shown(Widget.mapTo(&Window, QPoint(0, 0)), Widget.size());
    for (const QWidget* p = Widget.parentWidget(); p != nullptr && p != &Window; p = p->parentWidget()) {
        // Each parent clips its children, so a widget within the window can still be cut, as by a
        // smaller scroll viewport.
        shown &= QRect(p->mapTo(&Window, QPoint(0, 0)), p->size());
    }
    return shown & Window.rect();
}

} // namespace

QString NotSeen(const QWidget& Widget, const QWidget& Window, QSize Needed) {
    if (!Widget.isVisible()) {
        return Describe(Widget) + QStringLiteral(" is not shown");
    }
    if (&Widget != &Window && !Window.isAncestorOf(&Widget)) {
        return Describe(Widget) + QStringLiteral(" is not in the window ") + Describe(Window);
    }
    if (Widget.width() < Needed.width() || Widget.height() < Needed.height()) {
        return QStringLiteral("%1 is %2 x %3 px, its content needs %4 x %5")
            .arg(Describe(Widget))
            .arg(Widget.width())
            .arg(Widget.height())
            .arg(Needed.width())
            .arg(Needed.height());
    }
    const QRect whole(Widget.mapTo(&Window, QPoint(0, 0)), Widget.size());
    const QRect shown = ShownRect(Widget, Window);
    // In a window 100 px wide, a widget 20 px wide at x = 90 keeps only 10 px, so the rectangles
    // differ and the cut is reported.
    if (shown != whole) {
        return QStringLiteral("%1 at (%2, %3) %4 x %5 is cut to (%6, %7) %8 x %9 in the window")
            .arg(Describe(Widget))
            .arg(whole.x())
            .arg(whole.y())
            .arg(whole.width())
            .arg(whole.height())
            .arg(shown.x())
            .arg(shown.y())
            .arg(shown.width())
            .arg(shown.height());
    }
    // The centre and points near the corners belong to the widget or to its own children.
    const int dx = std::max(1, shown.width() / 8);
    const int dy = std::max(1, shown.height() / 8);
    // For 80 x 24 px at (0, 0) the insets are 10 and 3, so the points are (39, 11), (10, 3), (69,
    // 3), (10, 20) and (69, 20). A cover that misses all five goes unnoticed.
    const QPoint points[] = {shown.center(), shown.topLeft() + QPoint(dx, dy), shown.topRight() + QPoint(-dx, dy),
                             shown.bottomLeft() + QPoint(dx, -dy), shown.bottomRight() + QPoint(-dx, -dy)};
    for (const QPoint& p : points) {
        const QWidget* at = Window.childAt(p);
        // childAt gives the innermost visible child at the point, so the widget's own labels or
        // viewports are accepted. Null means no child lies there, hence nothing covers it.
        if (at != nullptr && at != &Widget && !Widget.isAncestorOf(at)) {
            return QStringLiteral("%1 is covered at (%2, %3) by %4")
                .arg(Describe(Widget))
                .arg(p.x())
                .arg(p.y())
                .arg(Describe(*at));
        }
    }
    return {};
}

QStringList ModelTexts(const QAbstractItemModel& Model) {
    QStringList texts;
    // A std::function, because the lambda has to call itself by name.
    const std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& Parent) {
        for (int r = 0; r < Model.rowCount(Parent); ++r) {
            for (int c = 0; c < Model.columnCount(Parent); ++c) {
                texts << Model.index(r, c, Parent).data().toString();
            }
            // Children are looked up under column 0 only, and they follow their parent row's cells
            // directly: a row A, B with a child C gives A, B, C.
            walk(Model.index(r, 0, Parent));
        }
    };
    walk(QModelIndex());
    return texts;
}

bool ModelShows(const QAbstractItemModel& Model, const QString& Text) {
    const QStringList texts = ModelTexts(Model);
    // The whole cell must match, case included: "Port 1" is not found in "Port 10".
    return std::any_of(texts.begin(), texts.end(), [&](const QString& t) { return t.trimmed() == Text.trimmed(); });
}

} // namespace kro::test
