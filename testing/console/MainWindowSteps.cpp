/*
 * Clicks and menu triggers drive the main window here, and the outcome is read back from the
 * window's own state. Tree, page and summary steps click and then poll through
 * ConsoleSession::WaitUntil. A modal window holds up the code that opened it, so InModalOfMenu and
 * TModalAnswers work from timers that tick while that window's loop runs.
 */
#include "testing/console/MainWindowSteps.h"

#include "console/core/U_DeviceTreeModel.h"
#include "console/core/U_KRO_OBJ.h"
#include "console/main/UF_KRO_Main.h"
#include "console/main/UF_MainScreen.h"
#include "console/main/U_DeviceTreeView.h"
#include "console/main/U_MainPages.h"
#include "testing/ConsoleSession.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QThread>
#include <QTimer>

namespace kro::test {

bool SelectInTree(console::TFM_Main& Main, console::TDeviceList& List, console::TManageObj* Object) {
    console::TDeviceTreeView& tree = *Main.Screen()->Tree();
    const QModelIndex index = tree.TreeModel()->IndexOf(Object);
    if (!index.isValid()) {
        return false;
    }
    // A node under a collapsed parent has no rectangle in the view, so every ancestor is expanded
    // before the click position is taken.
    for (QModelIndex p = index.parent(); p.isValid(); p = p.parent()) {
        tree.expand(p);
    }
    // Scrolling comes before visualRect, whose coordinates are relative to the viewport; otherwise
    // the click could land outside it.
    tree.scrollTo(index);
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, tree.visualRect(index).center());
    return ConsoleSession::WaitUntil([&] { return List.Selection() == Object; });
}

bool OpenMainPage(console::TFM_Main& Main, int Page) {
    console::TMainPages& pages = *Main.Screen()->Pages();
    QTabBar* bar = pages.PC_Main()->tabBar();
    // The click is part of the polled condition, so it is repeated until the page is active. A
    // disabled or hidden tab is waited for, not clicked. After a click the answer is still false,
    // and the next poll reads the page index again.
    return ConsoleSession::WaitUntil([&] {
        if (pages.ActivePageIdx() == Page) {
            return true;
        }
        if (bar->isTabEnabled(Page) && bar->isTabVisible(Page)) {
            QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(Page).center());
        }
        return false;
    });
}

bool OpenSummaryTab(QWidget& Window, const QString& Button, int Page) {
    auto* button = Window.findChild<QPushButton*>(Button);
    auto* stack = Window.findChild<QStackedWidget*>(QStringLiteral("cxPageControl"));
    // The window is disabled while the summary reads the device; the operator clicks once it is enabled.
    if (button == nullptr || stack == nullptr ||
        !ConsoleSession::WaitUntil([&] { return button->isVisible() && button->isEnabled(); })) {
        return false;
    }
    QTest::mouseClick(button, Qt::LeftButton);
    return ConsoleSession::WaitUntil([&] { return stack->currentIndex() == Page; });
}

namespace {

// The event loop level of a window's modal loop: a dialog is shown just before its exec enters the loop, one level
// above the caller's.
class TModalLoopWatch : public QObject {
public:
    // Keeps a reference to IsIt, so the predicate must outlive the watch. The filter sits on the
    // application and therefore sees the Show events of windows not yet known here.
    explicit TModalLoopWatch(const std::function<bool(QWidget& Modal)>& IsIt) : FIsIt(IsIt) {
        qApp->installEventFilter(this);
    }
    ~TModalLoopWatch() override { qApp->removeEventFilter(this); }
    TModalLoopWatch(const TModalLoopWatch&) = delete;
    TModalLoopWatch& operator=(const TModalLoopWatch&) = delete;

    int Level() const { return FLevel; }

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override {
        if (Event->type() == QEvent::Show && Watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(Watched);
            if (widget->isWindow() && FIsIt(*widget)) {
                // With the caller at level 0 the window's loop is level 1. A box opened over it
                // runs at level 2, so ticks there do not match.
                FLevel = QThread::currentThread()->loopLevel() + 1;
            }
        }
        return false;
    }

private:
    const std::function<bool(QWidget& Modal)>& FIsIt;
    // No running loop has level -1, so nothing matches before a fitting window has shown.
    int FLevel = -1;
};

} // namespace

bool InModalOfMenu(console::TFM_Main& Main, const char* Item, const std::function<bool(QWidget& Modal)>& IsIt,
                   const std::function<void(QWidget& Modal)>& Part) {
    QAction* item = Main.Screen() != nullptr ? Main.Screen()->MenuItem(Item) : nullptr;
    if (item == nullptr || !item->isVisible() || !item->isEnabled()) {
        return false;
    }
    bool ran = false;
    // Part runs in the window's own modal loop, never in the loop of a box shown over it: a box closed meanwhile
    // returns to its caller only once its loop is left, which a Part that waits for the window would prevent.
    const TModalLoopWatch window(IsIt);
    QTimer look;
    look.setInterval(50);
    QObject::connect(&look, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || ran || !IsIt(*modal) || QThread::currentThread()->loopLevel() != window.Level()) {
            return;
        }
        // Stopped before Part, which may process events itself and would otherwise be entered
        // again by the next tick.
        look.stop();
        ran = true;
        Part(*modal);
        auto* dialog = qobject_cast<QDialog*>(modal);
        // A dialog left open would keep trigger() below from returning.
        if (dialog != nullptr && dialog->isVisible()) {
            dialog->reject();
        }
    });
    look.start();
    item->trigger();
    return ran;
}

// A window that Answer refuses is offered again every 30 ms; one it takes is remembered in FLast
// and skipped. FLast turns null when that window is deleted, so a later window at the same address
// still counts as new.
TModalAnswers::TModalAnswers(std::function<bool(QWidget*)> Answer) : FAnswer(std::move(Answer)) {
    FTimer.setInterval(30);
    connect(&FTimer, &QTimer::timeout, this, [this] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal != nullptr && modal != FLast && modal->isVisible() && FAnswer(modal)) {
            FLast = modal;
        }
    });
    FTimer.start();
}

bool AnswerMessageBox(QWidget* Modal, QStringList& Boxes) {
    if (Modal->objectName() != QLatin1String("GF_MsgDlg")) {
        return false;
    }
    const auto* text = Modal->findChild<QLabel*>(QStringLiteral("La_Msg"));
    // A box without the label adds an empty string, so Boxes still grows by one for each box
    // closed.
    Boxes << (text != nullptr ? text->text().trimmed() : QString());
    static_cast<QDialog*>(Modal)->reject();
    return true;
}

} // namespace kro::test
