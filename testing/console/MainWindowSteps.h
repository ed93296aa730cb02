#pragma once
// The steps an operator takes in the logged-in main window, as clicks: a node of the device tree, a page of the
// main page control, a tab button of the device summary, a menu item that opens a modal window. Each waits until
// the click took effect, within the session's wait.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

class QWidget;

namespace kro::console {
class TDeviceList;
class TFM_Main;
class TManageObj;
} // namespace kro::console

namespace kro::test {

// Clicks Object's node in the device tree (its parents expanded); true once it is the selection.
bool SelectInTree(console::TFM_Main& Main, console::TDeviceList& List, console::TManageObj* Object);

// Clicks the tab of Page in the main page control until that page is the active one.
bool OpenMainPage(console::TFM_Main& Main, int Page);

// Clicks the summary's tab button Button once it can be clicked; true once its page (Page of the summary's page
// control) is the shown one.
bool OpenSummaryTab(QWidget& Window, const QString& Button, int Page);

// Chooses the main screen's menu item Item (its name, say "MN_FirmwareUpgrad") and runs Part inside the modal
// window it opens, once that window (the first active modal widget that IsIt takes) shows; the window is closed
// after Part unless it closed itself. Returns once the item's command ended; false when the item cannot be chosen
// or Part never ran (no such window showed, or it closed before it was seen).
bool InModalOfMenu(console::TFM_Main& Main, const char* Item, const std::function<bool(QWidget& Modal)>& IsIt,
                   const std::function<void(QWidget& Modal)>& Part);

// Answers the modal windows that open over the session's windows, each once, as the operator would: Answer gets
// each new one and says whether it took it.
class TModalAnswers final : public QObject {
public:
    explicit TModalAnswers(std::function<bool(QWidget*)> Answer);

private:
    std::function<bool(QWidget*)> FAnswer;
    QPointer<QWidget> FLast;
    QTimer FTimer;
};

// A message box over the session's windows: its text kept in Boxes, the box closed. False for any other window.
bool AnswerMessageBox(QWidget* Modal, QStringList& Boxes);

} // namespace kro::test
