// Stored window places and column widths on the offscreen platform's screen: what fits is kept, what does not is
// moved and shrunk into the screen's available area or bounded to what the view shows.

#include "common/ui/CU_ScreenFit.h"
#include "testing/WidgetTest.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <QTreeView>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace kro {
namespace {

QRect Room() {
    return QGuiApplication::primaryScreen()->availableGeometry();
}

class CU_ScreenFitTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each stored rectangle against the screen's available area (Room): the window with its frame always lies
    // inside it, and a rectangle that already does is left alone.
    void StoredWindowLandsOnTheScreen() {
        const QRect room = Room();
        QVERIFY(room.width() >= 400 && room.height() >= 300);
        struct Case {
            const char* Name;
            QRect Stored;
            QMargins Frame;
            QRect Expected;
        };
        const QMargins none;
        const QMargins titled(2, 30, 2, 2);
        const QRect half(room.left() + 10, room.top() + 40, room.width() / 2, room.height() / 2);
        const std::vector<Case> cases{
            {"fits: kept", half, none, half},
            {"fits with its frame: kept", half, titled, half},
            {"the whole screen: kept", room, none, room},
            // A 1600x1000 window of a larger screen, started on this one: it covers the available area.
            {"larger than the screen", QRect(room.topLeft(), room.size() * 2), none, room},
            {"wider only: its height kept", QRect(room.left() + 50, room.top() + 10, room.width() + 300, 200), none,
             QRect(room.left(), room.top() + 10, room.width(), 200)},
            {"past the right and bottom edges: moved in, size kept",
             QRect(room.right() - 100, room.bottom() - 50, 300, 200), none,
             QRect(room.left() + room.width() - 300, room.top() + room.height() - 200, 300, 200)},
            {"above and left of the screen: moved in", QRect(room.left() - 500, room.top() - 400, 300, 200), none,
             QRect(room.topLeft(), QSize(300, 200))},
            // A place on a second monitor that is gone: the primary screen takes the window.
            {"on a monitor since removed", QRect(room.right() + 3000, room.top() + 100, 300, 200), none,
             QRect(room.left() + room.width() - 300, room.top() + 100, 300, 200)},
            {"the screen with a frame: the frame fits too", room, titled, room.marginsRemoved(titled)},
        };
        for (const Case& c : cases) {
            const QRect fitted = FitToScreen(c.Stored, c.Frame);
            QVERIFY2(fitted == c.Expected, qPrintable(QStringLiteral("%1: %2,%3 %4x%5")
                                                          .arg(QLatin1String(c.Name))
                                                          .arg(fitted.x())
                                                          .arg(fitted.y())
                                                          .arg(fitted.width())
                                                          .arg(fitted.height())));
            QVERIFY2(room.contains(fitted.marginsAdded(c.Frame)), c.Name);
        }
    }

    // A stored column width comes back bounded by half of what its view shows, in a tree and in a table, whether
    // the view is shown when the width is restored or only later (its real width is known then): a width stored by
    // an earlier version (452 for a narrow list) is bounded, a width that fits is kept.
    void StoredColumnWidthIsBounded() {
        struct Case {
            const char* Name;
            bool Table;
            bool ShownFirst; // the view is shown before the width is restored
            int ViewWidth;
            int Stored;
            int Expected; // -1: half of the view's viewport; -2: the header's default, as if nothing was stored
        };
        const int wide = Room().width();
        QVERIFY(wide >= 700);
        const std::vector<Case> cases{
            {"tree, narrow, restored before the show", false, false, 300, 452, -1},
            {"tree, narrow, restored when shown", false, true, 300, 452, -1},
            {"table, narrow, restored before the show", true, false, 300, 452, -1},
            {"tree, the screen's width, restored before the show", false, false, wide, 300, 300},
            {"table, the screen's width, restored when shown", true, true, wide, 300, 300},
            {"tree, narrow, a width that fits", false, false, 300, 120, 120},
            // What the earlier rule (a width above 0 and below 5000 only) left alone stays alone or bounded.
            {"tree, the screen's width, a width far past any screen", false, false, wide, 100000, -1},
            {"tree, a width of 0", false, false, 300, 0, -2},
            {"table, a negative width", true, true, 300, -40, -2},
        };
        for (const Case& c : cases) {
            QStandardItemModel model(3, 3);
            std::unique_ptr<QAbstractItemView> view;
            std::function<int(int)> width;
            const QHeaderView* header = nullptr;
            if (c.Table) {
                auto* table = new QTableView;
                header = table->horizontalHeader();
                width = [table](int Column) { return table->columnWidth(Column); };
                view.reset(table);
            } else {
                auto* tree = new QTreeView;
                tree->header()->setStretchLastSection(true);
                header = tree->header();
                width = [tree](int Column) { return tree->columnWidth(Column); };
                view.reset(tree);
            }
            view->setModel(&model);
            view->resize(c.ViewWidth, 200);
            if (c.ShownFirst) {
                view->show();
                QVERIFY(QTest::qWaitForWindowExposed(view.get()));
            }
            RestoreColumnWidth(*view, 0, c.Stored);
            if (!c.ShownFirst) {
                view->show();
                QVERIFY(QTest::qWaitForWindowExposed(view.get()));
            }
            QCoreApplication::processEvents();
            const int expected = c.Expected >= 0    ? c.Expected
                                 : c.Expected == -1 ? view->viewport()->width() / 2
                                                    : header->defaultSectionSize();
            QVERIFY2(
                width(0) == expected,
                qPrintable(QStringLiteral("%1: %2, not %3").arg(QLatin1String(c.Name)).arg(width(0)).arg(expected)));
            QVERIFY2(width(0) <= MaxStoredColumnWidth(*view, 0), c.Name);
        }
    }

    // A list shown small before its layout gives it its width (a page shown in a sheet not yet laid out): its
    // column keeps its caption whole, and gets its stored width back once the list is wide. A width the operator
    // gives the column afterwards stays whatever the list's width does.
    void BoundFollowsTheLayoutUntilSizedOtherwise() {
        QStandardItemModel model(3, 3);
        model.setHorizontalHeaderLabels(
            {QStringLiteral("Host Type of the attached device"), QStringLiteral("b"), QStringLiteral("c")});
        QTreeView view;
        view.setModel(&model);
        view.resize(100, 100);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        RestoreColumnWidth(view, 0, 300);
        const int caption = view.header()->sectionSizeHint(0);
        QVERIFY(caption > view.viewport()->width() / 2);
        QCOMPARE(view.columnWidth(0), std::min(300, caption));
        view.resize(Room().width(), 300);
        QCoreApplication::processEvents();
        QCOMPARE(view.columnWidth(0), 300);
        view.setColumnWidth(0, 77); // the operator's
        for (const int width : {200, Room().width()}) {
            view.resize(width, 300);
            QCoreApplication::processEvents();
            QCOMPARE(view.columnWidth(0), 77);
        }
    }
};

} // namespace

KRO_WIDGET_TEST(CU_ScreenFitTest)

} // namespace kro

#include "CU_ScreenFit_test.moc"
